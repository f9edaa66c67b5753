#pragma once

#include "util/LockRank.h"

#include <mutex>
#include <shared_mutex>

// Mutexes that carry a rank from LockRank.h and a name for messages. They are Lockable, so
// std::lock_guard, std::unique_lock and std::scoped_lock work; wait on them with
// std::condition_variable_any, which unlocks and relocks through the wrapper.
//
// With TOLVAR_LOCK_ORDER_CHECKS defined, each thread records the locks it holds, and taking a lock
// whose rank is not above every rank it holds aborts with both names. A try_lock never waits, so it
// may go out of order; what it takes is recorded all the same. Without the definition the wrappers
// are the standard mutexes and nothing more.

#ifdef TOLVAR_LOCK_ORDER_CHECKS
namespace LockOrder {
// Checks the order before a blocking lock; recursive: re-entering a lock the thread holds is fine.
void BeforeLock(const void* lock, LockRank rank, const char* name, bool recursive);
void Acquired(const void* lock, LockRank rank, const char* name);
void Released(const void* lock, const char* name);
// How many locks the calling thread holds (a recursive lock counts once), for tests.
int HeldCount();
bool Holds(const void* lock);
} // namespace LockOrder
#endif

// What the three mutexes share: the rank, the name, and the checks around each hold. Without
// TOLVAR_LOCK_ORDER_CHECKS the checks are empty and the object is the bare mutex.
template <typename Mutex, bool Recursive>
class RankedLockable {
public:
#ifdef TOLVAR_LOCK_ORDER_CHECKS
    constexpr RankedLockable(LockRank rank, const char* name) noexcept
        : m_rank(rank)
        , m_name(name)
    {
    }
    LockRank rank() const
    {
        return m_rank;
    }
    const char* name() const
    {
        return m_name;
    }
#else
    constexpr RankedLockable(LockRank, const char*) noexcept
    {
    }
#endif
    RankedLockable(const RankedLockable&) = delete;
    RankedLockable& operator=(const RankedLockable&) = delete;

    void lock()
    {
        beforeLock();
        m_mutex.lock();
        acquired();
    }
    bool try_lock()
    {
        if (!m_mutex.try_lock())
            return false;
        acquired();
        return true;
    }
    void unlock()
    {
        released();
        m_mutex.unlock();
    }

    // The plain mutex, for an interface that must hand one out; locking it bypasses the checks.
    Mutex& native()
    {
        return m_mutex;
    }

protected:
#ifdef TOLVAR_LOCK_ORDER_CHECKS
    void beforeLock()
    {
        LockOrder::BeforeLock(this, m_rank, m_name, Recursive);
    }
    void acquired()
    {
        LockOrder::Acquired(this, m_rank, m_name);
    }
    void released()
    {
        LockOrder::Released(this, m_name);
    }
#else
    void beforeLock()
    {
    }
    void acquired()
    {
    }
    void released()
    {
    }
#endif

private:
    Mutex m_mutex;
#ifdef TOLVAR_LOCK_ORDER_CHECKS
    const LockRank m_rank;
    const char* const m_name;
#endif
};

class RankedMutex : public RankedLockable<std::mutex, false> {
public:
    using RankedLockable::RankedLockable;
};

class RankedRecursiveMutex : public RankedLockable<std::recursive_mutex, true> {
public:
    using RankedLockable::RankedLockable;
};

// Shared and exclusive holds are checked alike: a shared hold waits for a writer too.
class RankedSharedMutex : public RankedLockable<std::shared_mutex, false> {
public:
    using RankedLockable::RankedLockable;

    void lock_shared()
    {
        beforeLock();
        native().lock_shared();
        acquired();
    }
    bool try_lock_shared()
    {
        if (!native().try_lock_shared())
            return false;
        acquired();
        return true;
    }
    void unlock_shared()
    {
        released();
        native().unlock_shared();
    }
};

#ifndef TOLVAR_LOCK_ORDER_CHECKS
static_assert(sizeof(RankedMutex) == sizeof(std::mutex), "an unchecked RankedMutex is a std::mutex");
static_assert(sizeof(RankedRecursiveMutex) == sizeof(std::recursive_mutex),
    "an unchecked RankedRecursiveMutex is a std::recursive_mutex");
static_assert(sizeof(RankedSharedMutex) == sizeof(std::shared_mutex),
    "an unchecked RankedSharedMutex is a std::shared_mutex");
#endif
