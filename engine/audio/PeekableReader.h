#pragma once

#include "util/RankedMutex.h"
#include "util/RingBuffer.h"

#include <cstdint>

class StreamEffects;

// Reads the end of a track stream's processing chain with a look-ahead: bytes peeked stay to be
// read again, in front of anything newer. One lock orders reads, peeks and the clear after a seek.
class PeekableReader {
public:
    explicit PeekableReader(const StreamEffects& chain);
    PeekableReader(const PeekableReader&) = delete;
    PeekableReader& operator=(const PeekableReader&) = delete;

    // Bytes read, 0 while the chain has nothing ready, -1 when it has no more audio.
    int read(void* buffer, unsigned length);
    // Like read, but the bytes stay to be read again.
    int peek(void* buffer, unsigned length);
    // Drops what was peeked: after a seek it is stale.
    void clear();

private:
    int readInto(uint8_t* buffer, unsigned length);

    const StreamEffects& m_chain;
    RingBuffer m_peekBuffer;
    // the peek buffer between a peek and the mixer's pull
    RankedMutex m_readMutex {LockRank::StreamRead, "stream.read"};
};
