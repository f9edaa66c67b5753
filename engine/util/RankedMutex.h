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

class RankedMutex {
public:
#ifdef TOLVAR_LOCK_ORDER_CHECKS
    constexpr RankedMutex(LockRank rank, const char* name) noexcept
        : m_rank(rank)
        , m_name(name)
    {
    }
    void lock()
    {
        LockOrder::BeforeLock(this, m_rank, m_name, false);
        m_mutex.lock();
        LockOrder::Acquired(this, m_rank, m_name);
    }
    bool try_lock()
    {
        if (!m_mutex.try_lock())
            return false;
        LockOrder::Acquired(this, m_rank, m_name);
        return true;
    }
    void unlock()
    {
        LockOrder::Released(this, m_name);
        m_mutex.unlock();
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
    constexpr RankedMutex(LockRank, const char*) noexcept
    {
    }
    void lock()
    {
        m_mutex.lock();
    }
    bool try_lock()
    {
        return m_mutex.try_lock();
    }
    void unlock()
    {
        m_mutex.unlock();
    }
#endif
    RankedMutex(const RankedMutex&) = delete;
    RankedMutex& operator=(const RankedMutex&) = delete;

    // The plain mutex, for an interface that must hand one out; locking it bypasses the checks.
    std::mutex& native()
    {
        return m_mutex;
    }

private:
    std::mutex m_mutex;
#ifdef TOLVAR_LOCK_ORDER_CHECKS
    const LockRank m_rank;
    const char* const m_name;
#endif
};

class RankedRecursiveMutex {
public:
#ifdef TOLVAR_LOCK_ORDER_CHECKS
    RankedRecursiveMutex(LockRank rank, const char* name)
        : m_rank(rank)
        , m_name(name)
    {
    }
    void lock()
    {
        LockOrder::BeforeLock(this, m_rank, m_name, true);
        m_mutex.lock();
        LockOrder::Acquired(this, m_rank, m_name);
    }
    bool try_lock()
    {
        if (!m_mutex.try_lock())
            return false;
        LockOrder::Acquired(this, m_rank, m_name);
        return true;
    }
    void unlock()
    {
        LockOrder::Released(this, m_name);
        m_mutex.unlock();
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
    RankedRecursiveMutex(LockRank, const char*)
    {
    }
    void lock()
    {
        m_mutex.lock();
    }
    bool try_lock()
    {
        return m_mutex.try_lock();
    }
    void unlock()
    {
        m_mutex.unlock();
    }
#endif
    RankedRecursiveMutex(const RankedRecursiveMutex&) = delete;
    RankedRecursiveMutex& operator=(const RankedRecursiveMutex&) = delete;

    // The plain mutex, for an interface that must hand one out; locking it bypasses the checks.
    std::recursive_mutex& native()
    {
        return m_mutex;
    }

private:
    std::recursive_mutex m_mutex;
#ifdef TOLVAR_LOCK_ORDER_CHECKS
    const LockRank m_rank;
    const char* const m_name;
#endif
};

// Shared and exclusive holds are checked alike: a shared hold waits for a writer too.
class RankedSharedMutex {
public:
#ifdef TOLVAR_LOCK_ORDER_CHECKS
    RankedSharedMutex(LockRank rank, const char* name)
        : m_rank(rank)
        , m_name(name)
    {
    }
    void lock()
    {
        LockOrder::BeforeLock(this, m_rank, m_name, false);
        m_mutex.lock();
        LockOrder::Acquired(this, m_rank, m_name);
    }
    bool try_lock()
    {
        if (!m_mutex.try_lock())
            return false;
        LockOrder::Acquired(this, m_rank, m_name);
        return true;
    }
    void unlock()
    {
        LockOrder::Released(this, m_name);
        m_mutex.unlock();
    }
    void lock_shared()
    {
        LockOrder::BeforeLock(this, m_rank, m_name, false);
        m_mutex.lock_shared();
        LockOrder::Acquired(this, m_rank, m_name);
    }
    bool try_lock_shared()
    {
        if (!m_mutex.try_lock_shared())
            return false;
        LockOrder::Acquired(this, m_rank, m_name);
        return true;
    }
    void unlock_shared()
    {
        LockOrder::Released(this, m_name);
        m_mutex.unlock_shared();
    }
#else
    RankedSharedMutex(LockRank, const char*)
    {
    }
    void lock()
    {
        m_mutex.lock();
    }
    bool try_lock()
    {
        return m_mutex.try_lock();
    }
    void unlock()
    {
        m_mutex.unlock();
    }
    void lock_shared()
    {
        m_mutex.lock_shared();
    }
    bool try_lock_shared()
    {
        return m_mutex.try_lock_shared();
    }
    void unlock_shared()
    {
        m_mutex.unlock_shared();
    }
#endif
    RankedSharedMutex(const RankedSharedMutex&) = delete;
    RankedSharedMutex& operator=(const RankedSharedMutex&) = delete;

private:
    std::shared_mutex m_mutex;
#ifdef TOLVAR_LOCK_ORDER_CHECKS
    const LockRank m_rank;
    const char* const m_name;
#endif
};

#ifndef TOLVAR_LOCK_ORDER_CHECKS
static_assert(sizeof(RankedMutex) == sizeof(std::mutex), "an unchecked RankedMutex is a std::mutex");
static_assert(sizeof(RankedRecursiveMutex) == sizeof(std::recursive_mutex),
    "an unchecked RankedRecursiveMutex is a std::recursive_mutex");
static_assert(sizeof(RankedSharedMutex) == sizeof(std::shared_mutex),
    "an unchecked RankedSharedMutex is a std::shared_mutex");
#endif
