/*
 * Implements the lock-free single-producer, single-consumer byte queue on a fixed block, indexed
 * by ever-growing 64-bit positions taken modulo the capacity. write and read each copy at most two
 * pieces around the end of the block, and discard only raises a mark that the consumer applies
 * lazily.
 */
#include "audio/SpscRing.h"

#include <algorithm>
#include <cstring>

SpscRing::SpscRing(size_t capacity)
    : m_block(capacity)
{
}

bool SpscRing::write(const void* source, size_t n)
{
    const uint64_t written = m_written.load(std::memory_order_relaxed);
    const uint64_t read = m_read.load(std::memory_order_acquire);
    if (n > capacity() - size_t(written - read))
        return false;
    const size_t start = size_t(written % capacity());
    // Capacity 8, written 14, n 5: start 6, two bytes go to 6..7 and three to 0..2; without a wrap
    // the second copy is empty.
    const size_t first = std::min(n, capacity() - start);
    const auto* bytes = static_cast<const uint8_t*>(source);
    std::memcpy(m_block.data() + start, bytes, first);
    std::memcpy(m_block.data(), bytes + first, n - first);
    m_written.store(written + n, std::memory_order_release);
    return true;
}

uint64_t SpscRing::readPosition()
{
    uint64_t read = m_read.load(std::memory_order_relaxed);
    const uint64_t discardUpTo = m_discardUpTo.load(std::memory_order_acquire);
    // Only the consumer moves m_read, so it alone applies the discard mark, on its next read.
    if (discardUpTo > read) {
        read = discardUpTo;
        m_read.store(read, std::memory_order_release);
    }
    return read;
}

bool SpscRing::read(void* destination, size_t n)
{
    const uint64_t read = readPosition();
    const uint64_t written = m_written.load(std::memory_order_acquire);
    if (n > size_t(written - read))
        return false;
    const size_t start = size_t(read % capacity());
    const size_t first = std::min(n, capacity() - start);
    auto* bytes = static_cast<uint8_t*>(destination);
    std::memcpy(bytes, m_block.data() + start, first);
    std::memcpy(bytes + first, m_block.data(), n - first);
    m_read.store(read + n, std::memory_order_release);
    return true;
}

void SpscRing::discard()
{
    // Never past what was written, so the consumer's read position stays within the data.
    const uint64_t written = m_written.load(std::memory_order_acquire);
    uint64_t current = m_discardUpTo.load(std::memory_order_relaxed);
    // The mark only rises: a failed exchange reloads current and retries unless another thread
    // already set it as high.
    while (current < written && !m_discardUpTo.compare_exchange_weak(current, written, std::memory_order_release))
        ;
}

size_t SpscRing::dataSize() const
{
    const uint64_t written = m_written.load(std::memory_order_acquire);
    const uint64_t read =
        std::max(m_read.load(std::memory_order_acquire), m_discardUpTo.load(std::memory_order_acquire));
    return written > read ? size_t(written - read) : 0;
}

size_t SpscRing::freeSize() const
{
    const uint64_t written = m_written.load(std::memory_order_acquire);
    const uint64_t read = m_read.load(std::memory_order_acquire);
    return capacity() - size_t(written - read);
}
