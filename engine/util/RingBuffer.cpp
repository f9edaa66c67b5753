/*
 * Keeps a byte queue in one block of capacity plus historyLimit bytes, with read and write indices
 * that wrap modulo the block size. Bytes consumed by read, skip or removeBytes stay behind the
 * read index as history, trimmed to historyLimit, and skipBack or seek can turn them back into
 * unread data while m_offset follows the stream position. Each public operation takes the
 * recursive lock, so seek can call skip and skipBack while already holding it. The pointer and
 * add/remove primitives take no lock and rely on the caller holding lock().
 */
#include "util/RingBuffer.h"

#include <algorithm>
#include <cstring>

using Guard = std::lock_guard<RankedRecursiveMutex>;

RingBuffer::RingBuffer(uint64_t capacity, uint64_t historyLimit)
    // Not zeroed: bytes are read only after they were written, and a large block's pages stay unmapped
    // until data reaches them.
    : m_block(new uint8_t[capacity + historyLimit])
    , m_capacity(capacity)
    , m_historyLimit(historyLimit)
    , m_blockSize(capacity + historyLimit)
    , m_freeSize(capacity)
{
}

RingBuffer::~RingBuffer()
{
    Guard guard(m_lock);
    delete[] m_block;
    m_block = nullptr;
}

bool RingBuffer::write(const void* source, uint64_t n)
{
    Guard guard(m_lock);
    if (m_freeSize < n)
        return false;
    if (n == 0)
        return true; // an empty buffer may come as a null pointer, which memcpy must not see
    const auto* bytes = static_cast<const uint8_t*>(source);
    // Splits the copy at the block's end: with a block of 10, m_write 8 and n 5, two bytes go to 8
    // and 9, three go to 0 through 2, and m_write becomes 3.
    const uint64_t first = std::min(n, m_blockSize - m_write);
    std::memcpy(m_block + m_write, bytes, first);
    if (n > first)
        std::memcpy(m_block, bytes + first, n - first);
    addBytes(n);
    return true;
}

bool RingBuffer::read(void* destination, uint64_t n)
{
    Guard guard(m_lock);
    if (m_dataSize < n)
        return false;
    if (n == 0)
        return true;
    auto* bytes = static_cast<uint8_t*>(destination);
    const uint64_t first = std::min(n, m_blockSize - m_read);
    std::memcpy(bytes, m_block + m_read, first);
    if (n > first)
        std::memcpy(bytes + first, m_block, n - first);
    removeBytes(n);
    return true;
}

void RingBuffer::skip(uint64_t n)
{
    Guard guard(m_lock);
    removeBytes(std::min(n, m_dataSize));
}

bool RingBuffer::skipBack(uint64_t n)
{
    Guard guard(m_lock);
    if (m_historySize < n)
        return false;
    addBytesBack(n);
    return true;
}

bool RingBuffer::seek(uint64_t position)
{
    Guard guard(m_lock);
    if (position >= m_offset && position < m_offset + m_dataSize) {
        skip(position - m_offset);
        return true;
    }
    // m_offset never falls below m_historySize, since removeBytes grows history only by the amount
    // it grows m_offset, so this subtraction cannot wrap.
    if (position < m_offset && position >= m_offset - m_historySize)
        return skipBack(m_offset - position);
    return false;
}

void RingBuffer::clear(uint64_t offset)
{
    Guard guard(m_lock);
    m_read = m_write = m_historyStart = 0;
    m_dataSize = m_historySize = 0;
    m_freeSize = m_capacity;
    m_offset = offset;
}

bool RingBuffer::resize(uint64_t newCapacity)
{
    Guard guard(m_lock);
    if (m_historyLimit != 0 || newCapacity <= m_dataSize)
        return false;
    auto* block = new uint8_t[newCapacity];
    // The unread bytes are unrolled to the front of the new block, in two copies when they wrap,
    // and the history is dropped.
    const uint64_t first = std::min(m_dataSize, m_blockSize - m_read);
    std::memcpy(block, m_block + m_read, first);
    std::memcpy(block + first, m_block, m_dataSize - first);
    delete[] m_block;
    m_block = block;
    m_capacity = m_blockSize = newCapacity;
    m_read = m_historyStart = 0;
    m_write = m_dataSize % m_blockSize;
    m_historySize = 0;
    updateFreeSize();
    return true;
}

uint64_t RingBuffer::dataSize() const
{
    Guard guard(m_lock);
    return m_dataSize;
}

uint64_t RingBuffer::freeSize() const
{
    Guard guard(m_lock);
    return m_freeSize;
}

uint64_t RingBuffer::historySize() const
{
    Guard guard(m_lock);
    return m_historySize;
}

uint64_t RingBuffer::capacity() const
{
    Guard guard(m_lock);
    return m_capacity;
}

uint64_t RingBuffer::offset() const
{
    Guard guard(m_lock);
    return m_offset;
}

uint64_t RingBuffer::endOffset() const
{
    Guard guard(m_lock);
    return m_offset + m_dataSize;
}

uint64_t RingBuffer::linearDataSize() const
{
    return std::min(m_dataSize, m_blockSize - m_read);
}

uint64_t RingBuffer::linearFreeSize() const
{
    return std::min(m_freeSize, m_blockSize - m_write);
}

void RingBuffer::addBytes(uint64_t n)
{
    if (n == 0)
        return;
    m_write = (m_write + n) % m_blockSize;
    m_dataSize += n;
    updateFreeSize();
}

void RingBuffer::removeBytes(uint64_t n)
{
    if (n == 0)
        return;
    m_read = (m_read + n) % m_blockSize;
    m_dataSize -= n;
    m_offset += n;
    m_historySize += n;
    if (m_historySize > m_historyLimit) {
        m_historySize = m_historyLimit;
        m_historyStart = (m_read + m_blockSize - m_historyLimit) % m_blockSize;
    }
    updateFreeSize();
}

void RingBuffer::addBytesBack(uint64_t n)
{
    // No bound check here: n must not exceed m_historySize, which skipBack ensures before calling.
    m_read = (m_read + m_blockSize - n) % m_blockSize;
    m_historySize -= n;
    m_dataSize += n;
    m_offset -= n;
    updateFreeSize();
}

void RingBuffer::updateFreeSize()
{
    // Free room counts against capacity, not the block: the extra historyLimit bytes mean that
    // writes filling the capacity never reach the retained history. With capacity 8 and
    // historyLimit 4, 8 unread bytes plus 4 history bytes fill the 12-byte block exactly.
    m_freeSize = m_dataSize < m_capacity ? m_capacity - m_dataSize : 0;
}
