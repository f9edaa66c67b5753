/*
 * Tests of RingBuffer, a byte queue with a capacity and a history size: bytes already read stay
 * behind up to the history size, so the read position (offset) can later move back. Reads and
 * writes succeed only in full, and the stream position keeps counting across wraps, clears and
 * seeks. ExpectSizes checks the four sizes together with endOffset, which must always equal offset
 * plus unread data.
 */
#include "util/RingBuffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

namespace {

// Bytes count upward from first, wrapping past 255 because they are uint8_t.
std::vector<uint8_t> Sequence(size_t count, uint8_t first = 0)
{
    std::vector<uint8_t> bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

struct Sizes {
    uint64_t offset, data, free, history;
};

void ExpectSizes(const RingBuffer& ring, Sizes expected)
{
    EXPECT_EQ(ring.offset(), expected.offset);
    EXPECT_EQ(ring.dataSize(), expected.data);
    EXPECT_EQ(ring.freeSize(), expected.free);
    EXPECT_EQ(ring.historySize(), expected.history);
    EXPECT_EQ(ring.endOffset(), expected.offset + expected.data);
}

// Capacity 8, history 4: wrote 8, read 6.
class SeekFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto bytes = Sequence(8);
        ASSERT_TRUE(m_ring.write(bytes.data(), 8));
        uint8_t out[6];
        ASSERT_TRUE(m_ring.read(out, 6));
        // Read 6 of 8: offset 6, unread bytes 6 and 7, free 8 minus 2 = 6; history is capped at 4
        // and holds bytes 2 to 5.
        ExpectSizes(m_ring, {6, 2, 6, 4});
    }
    RingBuffer m_ring {8, 4};
};

} // namespace

TEST(RingBuffer, WriteAndReadAreAllOrNothing)
{
    RingBuffer ring(8, 0);
    auto bytes = Sequence(9);
    // Nine bytes do not fit in 8, so nothing is written at all.
    EXPECT_FALSE(ring.write(bytes.data(), 9));
    ExpectSizes(ring, {0, 0, 8, 0});
    EXPECT_TRUE(ring.write(bytes.data(), 5));
    uint8_t out[8] = {};
    // Only 5 bytes are there, so the read of 6 takes none of them.
    EXPECT_FALSE(ring.read(out, 6));
    ExpectSizes(ring, {0, 5, 3, 0});
    EXPECT_TRUE(ring.read(out, 5));
    EXPECT_EQ(std::vector<uint8_t>(out, out + 5), Sequence(5));
    // Nothing to move, from or into an empty vector's null pointer (the sanitizer build checks the copy).
    std::vector<uint8_t> none;
    EXPECT_TRUE(ring.write(none.data(), 0));
    EXPECT_TRUE(ring.read(none.data(), 0));
    // Offset 5 after reading all five; with a history size of 0, nothing read is kept.
    ExpectSizes(ring, {5, 0, 8, 0});
}

TEST(RingBuffer, WrapsAroundTheBlockEnd)
{
    RingBuffer ring(8, 2);
    uint8_t out[8];
    // Ten rounds of 5 bytes through 8 bytes of room cross the block end several times; round * 5
    // stays within 45, so the byte values never wrap.
    for (uint8_t round = 0; round < 10; ++round) {
        auto bytes = Sequence(5, static_cast<uint8_t>(round * 5));
        ASSERT_TRUE(ring.write(bytes.data(), 5));
        ASSERT_TRUE(ring.read(out, 5));
        EXPECT_EQ(std::vector<uint8_t>(out, out + 5), bytes);
    }
    EXPECT_EQ(ring.offset(), 50u);
    // History stays at its cap of 2 even though 50 bytes have been read.
    EXPECT_EQ(ring.historySize(), 2u);
}

TEST(RingBuffer, SkipTakesOnlyWhatIsThere)
{
    RingBuffer ring(8, 4);
    auto bytes = Sequence(3);
    ring.write(bytes.data(), 3);
    // Only 3 bytes are there, so the skip moves 3, and all of them become history.
    ring.skip(10);
    ExpectSizes(ring, {3, 0, 8, 3});
}

TEST_F(SeekFixture, SeeksInsideHistoryAndData)
{
    EXPECT_TRUE(m_ring.seek(2));
    // Seeking back to 2 turns all four history bytes (2 to 5) into unread data again: data 6, free
    // 2, history 0.
    ExpectSizes(m_ring, {2, 6, 2, 0});
    uint8_t byte = 0;
    ASSERT_TRUE(m_ring.read(&byte, 1));
    EXPECT_EQ(byte, 2);
}

