#pragma once

#include "util/RankedMutex.h"

#include <array>
#include <cstdint>
#include <memory>

class StreamEffects;

// Reads the end of a track stream's processing chain with a look-ahead: bytes peeked stay to be
// read again, in front of anything newer. One lock orders reads, peeks and the clear after a seek.
// read runs on the mixing thread: it neither allocates nor logs. What goes wrong there is counted and
// logged later by logReadFailures, away from that thread.
class PeekableReader {
public:
    // The most a peek holds back; a longer peek gives this many bytes.
    static constexpr unsigned kPeekCapacity = 4096;

    explicit PeekableReader(const StreamEffects& chain);
    PeekableReader(const PeekableReader&) = delete;
    PeekableReader& operator=(const PeekableReader&) = delete;

    // Bytes read, 0 while the chain has nothing ready, -1 when it has no more audio.
    int read(void* buffer, unsigned length);
    // Like read, but the bytes stay to be read again.
    int peek(void* buffer, unsigned length);
    // Drops what was peeked: after a seek it is stale.
    void clear();
    // Not on the mixing thread: logs the failed reads since the last call.
    void logReadFailures();

private:
    int readInto(uint8_t* buffer, unsigned length);

    const StreamEffects& m_chain;
    // Made once with the reader, so that no read or peek allocates.
    std::unique_ptr<uint8_t[]> m_held;
    unsigned m_heldStart = 0;
    unsigned m_heldSize = 0;
    // the held bytes between a peek and the mixer's pull
    RankedMutex m_readMutex {LockRank::StreamRead, "stream.read"};

    // Failed reads since logReadFailures and the first one's message, under the read lock.
    unsigned m_readFailures = 0;
    std::array<char, 160> m_failureMessage {};
};
