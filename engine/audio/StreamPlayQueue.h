#pragma once

#include "util/RankedMutex.h"

#include <memory>
#include <mutex>
#include <string>

class CachingFileReader;
class CachingFileReaderOwner;

// What a track stream needs from the play queue, which lives in the player layer above: the
// pre-cache download of its item to take over, and marks of which items are being fetched.
class StreamPlayQueue {
public:
    virtual ~StreamPlayQueue() = default;

    // Held while a track stream creates its reader, so a hand-over and a new pre-cache never cross.
    virtual RankedRecursiveMutex& queueMutex() = 0;

    // The in-progress pre-cache reader for this media uuid, now owned by `stream`; null when there
    // is none and the stream opens its own.
    virtual std::shared_ptr<CachingFileReader> attachToStream(const std::shared_ptr<CachingFileReaderOwner>& stream,
        const std::string& mediaUuid) = 0;

    // An item's track stream started (true) or stopped (false) fetching from the network.
    virtual void setItemActive(const std::string& identifier, bool active) = 0;
};
