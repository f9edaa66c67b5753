/*
 * Fetches a small metadata answer into memory. It builds the query from the path, the player's
 * arguments and the source's token, then tries the first connection. Only when that fails for a
 * reason other than size, and the source has another connection, does it run a connection test and
 * try once more on the connection the test picks.
 */
#include "net/MetadataFetch.h"

#include "model/MediaSource.h"
#include "model/PlayerInfo.h"
#include "net/ConnectionTester.h"
#include "net/NetworkRequest.h"
#include "util/Logger.h"
#include "util/Utils.h"

#include <map>

std::string MetadataFetch::Get(const std::shared_ptr<PlayerInfo>& playerInfo, const MediaSource& source,
    const std::string& path, bool json, uint64_t maxBytes, bool& tooLarge)
{
    // Cleared first so every early return leaves it false.
    tooLarge = false;
    if (source.connections.empty())
        return {};

    NetworkRequest::Headers headers;
    if (json)
        headers.emplace_back("Accept", "application/json");
    std::map<std::string, std::string> args;
    if (playerInfo)
        playerInfo->setHeaders(args);
    if (!source.token.empty())
        args["X-Vorn-Token"] = source.token;
    // The player's values and the token travel as query arguments, not headers; Accept is the only
    // header.
    const std::string query = Utils::AddArgsToUrl(path, args);

    std::string url = NetworkRequest::BuildUrl(source, source.connections.front(), query);
    std::string body;
    NetworkRequest first(source.connections.front(), url, 0, 65536, headers, true);
    first.setBodyLimit(maxBytes);
    const bool ok = first.fetchData(body);
    // Another connection would bring the same oversized answer.
    tooLarge = first.bodyTooLarge();
    if (ok || tooLarge || source.connections.size() < 2)
        return body;

    // Reached only after a failure on the first connection. If the test finds no connection, the
    // first attempt's body is returned as it is.
    auto tester = std::make_shared<ConnectionTester>(source.connections, query);
    tester->run();
    const auto connection = tester->result()->wait();
    if (connection) {
        url = NetworkRequest::BuildUrl(source, connection, query);
        body.clear();
        NetworkRequest retry(connection, url, 0, 65536, headers, true);
        retry.setBodyLimit(maxBytes);
        const bool retried = retry.fetchData(body);
        tooLarge = retry.bodyTooLarge();
        if (!retried && !tooLarge)
            Logger::Log(LogError, "Network: Failed request for %s after connection test (%d connections), giving up.",
                url, static_cast<int>(source.connections.size()));
    }
    return body;
}
