/*
 * Tests that the buffering notifier delivers onBuffering notices posted from the test thread on
 * one worker thread of its own, in the order posted. Recorder logs each notice and the thread it
 * ran on under its mutex, then runs an optional hook outside the lock. That hook lets a test block
 * the worker or stop the notifier from inside a delivery. Observers are passed by shared pointer,
 * so use_count shows how many pending notices the notifier still holds.
 */
#include "WaitFor.h"

#include "cache/BufferingNotifier.h"
#include "cache/CachingFileReaderObserver.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

class Recorder : public CachingFileReaderObserver {
public:
    void onBuffering(bool buffering) override
    {
        size_t index;
        {
            std::lock_guard<std::mutex> lock(mutex);
            index = seen.size();
            seen.push_back(buffering);
            threads.push_back(std::this_thread::get_id());
        }
        if (during)
            during(index);
    }
    void onCachingComplete(const std::string&) override { }

    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return seen.size();
    }

    std::mutex mutex;
    std::vector<bool> seen;
    std::vector<std::thread::id> threads;
    // The worker reads this without the mutex, so it must be set before the first post.
    std::function<void(size_t index)> during; // set before the first notice
};

TEST(BufferingNotifier, DeliversInOrderOnOneThreadOfItsOwn)
{
    BufferingNotifier notifier;
    auto recorder = std::make_shared<Recorder>();
    const std::vector<bool> sent {true, false, true, true, false};
    for (bool buffering : sent)
        notifier.post(recorder, buffering);
    ASSERT_TRUE(WaitFor([&] { return recorder->count() == sent.size(); }));
    notifier.stop();
    EXPECT_EQ(recorder->seen, sent);
    for (auto id : recorder->threads) {
        EXPECT_EQ(id, recorder->threads.front());
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST(BufferingNotifier, StopDropsWhatIsPendingLetsGoOfItsObserversAndALaterNoticeStartsAgain)
{
    BufferingNotifier notifier;
    auto recorder = std::make_shared<Recorder>();
    std::mutex gate;
    // The test thread holds the gate, so the hook's lock on the first notice parks the worker
    // inside that call.
    std::unique_lock<std::mutex> held(gate);
    recorder->during = [&](size_t index) {
        if (index == 0)
            std::lock_guard<std::mutex> wait(gate); // holds the thread in its first call
    };
    notifier.post(recorder, true);
    ASSERT_TRUE(WaitFor([&] { return recorder->count() == 1; }));
    notifier.post(recorder, false);
    notifier.post(recorder, true);
    std::thread stopper([&] { notifier.stop(); });
    // Ours and the one in the call: the two pending notices are gone.
    ASSERT_TRUE(WaitFor([&] { return recorder.use_count() == 2; }));
    // Releasing the gate lets the first call finish so stop can join the worker.
    held.unlock();
    stopper.join();
    EXPECT_EQ(recorder->count(), 1u) << "pending notices are dropped";
    EXPECT_EQ(recorder.use_count(), 1) << "the notifier keeps no observer after stopping";

    // After stop, a new post starts delivery again on a fresh worker.
    notifier.post(recorder, false);
    ASSERT_TRUE(WaitFor([&] { return recorder->count() == 2; }));
    EXPECT_EQ(recorder->seen, (std::vector<bool> {true, false}));
}

TEST(BufferingNotifier, AnObserverMayStopItFromItsOwnThread)
{
    BufferingNotifier notifier;
    auto recorder = std::make_shared<Recorder>();
    recorder->during = [&](size_t index) {
        if (index == 0)
            notifier.stop();
    };
    notifier.post(recorder, true);
    ASSERT_TRUE(WaitFor([&] { return recorder->count() == 1; }));
    // The stopped thread is joined when the next notice starts a new one.
    notifier.post(recorder, false);
    ASSERT_TRUE(WaitFor([&] { return recorder->count() == 2; }));
    // The second notice ran on a different thread, the one started after the stopped worker.
    EXPECT_NE(recorder->threads[0], recorder->threads[1]);
}

} // namespace
