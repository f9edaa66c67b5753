// The lock-free ring between the JACK buffer thread and JACK's real-time callback: all-or-nothing
// transfers across the wrap, discards asked from a third thread, and a producer and consumer
// running flat out that must see every byte in order.
#include "audio/SpscRing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

namespace {

std::vector<uint8_t> Bytes(size_t n, uint8_t first)
{
    std::vector<uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

TEST(SpscRing, TransfersAreAllOrNothingAcrossTheWrap)
{
    SpscRing ring(10);
    std::vector<uint8_t> out(10);
    EXPECT_FALSE(ring.read(out.data(), 1));
    EXPECT_TRUE(ring.write(Bytes(7, 0).data(), 7));
    EXPECT_FALSE(ring.write(Bytes(4, 7).data(), 4)); // 3 free
    EXPECT_EQ(ring.dataSize(), 7u);
    EXPECT_EQ(ring.freeSize(), 3u);
    EXPECT_FALSE(ring.read(out.data(), 8));
    ASSERT_TRUE(ring.read(out.data(), 5));
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 5), Bytes(5, 0));
    ASSERT_TRUE(ring.write(Bytes(8, 7).data(), 8)); // wraps
    EXPECT_EQ(ring.freeSize(), 0u);
    ASSERT_TRUE(ring.read(out.data(), 10));
    EXPECT_EQ(out, Bytes(10, 5));
    EXPECT_EQ(ring.dataSize(), 0u);
}

TEST(SpscRing, DiscardDropsWhatWasQueuedAtTheNextReadOnly)
{
    SpscRing ring(16);
    ASSERT_TRUE(ring.write(Bytes(6, 0).data(), 6));
    ring.discard();
    EXPECT_EQ(ring.dataSize(), 0u);
    EXPECT_EQ(ring.freeSize(), 10u); // the consumer has not skipped it yet
    ASSERT_TRUE(ring.write(Bytes(4, 6).data(), 4));
    std::vector<uint8_t> out(4);
    EXPECT_FALSE(ring.read(out.data(), 5));
    ASSERT_TRUE(ring.read(out.data(), 4));
    EXPECT_EQ(out, Bytes(4, 6));
    EXPECT_EQ(ring.freeSize(), 16u);
    ring.discard(); // nothing queued: nothing changes
    ASSERT_TRUE(ring.write(Bytes(3, 10).data(), 3));
    ASSERT_TRUE(ring.read(out.data(), 3));
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 3), Bytes(3, 10));
}

// The producer writes a running 32-bit count in chunks of random size, the consumer reads chunks of
// other random sizes, and a third thread discards now and then: every read must hold consecutive
// counts, and counts only grow from one read to the next.
TEST(SpscRing, ProducerConsumerAndDiscardsKeepTheOrder)
{
    SpscRing ring(24576);
    constexpr uint32_t kCount = 2000000;
    std::atomic<bool> done {false};
    std::thread producer([&] {
        std::mt19937 random(1);
        std::vector<uint32_t> chunk;
        uint32_t next = 0;
        while (next < kCount) {
            const uint32_t n = std::min<uint32_t>(1 + random() % 2048, kCount - next);
            chunk.resize(n);
            std::iota(chunk.begin(), chunk.end(), next);
            if (ring.write(chunk.data(), n * 4))
                next += n;
            else
                std::this_thread::yield();
        }
        done = true;
    });
    std::thread discarder([&] {
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            ring.discard();
        }
    });
    std::mt19937 random(2);
    std::vector<uint32_t> chunk(512);
    int64_t last = -1;
    size_t reads = 0, faults = 0;
    for (;;) {
        const size_t queued = ring.dataSize() / 4;
        if (queued == 0) {
            if (done && ring.dataSize() == 0)
                break;
            // Only a read moves the consumer past a discarded range and gives its room back to the
            // producer; a consumer that just waited for data here would wait for ever.
            ring.read(chunk.data(), 0);
            std::this_thread::yield();
            continue;
        }
        const uint32_t n = std::min<uint32_t>(1 + random() % 512, uint32_t(queued));
        if (!ring.read(chunk.data(), n * 4))
            continue; // a discard came in between
        ++reads;
        faults += int64_t(chunk[0]) <= last;
        for (uint32_t i = 1; i < n; ++i)
            faults += chunk[i] != chunk[i - 1] + 1;
        last = chunk[n - 1];
    }
    producer.join();
    discarder.join();
    EXPECT_GT(reads, 0u);
    EXPECT_EQ(faults, 0u);
}

} // namespace
