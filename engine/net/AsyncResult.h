#pragma once

#include "util/RankedMutex.h"

#include <atomic>
#include <chrono>
#include <condition_variable>

// A one-shot result shared between a producer (or several racing ones) and an owner. The first
// completion decides; later ones change nothing. The owner may lose interest by cancelling.
template <typename T>
class AsyncResult {
public:
    // Returns false if the result was already decided.
    bool complete(const T& value)
    {
        std::lock_guard<RankedMutex> lock(m_mutex);
        if (m_done)
            return false;
        m_value = value;
        m_done = true;
        m_condition.notify_all();
        return true;
    }

    bool isDone() const
    {
        std::lock_guard<RankedMutex> lock(m_mutex);
        return m_done;
    }

    T value() const
    {
        std::lock_guard<RankedMutex> lock(m_mutex);
        return m_value;
    }

    // Blocks until decided, without a time limit.
    T wait()
    {
        std::unique_lock<RankedMutex> lock(m_mutex);
        m_condition.wait(lock, [this] { return m_done; });
        return m_value;
    }

    // Waits up to the given time for a decision (or a cancel); true if decided.
    template <typename Rep, typename Period>
    bool waitFor(const std::chrono::duration<Rep, Period>& timeout)
    {
        std::unique_lock<RankedMutex> lock(m_mutex);
        m_condition.wait_for(lock, timeout, [this] { return m_done || m_cancelled.load(); });
        return m_done;
    }

    // The owner has lost interest: producers give up at their next check. Sleeping producers are
    // woken so that they notice at once.
    void cancel()
    {
        m_cancelled = true;
        std::lock_guard<RankedMutex> lock(m_mutex);
        m_condition.notify_all();
    }

    bool isCancelled() const { return m_cancelled; }

private:
    mutable RankedMutex m_mutex {LockRank::AsyncResult, "asyncResult"};
    T m_value {};
    bool m_done = false;
    std::atomic<bool> m_cancelled {false};
    std::condition_variable_any m_condition;
};
