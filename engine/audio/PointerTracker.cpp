#include "audio/PointerTracker.h"

PointerTracker::PointerTracker()
{
    std::unique_lock<std::shared_mutex> lock(LiveLock());
    Live().insert(this);
}

PointerTracker::~PointerTracker()
{
    stopTracking();
}

void PointerTracker::stopTracking()
{
    std::unique_lock<std::shared_mutex> lock(LiveLock());
    if (!m_tracked)
        return;
    std::lock_guard<std::recursive_mutex> own(m_mutex);
    Live().erase(this);
    m_tracked = false;
}

bool PointerTracker::LockTracker(PointerTracker* tracker)
{
    std::shared_lock<std::shared_mutex> lock(LiveLock());
    if (!tracker || Live().count(tracker) == 0)
        return false;
    tracker->m_mutex.lock();
    return true;
}

bool PointerTracker::IsLive(const PointerTracker* tracker)
{
    std::shared_lock<std::shared_mutex> lock(LiveLock());
    return Live().count(tracker) != 0;
}

std::shared_mutex& PointerTracker::LiveLock()
{
    static auto* lock = new std::shared_mutex();
    return *lock;
}

std::set<const PointerTracker*>& PointerTracker::Live()
{
    static auto* live = new std::set<const PointerTracker*>();
    return *live;
}
