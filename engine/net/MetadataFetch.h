#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct MediaSource;
class PlayerInfo;

// A small metadata request to a media server (the play queue), over whichever of the source's
// connections answers: the first, then one found by a connection test.
class MetadataFetch {
public:
    // Returns the body of the last attempt (empty on failure). A body that grows beyond maxBytes once
    // decompressed ends the transfer: empty, with tooLarge set.
    static std::string Get(const std::shared_ptr<PlayerInfo>& playerInfo, const MediaSource& source,
        const std::string& path, bool json, uint64_t maxBytes, bool& tooLarge);
};
