#pragma once

#include "cache/CachingFileReaderObserver.h"
#include "util/RankedMutex.h"

#include <mutex>
#include <string>

// Passes a reader's notifications on to a target until the target detaches. The play queue gives
// this to its pre-cache readers instead of itself, so a reader never keeps the queue alive and the
// queue's destruction can never begin on a reader's thread.
class CachingObserverRelay : public CachingFileReaderObserver {
public:
    explicit CachingObserverRelay(CachingFileReaderObserver* target);

    // After this returns no notification reaches the target any more.
    void detach();

    bool onBufferingEnabled() override;
    void onBuffering(bool buffering) override;
    void onCachingComplete(const std::string& name) override;
    void onCachingErrored(const std::string& name) override;

private:
    // held while a notification is passed on, so detach waits for it
    RankedMutex m_mutex {LockRank::ObserverRelay, "relay.observer"};
    CachingFileReaderObserver* m_target;
};
