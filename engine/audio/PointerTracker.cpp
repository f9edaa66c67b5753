#include "audio/PointerTracker.h"

#include <thread>

PointerTracker::PointerTracker()
{
    std::unique_lock<RankedSharedMutex> lock(LiveLock());
    Live().insert(this);
}

PointerTracker::~PointerTracker()
{
    stopTracking();
}

void PointerTracker::stopTracking()
{
    {
        std::unique_lock<RankedSharedMutex> lock(LiveLock());
        if (!m_tracked)
            return;
        Live().erase(this);
        m_tracked = false;
    }
    // No callback finds this object any more. Those that did either run (holding the tracker) or are
    // about to lock it (counted): wait for both, without the set's lock, which a callback nested in a
    // running one takes.
    for (;;) {
        {
            std::lock_guard<RankedRecursiveMutex> own(m_mutex);
            if (m_arriving == 0)
                return;
        }
        std::this_thread::yield();
    }
}

bool PointerTracker::LockTracker(PointerTracker* tracker)
{
    {
        std::shared_lock<RankedSharedMutex> lock(LiveLock());
        if (!tracker || Live().count(tracker) == 0)
            return false;
        // Counted while still listed: stopTracking waits for the count, so the object stays.
        ++tracker->m_arriving;
    }
    // Not under the set's lock: a destruction holding it while it waits for this tracker would
    // deadlock with a callback that holds the tracker and, nested, looks another one up.
    tracker->m_mutex.lock();
    --tracker->m_arriving;
    return true;
}

bool PointerTracker::IsLive(const PointerTracker* tracker)
{
    std::shared_lock<RankedSharedMutex> lock(LiveLock());
    return Live().count(tracker) != 0;
}

RankedSharedMutex& PointerTracker::LiveLock()
{
    static auto* lock = new RankedSharedMutex(LockRank::PointerTrackerLive, "pointerTracker.live");
    return *lock;
}

std::set<const PointerTracker*>& PointerTracker::Live()
{
    static auto* live = new std::set<const PointerTracker*>();
    return *live;
}
