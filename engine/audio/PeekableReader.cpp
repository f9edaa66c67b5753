/*
 * Reads the final output of a StreamEffects chain with BASS_ChannelGetData, keeping a fixed buffer
 * of bytes handed out by peek that later reads return first. read and peek both go through
 * readInto under m_readMutex, and clear drops the held bytes after a seek. Exceptions from the
 * chain are counted, and the first message is kept so logReadFailures can report them from another
 * thread.
 */
#include "audio/PeekableReader.h"

#include "audio/StreamEffects.h"
#include "util/Logger.h"

#include <algorithm>
#include <cstring>
#include <exception>

PeekableReader::PeekableReader(const StreamEffects& chain)
    : m_chain(chain)
    , m_held(new uint8_t[kPeekCapacity])
{
}

int PeekableReader::readInto(uint8_t* buffer, unsigned length)
{
    const HSTREAM source = m_chain.output();
    unsigned total = 0;
    if (m_heldSize) {
        // Held bytes go first; with 3000 held and a length of 1000, 2000 stay held, starting 1000
        // bytes further in.
        const unsigned taken = std::min(m_heldSize, length);
        std::memcpy(buffer, m_held.get() + m_heldStart, taken);
        m_heldStart = taken < m_heldSize ? m_heldStart + taken : 0;
        m_heldSize -= taken;
        total = taken;
        if (total == length)
            return static_cast<int>(total);
    }
    bool ended = false;
    try {
        const DWORD got = BASS_ChannelGetData(source, buffer + total, length - total);
        // BASS_ChannelGetData returns DWORD(-1) when the chain has ended or failed.
        if (got == DWORD(-1))
            ended = true;
        else
            total += got;
    } catch (const std::exception& error) {
        // Kept for logReadFailures: the mixing thread does not log.
        if (m_readFailures++ == 0) {
            std::strncpy(m_failureMessage.data(), error.what(), m_failureMessage.size() - 1);
            m_failureMessage.back() = '\0';
        }
        ended = true;
    }
    // Nothing ready yet from a source that has not ended is a stall, not the end.
    if (total == 0 && ended)
        return -1;
    return static_cast<int>(total);
}

int PeekableReader::read(void* buffer, unsigned length)
{
    std::lock_guard<RankedMutex> lock(m_readMutex);
    return readInto(static_cast<uint8_t*>(buffer), length);
}

int PeekableReader::peek(void* buffer, unsigned length)
{
    length = std::min(length, kPeekCapacity);
    std::lock_guard<RankedMutex> lock(m_readMutex);
    if (m_heldSize >= length) {
        std::memcpy(buffer, m_held.get() + m_heldStart, length);
        return static_cast<int>(length);
    }
    // Everything held is in front of what the chain gives now: all of it is held again.
    const int n = readInto(static_cast<uint8_t*>(buffer), length);
    if (n <= 0)
        return n;
    // buffer now holds the old held bytes followed by new ones, so copying it whole keeps their
    // order; n is at most kPeekCapacity.
    std::memcpy(m_held.get(), buffer, static_cast<unsigned>(n));
    m_heldStart = 0;
    m_heldSize = static_cast<unsigned>(n);
    return n;
}

void PeekableReader::clear()
{
    std::lock_guard<RankedMutex> lock(m_readMutex);
    m_heldStart = 0;
    m_heldSize = 0;
}

// The count and message are copied under the lock and logged after it, so the reading thread never
// waits on logging.
void PeekableReader::logReadFailures()
{
    unsigned failures = 0;
    std::array<char, sizeof(m_failureMessage)> message {};
    {
        std::lock_guard<RankedMutex> lock(m_readMutex);
        failures = m_readFailures;
        m_readFailures = 0;
        message = m_failureMessage;
    }
    if (failures == 0)
        return;
    Logger::Log(LogError, "BASS: Exception reading audio: %s", message.data());
    if (failures > 1)
        Logger::Log(LogError, "BASS: %u more exceptions reading audio.", failures - 1);
}
