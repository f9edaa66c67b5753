#include "audio/PeekableReader.h"

#include "audio/StreamEffects.h"
#include "util/Logger.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace {
constexpr uint64_t kPeekBufferSize = 128;
}

PeekableReader::PeekableReader(const StreamEffects& chain)
    : m_chain(chain)
    , m_peekBuffer(kPeekBufferSize, 0)
{
}

int PeekableReader::readInto(uint8_t* buffer, unsigned length)
{
    const HSTREAM source = m_chain.output();
    unsigned total = 0;
    const uint64_t held = m_peekBuffer.dataSize();
    if (held) {
        const unsigned taken = static_cast<unsigned>(std::min<uint64_t>(held, length));
        Logger::Log(LogDebug, "BASS: Reading %d bytes from peek buffer.", static_cast<int>(taken));
        m_peekBuffer.read(buffer, taken);
        total = taken;
        if (total == length)
            return static_cast<int>(total);
    }
    bool ended = false;
    try {
        const DWORD got = BASS_ChannelGetData(source, buffer + total, length - total);
        if (got == DWORD(-1))
            ended = true;
        else
            total += got;
    } catch (const std::exception& error) {
        Logger::Log(LogError, "BASS: Exception reading audio: %s", error.what());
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
    std::lock_guard<RankedMutex> lock(m_readMutex);
    const int n = readInto(static_cast<uint8_t*>(buffer), length);
    if (n <= 0)
        return n;
    // What was read goes back in front of anything still held.
    std::vector<uint8_t> rest(m_peekBuffer.dataSize());
    if (!rest.empty())
        m_peekBuffer.read(rest.data(), rest.size());
    const uint64_t needed = static_cast<uint64_t>(n) + rest.size();
    if (needed > m_peekBuffer.capacity())
        m_peekBuffer.resize(needed);
    m_peekBuffer.write(buffer, static_cast<uint64_t>(n));
    if (!rest.empty())
        m_peekBuffer.write(rest.data(), rest.size());
    return n;
}

void PeekableReader::clear()
{
    std::lock_guard<RankedMutex> lock(m_readMutex);
    m_peekBuffer.clear(0);
}
