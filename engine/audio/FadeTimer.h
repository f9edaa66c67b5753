#pragma once

#include "util/RankedMutex.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <thread>

// Runs callbacks after a delay on one thread of its own, started on first use. Destruction drops
// what has not run yet and joins the thread, so no callback outlives the owner.
class FadeTimer {
public:
    FadeTimer() = default;
    ~FadeTimer();
    FadeTimer(const FadeTimer&) = delete;
    FadeTimer& operator=(const FadeTimer&) = delete;

    void schedule(int ms, std::function<void()> callback);

private:
    void run();

    RankedMutex m_mutex {LockRank::FadeTimer, "fadeTimer"};
    std::condition_variable_any m_wake;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> m_pending;
    bool m_stopping = false;
    std::thread m_thread;
};
