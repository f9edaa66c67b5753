#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

// A byte queue between exactly one producer thread and one consumer thread that never locks, so a
// real-time consumer cannot wait on the producer. Positions only grow; the producer publishes what it
// wrote and the consumer what it read, each with release ordering.
//
//     SpscRing ring(24576);
//     producer: if (ring.freeSize() >= n) ring.write(data, n);
//     consumer: if (!ring.read(out, n)) { /* underflow */ }
//     any thread: ring.discard();  // the consumer skips everything written so far
class SpscRing {
public:
    explicit SpscRing(size_t capacity);

    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;

    // Producer only. All or nothing: false (nothing written) when there is not room for n bytes.
    bool write(const void* source, size_t n);
    // Consumer only. All or nothing: false (nothing read) when fewer than n bytes are queued.
    bool read(void* destination, size_t n);
    // Any thread: what is queued now is dropped at the consumer's next read.
    void discard();

    // Discarded bytes leave dataSize() at once but come back to freeSize() only at the consumer's next read.
    size_t dataSize() const;
    size_t freeSize() const;
    size_t capacity() const { return m_block.size(); }

private:
    // Consumer only: moves the read position past a discarded range.
    uint64_t readPosition();

    std::vector<uint8_t> m_block;
    std::atomic<uint64_t> m_written {0};
    std::atomic<uint64_t> m_read {0};
    std::atomic<uint64_t> m_discardUpTo {0};
};
