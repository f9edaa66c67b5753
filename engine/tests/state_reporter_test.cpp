#include "WaitFor.h"

#include "player/StateReporter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// A request that comes while the thread is busy querying the player, forced or not and in any order,
// gets a record of its own after that query; an unchanged state would otherwise not be reported.
TEST(StateReporter, RequestsMadeDuringAQueryAreAnsweredByTheNextRecord)
{
    std::mutex mutex;
    std::condition_variable changed;
    int queries = 0;
    bool release = false;
    std::atomic<int> delivered {0};
    StateReporter reporter(
        [&](StateRecord& record) {
            record.identifier = "same";
            std::unique_lock<std::mutex> lock(mutex);
            ++queries;
            changed.notify_all();
            if (queries == 2) // the first poll after the first record: held until the requests are in
                changed.wait(lock, [&] { return release; });
        },
        [&](const StateRecord&) { ++delivered; });
    reporter.setMaxInterval(3600); // nothing is emitted for time passing
    reporter.start();
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return queries == 2; }));
    }
    EXPECT_EQ(1, delivered); // the first record, for the new identifier
    for (bool force : {true, false})
        reporter.request(force);
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    changed.notify_all();
    EXPECT_TRUE(WaitFor([&] { return delivered == 2; }));
    reporter.stop();
    EXPECT_EQ(2, delivered);
}

} // namespace
