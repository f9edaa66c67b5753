/*
 * Runs sync callbacks on one detached worker thread, in the order `post` queues them. The queue,
 * the busy flag and two condition variables share one mutex. `m_wake` rouses the worker, and
 * `m_idle` releases `drain` once the queue is empty and no callback is running. Callbacks run with
 * the lock released, so they can post further syncs.
 */
#include "SyncDispatcher.h"

#include <pthread.h>

namespace audiolib {

SyncDispatcher& SyncDispatcher::Shared()
{
    // Never destroyed: syncs may still be posted while the process exits.
    static SyncDispatcher* dispatcher = new SyncDispatcher();
    return *dispatcher;
}

SyncDispatcher::SyncDispatcher()
{
    // Detached and never joined, because the dispatcher is never destroyed.
    m_thread = std::thread([this] { run(); });
    m_thread.detach();
}

void SyncDispatcher::post(SYNCPROC* proc, HSYNC sync, DWORD channel, DWORD data, void* user)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(Call {proc, sync, channel, data, user});
    }
    // Notified after the lock is dropped, so the worker can take the lock at once.
    m_wake.notify_one();
}

void SyncDispatcher::drain()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Waits until the queue is empty at some moment, which can include syncs posted after drain
    // began. Called from the sync thread it would never return, because m_busy stays true while
    // that callback runs.
    m_idle.wait(lock, [this] { return m_calls.empty() && !m_busy; });
}

void SyncDispatcher::run()
{
    pthread_setname_np(pthread_self(), "audiolib sync");
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return !m_calls.empty(); });
        Call call = m_calls.front();
        m_calls.pop_front();
        // Set before unlocking, so `drain` cannot see an empty queue in the gap between the pop
        // and the call.
        m_busy = true;
        lock.unlock();
        // Called without the lock, so a callback that posts does not deadlock.
        call.proc(call.sync, call.channel, call.data, call.user);
        lock.lock();
        m_busy = false;
        if (m_calls.empty())
            m_idle.notify_all();
    }
}

} // namespace audiolib
