/*
 * Forwards each caching-reader notification to the target while holding one mutex. Because detach
 * clears the target under that same mutex, it returns only after any forward already in progress
 * has finished.
 */
#include "player/CachingObserverRelay.h"

CachingObserverRelay::CachingObserverRelay(CachingFileReaderObserver* target)
    : m_target(target)
{
}

void CachingObserverRelay::detach()
{
    std::lock_guard<RankedMutex> lock(m_mutex);
    // Notifications that arrive later find no target and are dropped.
    m_target = nullptr;
}

bool CachingObserverRelay::onBufferingEnabled()
{
    std::lock_guard<RankedMutex> lock(m_mutex);
    // Once detached, buffering is reported as enabled.
    return m_target ? m_target->onBufferingEnabled() : true;
}

void CachingObserverRelay::onBuffering(bool buffering)
{
    std::lock_guard<RankedMutex> lock(m_mutex);
    if (m_target)
        m_target->onBuffering(buffering);
}

void CachingObserverRelay::onCachingComplete(const std::string& name)
{
    std::lock_guard<RankedMutex> lock(m_mutex);
    if (m_target)
        m_target->onCachingComplete(name);
}

void CachingObserverRelay::onCachingErrored(const std::string& name)
{
    std::lock_guard<RankedMutex> lock(m_mutex);
    if (m_target)
        m_target->onCachingErrored(name);
}
