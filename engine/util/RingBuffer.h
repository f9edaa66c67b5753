#pragma once

#include "util/RankedMutex.h"

#include <cstddef>
#include <cstdint>

// Byte queue between one producer and one consumer thread. Besides the unread data it keeps up to
// `historyLimit` bytes already read, so a reader can seek back a little without fetching again, and
// it tracks the stream position (offset) of its read point.
class RingBuffer {
public:
    RingBuffer(uint64_t capacity, uint64_t historyLimit);
    ~RingBuffer();
    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;

    // All or nothing: false (and nothing copied) when there is not enough room or data.
    bool write(const void* source, uint64_t n);
    bool read(void* destination, uint64_t n);

    // Discards up to n unread bytes as if read.
    void skip(uint64_t n);
    // Turns the last n history bytes back into unread data.
    bool skipBack(uint64_t n);
    // Moves the read point to a stream position inside the history or the unread data.
    bool seek(uint64_t position);
    void clear(uint64_t offset);

    // Grows a history-free buffer; false (nothing changed) if it keeps history or would lose data.
    bool resize(uint64_t newCapacity);

    uint64_t dataSize() const;
    uint64_t freeSize() const;
    uint64_t historySize() const;
    uint64_t capacity() const;
    uint64_t offset() const;
    uint64_t endOffset() const;

    // Direct access for a single owning thread, or with lock() held.
    RankedRecursiveMutex& lock() const { return m_lock; }
    uint64_t linearDataSize() const;
    uint64_t linearFreeSize() const;
    uint8_t* readPointer() const { return m_block + m_read; }
    uint8_t* writePointer() const { return m_block + m_write; }
    void addBytes(uint64_t n);
    void removeBytes(uint64_t n);
    void addBytesBack(uint64_t n);

private:
    void updateFreeSize();

    mutable RankedRecursiveMutex m_lock {LockRank::RingBuffer, "ringBuffer"};
    uint8_t* m_block = nullptr;
    uint64_t m_capacity = 0;
    uint64_t m_historyLimit = 0;
    uint64_t m_blockSize = 0;
    uint64_t m_read = 0; // index of the next byte to read
    uint64_t m_write = 0; // index of the next byte to write
    uint64_t m_historyStart = 0; // index of the oldest history byte
    uint64_t m_dataSize = 0;
    uint64_t m_freeSize = 0;
    uint64_t m_historySize = 0;
    uint64_t m_offset = 0;
};
