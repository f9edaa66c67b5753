/*
 * Declares the pool: submit wraps a callable in a packaged_task, returns its future and queues a
 * call to it, and the workers run queued calls in first-in first-out order.
 */
#pragma once

#include "util/RankedMutex.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

// The engine's shared worker pool: a fixed set of threads over one first-in first-out task queue.
// Tasks start in submission order; a task's exception lands in its future.
class ThreadPool {
public:
    static constexpr size_t kWorkerCount = 5;

    static std::shared_ptr<ThreadPool> GetShared();

    explicit ThreadPool(size_t workerCount = kWorkerCount);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    template <typename Task>
    auto submit(Task&& task) -> std::future<std::invoke_result_t<std::decay_t<Task>>>
    {
        using Result = std::invoke_result_t<std::decay_t<Task>>;
        // packaged_task is move-only while std::function needs a copyable target, so the task is
        // held by a shared_ptr that the queued lambda copies.
        auto packaged = std::make_shared<std::packaged_task<Result()>>(std::forward<Task>(task));
        std::future<Result> future = packaged->get_future();
        enqueue([packaged] { (*packaged)(); });
        return future;
    }

    size_t workerCount() const { return m_workers.size(); }

private:
    static std::shared_ptr<ThreadPool> CreateSingletonStatic();

    void enqueue(std::function<void()> task);
    void workerLoop();

    RankedMutex m_queueMutex {LockRank::ThreadPool, "threadPool.queue"};
    std::condition_variable_any m_queueCondition;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopping = false;
    // Declared last so that the mutex, condition and queue exist before the constructor starts
    // threads that use them.
    std::vector<std::thread> m_workers;
};
