#pragma once

#include "audiolib/audiolib.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace audiolib {

// Decodes a stream whose file may be slow (a network source) ahead of its reader, on a thread of
// its own, into a bounded buffer of PCM. Whoever pulls the stream takes what is there and never
// waits for the file: an empty buffer is a stall, not an end. The thread is joined when this goes.
class DecodeAhead {
public:
    // decode(buffer, length): bytes decoded, with BASS_STREAMPROC_END set at the end.
    using Decode = std::function<DWORD(void* buffer, DWORD length)>;

    DecodeAhead(size_t capacityBytes, DWORD frameBytes, Decode decode);
    ~DecodeAhead();
    DecodeAhead(const DecodeAhead&) = delete;
    DecodeAhead& operator=(const DecodeAhead&) = delete;

    // Up to `bytes` (whole frames) without waiting; ended once the decoder ended and all was taken.
    size_t take(uint8_t* out, size_t bytes, bool& ended);
    // Runs operation with the decoder to itself; when it succeeds, what was decoded ahead is dropped.
    bool reposition(const std::function<bool()>& operation);
    // Runs operation with the decoder to itself (queries that must not race a decode).
    void withDecoder(const std::function<void()>& operation);
    // Stops and joins the thread (waits for a decode in progress). Idempotent.
    void stop();

private:
    void run();
    size_t freeBytes() const { return m_buffer.size() - m_size; }
    void push(const uint8_t* data, size_t bytes);

    const DWORD m_frameBytes;
    const size_t m_stepBytes;
    Decode m_decode;
    std::mutex m_decoderMutex; // held while the decoder works; before m_mutex
    std::mutex m_mutex; // the buffer and the flags below
    std::condition_variable m_signal;
    std::vector<uint8_t> m_buffer;
    size_t m_read = 0;
    size_t m_size = 0;
    bool m_ended = false;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace audiolib
