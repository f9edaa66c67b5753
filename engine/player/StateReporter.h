#pragma once

#include "player/StateRecord.h"
#include "util/RankedMutex.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>

// The "Player State Thread": polls the player's state every 200 ms, or at once when asked, and hands
// a record to the script's callback when it changed materially, a processing switch flipped, or the
// maximum interval passed. While an item plays steadily (only its position moves, nothing is being
// cached, its end is more than a second away) it polls once a second, or earlier when a record falls
// due, so that playback wakes it seldom. The thread belongs to this object and is joined by stop().
class StateReporter {
public:
    using StateChangeCallback = void (*)(void* context, const StateRecord& record);
    using Query = std::function<void(StateRecord&)>;
    using Emitted = std::function<void(const StateRecord&)>;

    // `query` fills a fresh record; `emitted` runs after every record the thread delivers.
    StateReporter(Query query, Emitted emitted);
    ~StateReporter();
    StateReporter(const StateReporter&) = delete;
    StateReporter& operator=(const StateReporter&) = delete;

    void start();
    void stop();
    bool running() const { return m_thread.joinable(); }

    void setCallback(StateChangeCallback callback, void* context);
    void setMaxInterval(int seconds) { m_maxInterval.store(seconds); }
    int maxInterval() const { return m_maxInterval.load(); }
    void enable();
    void disable();

    // Asks for an update. A request made while the thread is busy querying stays pending until its
    // next loop, forced or not, so no request is lost.
    void request(bool force);

    // Whether a record counts as changed against the last one emitted (the poll was not asked for).
    static bool Changed(const StateRecord& record, const StateRecord& last, int maxInterval);
    // How long the thread waits for a request before it polls again, given the last record polled,
    // the last one emitted and how many polls in a row found playback steady.
    static std::chrono::steady_clock::duration NextPollIn(const StateRecord& polled, const StateRecord& last,
        int steadyPolls, std::chrono::steady_clock::duration sinceEmission, int maxInterval);

private:
    void run();
    void deliver(const StateRecord& record);

    const Query m_query;
    const Emitted m_emitted;

    std::atomic<StateChangeCallback> m_callback {nullptr};
    std::atomic<void*> m_context {nullptr};
    RankedMutex m_callbackLock {LockRank::StateReporterCallback, "stateReporter.callback"};
    bool m_enabled = true;

    RankedMutex m_notifyLock {LockRank::StateReporterNotify, "stateReporter.notify"};
    std::condition_variable_any m_notifyCondition;
    bool m_pendingRequest = false;
    bool m_stopping = false;

    std::atomic<int> m_maxInterval {5};
    std::thread m_thread;
};
