/*
 * Runs a thread that calls the decode callback in fixed steps and stores the PCM in a ring buffer,
 * while readers take whole frames without waiting for the decoder. m_decoderMutex covers one
 * decode and the store of its result, m_mutex covers the ring and flags, and the condition
 * variable wakes the thread when space frees up, a reposition clears the ring or stop is asked.
 */
#include "DecodeAhead.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace audiolib {

namespace {
constexpr size_t kStepFrames = 4096;
// A decoder that had nothing and did not end is asked again after this long.
constexpr auto kIdleRetry = std::chrono::milliseconds(5);
} // namespace

DecodeAhead::DecodeAhead(size_t capacityBytes, DWORD frameBytes, Decode decode)
    : m_frameBytes(frameBytes)
    , m_stepBytes(std::min<size_t>(kStepFrames, std::max<size_t>(1, capacityBytes / frameBytes / 4)) * frameBytes)
    , m_decode(std::move(decode))
{
    // The ring holds at least two steps, so a small capacity still fits a full step.
    size_t frames = std::max<size_t>(capacityBytes / frameBytes, 2 * m_stepBytes / frameBytes);
    m_buffer.resize(frames * frameBytes);
    m_thread = std::thread(&DecodeAhead::run, this);
}

DecodeAhead::~DecodeAhead()
{
    stop();
}

void DecodeAhead::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_signal.notify_all();
    // Called from the decode thread itself, stop only sets the flag, since a thread cannot join
    // itself.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void DecodeAhead::push(const uint8_t* data, size_t bytes)
{
    // Runs under m_mutex; run() decodes only when a full step is free, so the bytes fit.
    size_t write = (m_read + m_size) % m_buffer.size();
    size_t first = std::min(bytes, m_buffer.size() - write);
    std::memcpy(m_buffer.data() + write, data, first);
    std::memcpy(m_buffer.data(), data + first, bytes - first);
    m_size += bytes;
}

void DecodeAhead::run()
{
    pthread_setname_np(pthread_self(), "Decode Ahead");
    std::vector<uint8_t> step(m_stepBytes);
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Sleeps while the decoder has ended or less than one step is free.
            m_signal.wait(lock, [this] { return m_stop || (!m_ended && freeBytes() >= m_stepBytes); });
            if (m_stop)
                return;
        }
        bool idle = false;
        {
            // The decoder lock spans decoding and storing, so a reposition never sees stale audio.
            std::lock_guard<std::mutex> decoder(m_decoderMutex);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_stop)
                    return;
                if (m_ended || freeBytes() < m_stepBytes)
                    continue;
            }
            DWORD result = m_decode(step.data(), DWORD(m_stepBytes));
            // The END bit is masked off and the count capped at one step.
            size_t bytes = std::min<size_t>(result & ~DWORD(BASS_STREAMPROC_END), m_stepBytes);
            std::lock_guard<std::mutex> lock(m_mutex);
            push(step.data(), bytes);
            if (result & BASS_STREAMPROC_END)
                m_ended = true;
            // A decoder that gave nothing without ending is asked again after kIdleRetry rather
            // than at once.
            idle = bytes == 0 && !m_ended;
        }
        if (idle) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_signal.wait_for(lock, kIdleRetry, [this] { return m_stop; });
        }
    }
}

size_t DecodeAhead::take(uint8_t* out, size_t bytes, bool& ended)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    size_t count = std::min(bytes, m_size);
    // Whole frames only, except for a decoder's odd last bytes, which are dropped at the end.
    count -= count % m_frameBytes;
    size_t first = std::min(count, m_buffer.size() - m_read);
    std::memcpy(out, m_buffer.data() + m_read, first);
    std::memcpy(out + first, m_buffer.data(), count - first);
    m_read = (m_read + count) % m_buffer.size();
    m_size -= count;
    // The end is reported once less than a frame remains, so odd tail bytes do not hold it back.
    ended = m_ended && m_size < m_frameBytes;
    lock.unlock();
    if (count > 0)
        m_signal.notify_all();
    return count;
}

bool DecodeAhead::reposition(const std::function<bool()>& operation)
{
    std::lock_guard<std::mutex> decoder(m_decoderMutex);
    // A failed operation leaves the buffered audio as it was.
    if (!operation())
        return false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_read = 0;
        m_size = 0;
        m_ended = false;
    }
    m_signal.notify_all();
    return true;
}

void DecodeAhead::withDecoder(const std::function<void()>& operation)
{
    std::lock_guard<std::mutex> decoder(m_decoderMutex);
    operation();
}

} // namespace audiolib
