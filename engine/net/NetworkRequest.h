#pragma once

#include "model/NetworkConnection.h"
#include "util/RingBuffer.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class PlayerInfo;
struct MediaSource;

// One HTTP(S) transfer from a media server into a RingBuffer, stepped by its owner through
// process(). Each request has its own easy handle inside its own multi handle. A request is
// never restarted: callers create a new one for another offset, URL or connection.
class NetworkRequest {
public:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    // The lists an easy handle points into; libcurl does not copy them, so they must outlive
    // the handle's transfer. Freed by the destructor.
    struct HandleLists {
        curl_slist* headers = nullptr;
        curl_slist* resolve = nullptr;
        HandleLists() = default;
        HandleLists(const HandleLists&) = delete;
        HandleLists& operator=(const HandleLists&) = delete;
        ~HandleLists() { free(); }
        void free();
    };

    NetworkRequest(const std::shared_ptr<NetworkConnection>& connection, const std::string& url, uint64_t startOffset,
        uint64_t bufferSize, const Headers& headers = {}, bool growable = false, const std::string& method = "GET",
        const std::string& body = {});
    ~NetworkRequest();
    NetworkRequest(const NetworkRequest&) = delete;
    NetworkRequest& operator=(const NetworkRequest&) = delete;

    // Builds an easy handle with the engine's options (user agent, timeouts, CA file, range,
    // resolve entries of direct-connection host names). Null if the library cannot make one.
    static CURL* CreateHandle(const std::shared_ptr<NetworkConnection>& connection, const std::string& url,
        const std::string& method, const Headers& headers, HandleLists& lists, uint64_t startOffset,
        const std::string& body);
    // Makes the connection's host name resolve to its encoded address without DNS.
    static void AddDnsEntry(CURL* handle, const std::shared_ptr<NetworkConnection>& connection, HandleLists& lists);
    static std::string BuildUrl(const MediaSource& source, const std::shared_ptr<NetworkConnection>& connection,
        const std::string& path);
    // Global library initialisation, once per process.
    static void InitializeLibrary();

    // One step of the transfer, waiting at most about 100 ms; true while it runs.
    bool process();
    // Runs the transfer to its end and moves the whole response into body.
    bool fetchData(std::string& body);
    // A growable response stops at this many decompressed bytes (0: no limit); the transfer then
    // ends as failed and bodyTooLarge() answers true.
    void setBodyLimit(uint64_t bytes) { m_bodyLimit = bytes; }
    bool bodyTooLarge() const { return m_bodyTooLarge; }

    bool redirected() const { return m_status >= 300 && m_status <= 399; }
    std::string redirectUrl() const;
    double transferSpeed() const;

    const std::shared_ptr<RingBuffer>& response() const { return m_response; }
    int status() const { return m_status; }
    uint64_t contentLength() const { return m_contentLength; }
    bool noLength() const { return m_noLength; }
    uint64_t startOffset() const { return m_startOffset; }
    const std::string& url() const { return m_url; }
    void setMaxReceiveSpeed(int bytesPerSecond) { m_maxReceiveSpeed = bytesPerSecond; }

    // CA bundle for TLS (empty: the library's default). Set by the script thread and read by
    // transfer threads, hence behind a lock.
    static void setCertPath(const std::string& path);
    static std::string certPath();
    static std::atomic<bool> initialized;
    // The network the player last reported (a NetworkType value).
    static std::atomic<int> networkType;

private:
    void create(const std::shared_ptr<NetworkConnection>& connection, const Headers& headers);
    static size_t HandleCurlData(char* data, size_t size, size_t count, void* context);
    static size_t HandleCurlHeader(char* data, size_t size, size_t count, void* context);
    size_t onData(const char* data, size_t length);
    void onHeader();

    std::string m_url;
    std::string m_method;
    std::string m_body;
    uint64_t m_startOffset = 0;
    CURLM* m_multi = nullptr;
    CURL* m_easy = nullptr;
    HandleLists m_lists;
    std::shared_ptr<RingBuffer> m_response;
    bool m_growable = false;
    int m_status = 0;
    uint64_t m_contentLength = 0;
    bool m_noLength = false;
    int64_t m_bytesToDiscard = -1;
    bool m_verbose = true;
    int m_maxReceiveSpeed = 0;
    int m_idlePasses = 0;
    bool m_paused = false;
    bool m_seekIgnored = false;
    uint64_t m_bodyLimit = 0;
    uint64_t m_bodyBytes = 0;
    bool m_bodyTooLarge = false;
};
