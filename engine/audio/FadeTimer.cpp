#include "audio/FadeTimer.h"

#include <pthread.h>

FadeTimer::~FadeTimer()
{
    {
        std::lock_guard<RankedMutex> lock(m_mutex);
        m_stopping = true;
        m_pending.clear();
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void FadeTimer::schedule(int ms, std::function<void()> callback)
{
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms > 0 ? ms : 0);
    {
        std::lock_guard<RankedMutex> lock(m_mutex);
        if (m_stopping)
            return;
        m_pending.emplace(due, std::move(callback));
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }
    m_wake.notify_all();
}

void FadeTimer::run()
{
    pthread_setname_np(pthread_self(), "Mixer Fade Timer");
    std::unique_lock<RankedMutex> lock(m_mutex);
    while (!m_stopping) {
        if (m_pending.empty()) {
            m_wake.wait(lock);
            continue;
        }
        const auto first = m_pending.begin();
        // A copy: the wait lets go of the lock, and the entry may be erased (stop clears them all)
        // while the wait still reads the time it was given.
        const auto due = first->first;
        if (std::chrono::steady_clock::now() < due) {
            m_wake.wait_until(lock, due);
            continue;
        }
        auto callback = std::move(first->second);
        m_pending.erase(first);
        lock.unlock();
        callback();
        lock.lock();
    }
}
