/*
 * Runs submitted tasks on a fixed set of worker threads that take them from a shared deque under
 * m_queueMutex and wait on m_queueCondition while it is empty.
 */
#include "util/ThreadPool.h"

#include "util/Singleton.h"

#include <mutex>

std::shared_ptr<ThreadPool> ThreadPool::GetShared()
{
    return ProcessSingleton(&CreateSingletonStatic);
}

std::shared_ptr<ThreadPool> ThreadPool::CreateSingletonStatic()
{
    return std::make_shared<ThreadPool>(kWorkerCount);
}

ThreadPool::ThreadPool(size_t workerCount)
{
    m_workers.reserve(workerCount);
    for (size_t i = 0; i < workerCount; ++i)
        m_workers.emplace_back([this] { workerLoop(); });
}

ThreadPool::~ThreadPool()
{
    {
        // Setting m_stopping under the lock keeps a worker from missing it between its predicate
        // check and its wait; workers still finish every queued task before they return.
        std::lock_guard<RankedMutex> lock(m_queueMutex);
        m_stopping = true;
    }
    m_queueCondition.notify_all();
    for (auto& worker : m_workers)
        worker.join();
}

void ThreadPool::enqueue(std::function<void()> task)
{
    {
        std::lock_guard<RankedMutex> lock(m_queueMutex);
        m_tasks.push_back(std::move(task));
    }
    m_queueCondition.notify_one();
}

void ThreadPool::workerLoop()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<RankedMutex> lock(m_queueMutex);
            m_queueCondition.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            if (m_tasks.empty())
                return; // stopping and nothing left
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        // Runs unlocked so other workers keep dequeuing.
        task();
    }
}
