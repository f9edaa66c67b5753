/*
 * Runs one thread that works through a task map ordered by due time. post adds a task under the
 * mutex and wakes the thread, and run sleeps until the earliest due time, then runs that task with
 * the mutex released. stop sets the flag and drops pending tasks before joining, so a task not yet
 * due never runs.
 */
#include "player/PlayQueueWorker.h"

#include "util/Utils.h"

// The thread is the last member, so it starts only after the name, mutex, map and flag exist.
PlayQueueWorker::PlayQueueWorker(std::string threadName)
    : m_threadName(std::move(threadName))
    , m_thread(&PlayQueueWorker::run, this)
{
}

PlayQueueWorker::~PlayQueueWorker()
{
    stop();
}

void PlayQueueWorker::post(Task task, std::chrono::milliseconds delay)
{
    {
        std::lock_guard<RankedMutex> lock(m_mutex);
        if (m_stopping)
            return;
        m_tasks.emplace(Clock::now() + delay, std::move(task));
    }
    m_wake.notify_one();
}

void PlayQueueWorker::stop()
{
    {
        std::lock_guard<RankedMutex> lock(m_mutex);
        m_stopping = true;
        m_tasks.clear();
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void PlayQueueWorker::run()
{
    Utils::SetThreadName(m_threadName);
    std::unique_lock<RankedMutex> lock(m_mutex);
    while (!m_stopping) {
        if (m_tasks.empty()) {
            m_wake.wait(lock);
            continue;
        }
        const auto due = m_tasks.begin()->first;
        if (Clock::now() < due) {
            // A post of an earlier task wakes this wait, and the loop reads the first entry again.
            m_wake.wait_until(lock, due);
            continue;
        }
        Task task = std::move(m_tasks.begin()->second);
        m_tasks.erase(m_tasks.begin());
        // Released so that post and stop can go ahead while the task runs.
        lock.unlock();
        task();
        task = nullptr; // whatever the task captured goes before the lock is taken again
        lock.lock();
    }
}