TEST_F(SeekFixture, SeeksForwardInsideData)
{
    EXPECT_TRUE(m_ring.seek(7));
    // A forward seek reads past byte 6; history stays capped at 4, now bytes 3 to 6.
    ExpectSizes(m_ring, {7, 1, 7, 4});
}

TEST_F(SeekFixture, RefusesPositionsOutsideTheBuffer)
{
    // Position 1 lies before the oldest history byte (2); 8 is endOffset itself, and a seek must
    // land on a byte that is there.
    for (uint64_t position : {1u, 8u, 100u}) {
        EXPECT_FALSE(m_ring.seek(position)) << position;
        ExpectSizes(m_ring, {6, 2, 6, 4});
    }
}

TEST(RingBuffer, SeekOnEmptyBufferFails)
{
    RingBuffer ring(8, 4);
    // Offset 0 is also endOffset here, so there is no byte to land on.
    EXPECT_FALSE(ring.seek(0));
}

TEST(RingBuffer, SkipBackCanOverfillAndBlocksWrites)
{
    RingBuffer ring(4, 4);
    auto bytes = Sequence(4);
    uint8_t out[4];
    ring.write(bytes.data(), 4);
    ring.read(out, 4);
    ring.write(bytes.data(), 4);
    // Only 4 bytes of history exist, so stepping back 5 is refused.
    EXPECT_FALSE(ring.skipBack(5));
    EXPECT_TRUE(ring.skipBack(4));
    // The 4 history bytes rejoin the 4 unread ones, so data (8) exceeds the capacity (4) and free
    // is 0.
    ExpectSizes(ring, {0, 8, 0, 0});
    EXPECT_FALSE(ring.write(bytes.data(), 1));
    uint8_t all[8];
    ASSERT_TRUE(ring.read(all, 8));
    EXPECT_EQ(std::vector<uint8_t>(all, all + 4), Sequence(4));
    EXPECT_EQ(std::vector<uint8_t>(all + 4, all + 8), Sequence(4));
}

TEST(RingBuffer, ClearSetsOffset)
{
    RingBuffer ring(8, 4);
    auto bytes = Sequence(6);
    ring.write(bytes.data(), 6);
    // Clearing drops unread data and history alike and restarts the count at the given offset.
    ring.clear(5000);
    EXPECT_EQ(ring.offset(), 5000u);
    EXPECT_EQ(ring.endOffset(), 5000u);
    ExpectSizes(ring, {5000, 0, 8, 0});
}

TEST(RingBuffer, ResizeKeepsUnreadBytesInOrder)
{
    RingBuffer ring(8, 0);
    auto bytes = Sequence(8);
    uint8_t out[8];
    ring.write(bytes.data(), 6);
    ring.read(out, 4);
    ring.write(bytes.data() + 6, 2);
    ring.write(bytes.data(), 4); // wraps: unread is 4 5 6 7 0 1 2 3
    // Resizing to the current capacity is refused; only a larger one is accepted.
    EXPECT_FALSE(ring.resize(8));
    ASSERT_TRUE(ring.resize(16));
    // The 8 unread bytes move across intact, leaving 16 minus 8 free.
    EXPECT_EQ(ring.freeSize(), 8u);
    ASSERT_TRUE(ring.read(out, 8));
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t> {4, 5, 6, 7, 0, 1, 2, 3}));

    RingBuffer withHistory(8, 4);
    // A buffer made with a history size refuses to resize, even when it is empty and growing.
    EXPECT_FALSE(withHistory.resize(32));
}

TEST(RingBuffer, CarriesAStreamBetweenTwoThreads)
{
    RingBuffer ring(64, 16);
    const size_t total = 100000;
    std::thread producer([&] {
        size_t sent = 0;
        while (sent < total) {
            uint8_t chunk[7];
            const size_t n = std::min<size_t>(sizeof chunk, total - sent);
            for (size_t i = 0; i < n; ++i)
                chunk[i] = static_cast<uint8_t>((sent + i) * 31);
            // Writes of 7 bytes and reads of 5 never line up with each other or with the capacity,
            // so chunks straddle the wrap point; a refused write is simply retried.
            if (ring.write(chunk, n))
                sent += n;
            else
                std::this_thread::yield();
        }
    });
    size_t received = 0;
    bool intact = true;
    while (received < total) {
        uint8_t chunk[5];
        const size_t n = std::min<size_t>(sizeof chunk, total - received);
        if (!ring.read(chunk, n)) {
            std::this_thread::yield();
            continue;
        }
        for (size_t i = 0; i < n; ++i)
            intact = intact && chunk[i] == static_cast<uint8_t>((received + i) * 31);
        received += n;
    }
    producer.join();
    EXPECT_TRUE(intact);
    // Every byte was read, so the offset ends at the total.
    EXPECT_EQ(ring.offset(), total);
}
