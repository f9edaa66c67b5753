#pragma once

#include "util/RankedMutex.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <string>
#include <thread>

// One named thread that runs posted tasks in the order they fall due. The play queue owns two:
// the debounced refreshes wait on one while reader completions are handled on the other, never
// on the reader's own thread. Stopping drops the tasks not yet started and joins the thread.
class PlayQueueWorker {
public:
    using Task = std::function<void()>;

    explicit PlayQueueWorker(std::string threadName);
    ~PlayQueueWorker();
    PlayQueueWorker(const PlayQueueWorker&) = delete;
    PlayQueueWorker& operator=(const PlayQueueWorker&) = delete;

    // Runs the task once `delay` has passed; does nothing once stopped.
    void post(Task task, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    // Waits for a running task to end; must not be called from the worker's own thread.
    void stop();

private:
    using Clock = std::chrono::steady_clock;

    void run();

    const std::string m_threadName;
    RankedMutex m_mutex {LockRank::PlayQueueWorker, "playQueueWorker"}; // the task map and the stopping flag
    std::condition_variable_any m_wake;
    std::multimap<Clock::time_point, Task> m_tasks; // equal due times keep their posting order
    bool m_stopping = false;
    std::thread m_thread;
};
