// The "Gapless Events" thread has an owner that joins it: also when it was told to stop from inside an
// event it delivers, where it cannot join itself.

#include "audio/GaplessEventSource.h"
#include "audio/GaplessEvents.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

std::atomic<int> g_threadsEnded {0};

// Lives in a thread's storage: its destructor runs as that thread ends, before a join of it returns.
struct EndMark {
    bool used = false;
    ~EndMark()
    {
        if (used)
            ++g_threadsEnded;
    }
};

// Runs `onEvent` on each delivery, counting them.
class Source : public GaplessEventSource {
public:
    explicit Source(std::function<void()> onEvent = nullptr)
        : m_onEvent(std::move(onEvent))
    {
    }
    void deliverEvents() override
    {
        thread_local EndMark mark;
        mark.used = true;
        if (m_onEvent)
            m_onEvent();
        ++deliveries;
    }
    std::atomic<int> deliveries {0};

private:
    std::function<void()> m_onEvent;
};

bool WaitFor(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class GaplessEventsTest : public ::testing::Test {
protected:
    void SetUp() override { g_threadsEnded = 0; }

    // A source that stops the events from inside its first event and then takes a while to return, so
    // that the owner's stop comes while the thread still runs.
    std::shared_ptr<Source> SelfStopping(GaplessEvents& events)
    {
        return std::make_shared<Source>([this, &events] {
            if (m_stoppedInside.exchange(true))
                return;
            events.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        });
    }

    std::atomic<bool> m_stoppedInside {false};
};

TEST_F(GaplessEventsTest, AStopFromInsideAnEventLeavesTheJoinToTheOwner)
{
    GaplessEvents events;
    auto source = SelfStopping(events);
    events.attach(source);
    events.wake();
    ASSERT_TRUE(WaitFor([&] { return m_stoppedInside.load(); }));
    // The owner's shutdown: the thread has ended when it returns.
    events.stop();
    EXPECT_EQ(1, g_threadsEnded);
    EXPECT_EQ(1, source->deliveries);
}

TEST_F(GaplessEventsTest, AnAttachAfterAStopFromInsideJoinsTheOldThreadAndServesAgain)
{
    GaplessEvents events;
    auto stopping = SelfStopping(events);
    events.attach(stopping);
    events.wake();
    ASSERT_TRUE(WaitFor([&] { return stopping->deliveries == 1; }));
    ASSERT_TRUE(WaitFor([&] { return g_threadsEnded == 1; }));

    auto next = std::make_shared<Source>();
    events.attach(next);
    events.wake();
    EXPECT_TRUE(WaitFor([&] { return next->deliveries >= 1; }));
    events.stop();
    EXPECT_EQ(2, g_threadsEnded);
}

// Told to stop and attached to again inside one event, the thread goes on serving.
TEST_F(GaplessEventsTest, AnAttachInsideTheEventThatStoppedTakesTheStopBack)
{
    GaplessEvents events;
    auto next = std::make_shared<Source>();
    auto source = std::make_shared<Source>([&] {
        if (m_stoppedInside.exchange(true))
            return;
        events.stop();
        events.attach(next);
    });
    events.attach(source);
    events.wake();
    ASSERT_TRUE(WaitFor([&] { return m_stoppedInside.load(); }));
    events.wake();
    EXPECT_TRUE(WaitFor([&] { return next->deliveries >= 1; }));
    EXPECT_EQ(0, g_threadsEnded);
    events.stop();
    EXPECT_EQ(1, g_threadsEnded);
}

} // namespace
