/*
 * A notice queue: enqueue appends under m_mutex and starts a thread when none is running, run
 * delivers one notice at a time with the lock released, and stop drops pending notices and joins
 * the thread unless called on it. m_running tells enqueue that a fresh thread is needed.
 */
#include "cache/BufferingNotifier.h"

#include "cache/CachingFileReaderObserver.h"
#include "util/Utils.h"

BufferingNotifier& BufferingNotifier::Shared()
{
    // Allocated and never deleted, so the destructor never runs for the shared instance.
    static auto* notifier = new BufferingNotifier();
    return *notifier;
}

BufferingNotifier::~BufferingNotifier()
{
    stop();
}

void BufferingNotifier::post(std::shared_ptr<CachingFileReaderObserver> observer, bool buffering)
{
    enqueue({std::move(observer), buffering, nullptr});
}

void BufferingNotifier::release(std::shared_ptr<void> reference)
{
    if (reference)
        enqueue({nullptr, false, std::move(reference)});
}

void BufferingNotifier::enqueue(Notice notice)
{
    // An ended thread taken out here is joined only after the lock is released and the new thread
    // has been woken.
    std::thread finished;
    {
        std::lock_guard<RankedMutex> lock(m_mutex);
        if (!m_running) {
            // A thread that was stopped from its own thread may still be joinable here.
            finished = std::move(m_thread);
            m_stopping = false;
            m_running = true;
            m_thread = std::thread([this] { run(); });
        }
        m_notices.push_back(std::move(notice));
    }
    m_wake.notify_one();
    if (finished.joinable())
        finished.join();
}

void BufferingNotifier::stop()
{
    std::thread thread;
    std::deque<Notice> dropped;
    {
        std::lock_guard<RankedMutex> lock(m_mutex);
        m_stopping = true;
        dropped.swap(m_notices);
        if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
            thread = std::move(m_thread);
    }
    // Letting go of an observer may end a stream and its reader: outside the lock.
    dropped.clear();
    m_wake.notify_one();
    if (thread.joinable())
        thread.join();
}

void BufferingNotifier::run()
{
    Utils::SetThreadName("Buffering Queue Thread");
    std::unique_lock<RankedMutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_notices.empty(); });
        // Pending notices are not delivered once stopping; stop has already taken them.
        if (m_stopping)
            break;
        Notice notice = std::move(m_notices.front());
        m_notices.pop_front();
        lock.unlock();
        if (notice.observer)
            notice.observer->onBuffering(notice.buffering);
        // Drops the notice's references before relocking, so whatever their release does runs
        // outside m_mutex.
        notice = {};
        lock.lock();
    }
    // Cleared under the lock, so the next enqueue sees no running thread and starts one.
    m_running = false;
}
