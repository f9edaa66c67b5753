#pragma once

#include "model/NetworkConnection.h"
#include "model/NetworkType.h"

#include <memory>
#include <string>
#include <vector>

// One media server or provider that items come from.
struct MediaSource {
    std::string source; // "scheme://server/.../provider", also the key of content identifiers
    std::string token; // access token sent with server requests
    std::string sourceVersion; // empty: not a server that transcodes or wants client headers
    std::vector<std::shared_ptr<NetworkConnection>> connections; // in the order given

    MediaSource() = default;
    MediaSource(std::string source, std::string token, std::string sourceVersion,
        std::vector<std::shared_ptr<NetworkConnection>> connections)
        : source(std::move(source))
        , token(std::move(token))
        , sourceVersion(std::move(sourceVersion))
        , connections(std::move(connections))
    {
    }

    // Podcast episodes are never kept as partial copies in the disk cache.
    bool isPodcastProvider() const { return source.find("tv.vorn.provider.podcasts") != std::string::npos; }
    // Reached over the local network: the first connection is local, and the device is not on cellular,
    // which takes the remote bitrate limits whatever the connection.
    bool isLocal(int networkType) const
    {
        return networkType != NetworkTypeCellular && !connections.empty() && connections.front()
            && connections.front()->isLocal();
    }
};
