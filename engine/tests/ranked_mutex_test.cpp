/*
 * Tests for ranked mutex wrappers that, when TOLVAR_LOCK_ORDER_CHECKS is defined, keep a
 * per-thread record of held locks and abort unless each blocking lock ranks strictly above every
 * rank already held. The record is checked through LockOrder::HeldCount and LockOrder::Holds, and
 * violations are caught with death tests whose messages name both locks. Without the macro, the
 * wrappers are expected to behave as plain standard mutexes with no order checks.
 */
#include "util/RankedMutex.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#ifdef TOLVAR_LOCK_ORDER_CHECKS

namespace {

// Ranks of the table, used here only for their order.
constexpr LockRank kOuter = LockRank::PlayerRoute; // 10
constexpr LockRank kMiddle = LockRank::PlayerSilence; // 20
constexpr LockRank kInner = LockRank::PlayerIdleTransition; // 30

class RankedMutexTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The threadsafe style runs each death check in a freshly started copy of the test binary
        // instead of a plain fork of this process, which matters because several tests here start
        // threads.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // Each test starts and ends with an empty record on this thread, so a lock left recorded
        // by one test cannot skew the counts in the next.
        ASSERT_EQ(LockOrder::HeldCount(), 0);
    }
    void TearDown() override { EXPECT_EQ(LockOrder::HeldCount(), 0); }

    RankedMutex m_outer {kOuter, "test.outer"};
    RankedMutex m_middle {kMiddle, "test.middle"};
    RankedMutex m_inner {kInner, "test.inner"};
};

TEST_F(RankedMutexTest, NestingInRankOrderWorksWithEveryStandardGuard)
{
    {
        std::lock_guard<RankedMutex> outer(m_outer);
        std::unique_lock<RankedMutex> middle(m_middle);
        std::scoped_lock<RankedMutex> inner(m_inner);
        EXPECT_EQ(LockOrder::HeldCount(), 3);
        EXPECT_TRUE(LockOrder::Holds(&m_middle));
    }
    // Taking only some of them, skipping ranks, is in order too.
    std::lock_guard<RankedMutex> outer(m_outer);
    std::lock_guard<RankedMutex> inner(m_inner);
    EXPECT_EQ(LockOrder::HeldCount(), 2);
}

