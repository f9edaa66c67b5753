#pragma once

#include <string>

// What a caching reader tells the one interested in its progress (the track stream, or the play
// queue for a pre-cache download). Buffering changes arrive on the process-wide notification
// thread; completion and errors on the reader's own buffering thread.
class CachingFileReaderObserver {
public:
    virtual ~CachingFileReaderObserver() = default;
    virtual bool onBufferingEnabled() { return true; }
    virtual void onBuffering(bool /*buffering*/) { }
    // The whole part is in the disk cache, or the reader will never cache it but has buffered.
    virtual void onCachingComplete(const std::string& name) = 0;
    // The network failed for good.
    virtual void onCachingErrored(const std::string& /*name*/) { }
};
