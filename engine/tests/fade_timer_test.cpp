#include "WaitFor.h"

#include "audio/FadeTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

TEST(FadeTimer, CallbacksRunInTheOrderTheyAreDueOnAThreadOfTheirOwn)
{
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    {
        FadeTimer timer;
        for (int ms : {60, 0, 30, 30}) {
            timer.schedule(ms, [&, ms] {
                std::lock_guard<std::mutex> lock(mutex);
                order.push_back(ms);
                threads.push_back(std::this_thread::get_id());
            });
        }
        ASSERT_TRUE(WaitFor([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return order.size() == 4;
        }));
    }
    EXPECT_EQ(order, (std::vector<int> {0, 30, 30, 60}));
    for (auto id : threads) {
        EXPECT_EQ(id, threads.front());
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST(FadeTimer, DestructionDropsWhatIsStillDueWhileTheThreadWaitsForIt)
{
    // The thread waits for a callback a minute away when the timer goes: the wait must end at once,
    // without reading the entry that destruction just dropped, and the callback never runs.
    std::atomic<int> ran {0};
    for (int round = 0; round < 20; ++round) {
        FadeTimer timer;
        timer.schedule(60000, [&] { ++ran; });
        timer.schedule(0, [&] { ++ran; });
        ASSERT_TRUE(WaitFor([&] { return ran == round + 1; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(2)); // into the long wait
    }
    EXPECT_EQ(ran, 20);
}

} // namespace