TEST_F(RankedMutexTest, TakingALowerOrEqualRankAbortsNamingBothLocks)
{
    struct Case {
        const char* what;
        LockRank held;
        LockRank taken;
        const char* message;
    };
    // The messages are regular expressions, hence the escaped parentheses. The equal case shows
    // that ranks must strictly increase: a second lock of the same rank aborts as well.
    const Case cases[] = {
        {"lower", kInner, kOuter,
            "Lock order violated: taking 'test.taken' \\(rank 10\\) while holding 'test.held' \\(rank 30\\)"},
        {"equal", kMiddle, kMiddle,
            "Lock order violated: taking 'test.taken' \\(rank 20\\) while holding 'test.held' \\(rank 20\\)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RankedMutex held(c.held, "test.held");
        RankedMutex taken(c.taken, "test.taken");
        // The block dies in the child process, so the parent never records either lock and
        // TearDown still finds zero held.
        EXPECT_DEATH(
            {
                std::lock_guard<RankedMutex> first(held);
                std::lock_guard<RankedMutex> second(taken);
            },
            c.message);
    }
}

TEST_F(RankedMutexTest, TheMessageNamesTheHighestRankHeld)
{
    // Middle (20) ranks above outer (10) yet still aborts, because it must exceed every held rank,
    // and the message reports inner (30), the highest one.
    EXPECT_DEATH(
        {
            std::lock_guard<RankedMutex> outer(m_outer);
            std::lock_guard<RankedMutex> inner(m_inner);
            std::lock_guard<RankedMutex> middle(m_middle);
        },
        "taking 'test.middle' \\(rank 20\\) while holding 'test.inner' \\(rank 30\\)");
}

TEST_F(RankedMutexTest, RelockingAPlainMutexAbortsInsteadOfHanging)
{
    // A second lock of a plain mutex would otherwise deadlock on itself; the check aborts before
    // blocking and gives its own message.
    EXPECT_DEATH(
        {
            std::lock_guard<RankedMutex> first(m_middle);
            std::lock_guard<RankedMutex> second(m_middle);
        },
        "taking 'test.middle' \\(rank 20\\), which this thread already holds");
}

TEST_F(RankedMutexTest, ARecursiveMutexMayBeReenteredWhileHigherRanksAreHeld)
{
    RankedRecursiveMutex recursive(kOuter, "test.recursive");
    {
        std::lock_guard<RankedRecursiveMutex> first(recursive);
        std::lock_guard<RankedMutex> inner(m_inner);
        // Re-entering a mutex this thread already holds cannot wait on anyone, so its low rank is
        // accepted even under inner (30).
        std::lock_guard<RankedRecursiveMutex> again(recursive);
        // One record for the recursive mutex, however deep.
        EXPECT_EQ(LockOrder::HeldCount(), 2);
    }
    // Both guards on the recursive mutex are gone, so its single record is removed once the
    // outermost hold ends.
    EXPECT_FALSE(LockOrder::Holds(&recursive));
    // Taken afresh after inner, it is out of order like any other lock.
    EXPECT_DEATH(
        {
            std::lock_guard<RankedMutex> inner(m_inner);
            std::lock_guard<RankedRecursiveMutex> late(recursive);
        },
        "taking 'test.recursive' \\(rank 10\\) while holding 'test.inner' \\(rank 30\\)");
}

TEST_F(RankedMutexTest, TryLockOutOfOrderSucceedsAndIsRecordedAsHeld)
{
    {
        std::lock_guard<RankedMutex> inner(m_inner);
        // A try-lock never blocks, so it cannot deadlock and skips the order check, but it is
        // still added to the record.
        std::unique_lock<RankedMutex> outer(m_outer, std::try_to_lock);
        ASSERT_TRUE(outer.owns_lock());
        EXPECT_TRUE(LockOrder::Holds(&m_outer));
        EXPECT_EQ(LockOrder::HeldCount(), 2);
    }
    EXPECT_FALSE(LockOrder::Holds(&m_outer));
    // While it is held, a blocking lock must rank above it too.
    RankedMutex other(kOuter, "test.other");
    // Inner is released first, yet the try-locked outer (10) is still held, so other, also rank
    // 10, is not strictly above it and aborts.
    EXPECT_DEATH(
        {
            std::unique_lock<RankedMutex> inner(m_inner);
            std::unique_lock<RankedMutex> outer(m_outer, std::try_to_lock);
            inner.unlock();
            std::lock_guard<RankedMutex> late(other);
        },
        "taking 'test.other' \\(rank 10\\) while holding 'test.outer' \\(rank 10\\)");
}

TEST_F(RankedMutexTest, LocksReleasedOutOfOrderLeaveTheRestRecorded)
{
    std::unique_lock<RankedMutex> outer(m_outer);
    std::unique_lock<RankedMutex> middle(m_middle);
    std::unique_lock<RankedMutex> inner(m_inner);
    // Released first rather than last: only its own entry leaves the record.
    outer.unlock();
    EXPECT_FALSE(LockOrder::Holds(&m_outer));
    EXPECT_TRUE(LockOrder::Holds(&m_middle));
    EXPECT_TRUE(LockOrder::Holds(&m_inner));
    middle.unlock();
    EXPECT_EQ(LockOrder::HeldCount(), 1);
    inner.unlock();
    // Everything let go: the lowest rank may be taken again, and then the others.
    outer.lock();
    middle.lock();
    inner.lock();
    EXPECT_EQ(LockOrder::HeldCount(), 3);
}

TEST_F(RankedMutexTest, AWaitReleasesAndRetakesTheMutexInTheRecord)
{
    std::condition_variable_any condition;
    bool ready = false;
    std::thread waiter([&] {
        std::lock_guard<RankedMutex> outer(m_outer);
        std::unique_lock<RankedMutex> middle(m_middle);
        // The wait unlocks middle through the wrapper, dropping it from the record, and relocks it
        // before returning; with only outer (10) held, the retake of middle (20) passes the check.
        condition.wait(middle, [&] { return ready; });
        // Retaken after the wait, with the outer lock still held: the record is as before it.
        EXPECT_EQ(LockOrder::HeldCount(), 2);
        std::lock_guard<RankedMutex> inner(m_inner);
        EXPECT_EQ(LockOrder::HeldCount(), 3);
    });
    {
        // Only possible while the waiter waits: it gave the mutex up.
        std::lock_guard<RankedMutex> middle(m_middle);
        ready = true;
    }
    condition.notify_all();
    waiter.join();
}

TEST_F(RankedMutexTest, SharedHoldsAreOrderedLikeExclusiveOnes)
{
    RankedSharedMutex shared(kMiddle, "test.shared");
    {
        std::lock_guard<RankedMutex> outer(m_outer);
        // A shared hold goes through the same per-thread record as an exclusive one.
        std::shared_lock<RankedSharedMutex> reading(shared);
        std::lock_guard<RankedMutex> inner(m_inner);
        EXPECT_EQ(LockOrder::HeldCount(), 3);
    }
    EXPECT_DEATH(
        {
            std::lock_guard<RankedMutex> inner(m_inner);
            std::shared_lock<RankedSharedMutex> reading(shared);
        },
        "taking 'test.shared' \\(rank 20\\) while holding 'test.inner' \\(rank 30\\)");
}

TEST_F(RankedMutexTest, EachThreadKeepsItsOwnRecord)
{
    // The main thread keeps inner (30) for the whole test.
    std::lock_guard<RankedMutex> inner(m_inner);
    std::thread other([&] {
        // This thread holds nothing, so the lowest rank is fine here.
        std::lock_guard<RankedMutex> outer(m_outer);
        EXPECT_EQ(LockOrder::HeldCount(), 1);
    });
    other.join();
    // The other thread's lock and release leave the main thread's record untouched.
    EXPECT_EQ(LockOrder::HeldCount(), 1);
}

} // namespace

#else

TEST(RankedMutexTest, UncheckedWrappersAreTheStandardMutexes)
{
    // Without checks, the wrappers carry nothing beyond the standard mutexes they stand for.
    static_assert(sizeof(RankedMutex) == sizeof(std::mutex));
    static_assert(sizeof(RankedRecursiveMutex) == sizeof(std::recursive_mutex));
    RankedMutex inner(LockRank::PlayerIdleTransition, "test.inner");
    RankedMutex outer(LockRank::PlayerRoute, "test.outer");
    // No checks: the order is not looked at.
    std::lock_guard<RankedMutex> first(inner);
    // Outer (10) after inner (30) would abort under checks; here it simply locks.
    std::lock_guard<RankedMutex> second(outer);
    SUCCEED();
}

#endif
