#include "audio/PointerTracker.h"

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
    std::unique_lock<RankedSharedMutex> lock(LiveLock());
    if (!m_tracked)
        return;
    std::lock_guard<RankedRecursiveMutex> own(m_mutex);
    Live().erase(this);
    m_tracked = false;
}

bool PointerTracker::LockTracker(PointerTracker* tracker)
{
    std::shared_lock<RankedSharedMutex> lock(LiveLock());
    if (!tracker || Live().count(tracker) == 0)
        return false;
    tracker->m_mutex.lock();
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
