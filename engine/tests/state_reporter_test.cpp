#include "WaitFor.h"

#include "player/StateReporter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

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

using std::chrono::milliseconds;

StateRecord PlayingAt(double time, double rate = 1.0)
{
    StateRecord record;
    record.identifier = "item";
    record.state = "playing";
    record.time = time;
    record.duration = 600.0;
    record.buffered = 100.0;
    record.rate = rate;
    return record;
}

// While playback is steady the thread waits for the next record that falls due, and no more than a
// second; before that, and with every record at once, it polls every 200 ms.
TEST(StateReporter, PollsSeldomOnlyWhileARecordIsNotDue)
{
    struct Case {
        const char* name;
        StateRecord polled;
        StateRecord last;
        int steadyPolls;
        milliseconds sinceEmission;
        int maxInterval;
        milliseconds expected;
    };
    const Case cases[] = {
        {"not steady for long enough", PlayingAt(10), PlayingAt(10), 4, milliseconds(0), 5, milliseconds(200)},
        {"steady, just emitted", PlayingAt(10), PlayingAt(10), 5, milliseconds(0), 5, milliseconds(1000)},
        {"steady, the interval ends first", PlayingAt(14.5), PlayingAt(10), 9, milliseconds(4500), 5,
            milliseconds(501)},
        {"steady at double rate, the position moves first", PlayingAt(14.5, 2.0), PlayingAt(10, 2.0), 9,
            milliseconds(2250), 5, milliseconds(251)},
        {"steady, overdue", PlayingAt(16), PlayingAt(10), 9, milliseconds(6000), 5, milliseconds(0)},
        {"every poll emits", PlayingAt(10), PlayingAt(10), 9, milliseconds(0), 0, milliseconds(200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto wait = StateReporter::NextPollIn(c.polled, c.last, c.steadyPolls, c.sinceEmission, c.maxInterval);
        const double waitMs = std::chrono::duration<double, std::milli>(wait).count();
        EXPECT_NEAR(waitMs, double(c.expected.count()), 0.5);
    }
}

// An item that plays steadily is polled about once a second and still reported at the maximum interval;
// one in its last second, or one still being cached, every 200 ms.
TEST(StateReporter, ASteadyItemIsPolledAboutOnceASecond)
{
    struct Case {
        const char* name;
        double duration;
        double buffered;
        int minPolls;
        int maxPolls;
    };
    // Over 3 s: 5 polls 200 ms apart and then one a second make about 7; every 200 ms makes about 15.
    for (const Case& c : {Case {"steady", 600.0, 100.0, 4, 10}, Case {"in its last second", 1.0, 100.0, 12, 1000},
             Case {"being cached", 600.0, 40.0, 12, 1000}}) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        auto elapsed = [start] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        std::atomic<int> queries {0};
        std::atomic<int> delivered {0};
        StateReporter reporter(
            [&](StateRecord& record) {
                record = PlayingAt(elapsed());
                record.duration = c.duration;
                record.buffered = c.buffered;
                ++queries;
            },
            [&](const StateRecord&) { ++delivered; });
        reporter.setMaxInterval(1);
        reporter.start();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        reporter.stop();
        EXPECT_GE(queries, c.minPolls);
        EXPECT_LE(queries, c.maxPolls);
        // Reported about once a second whatever the polling: the first record and two or three more.
        EXPECT_GE(delivered, 3);
    }
}

} // namespace
