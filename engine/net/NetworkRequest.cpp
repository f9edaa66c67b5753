/*
 * Wraps one libcurl transfer per NetworkRequest. The constructor builds an easy handle with the
 * engine's options and adds it to the request's own multi handle; each process() call performs a
 * little of the transfer and waits briefly for the socket. The header callback records the status
 * code and the size counted from the start offset. The data callback pauses, discards, limits or
 * grows the RingBuffer as the request's mode needs. fetchData() repeats process() until the end
 * and copies the buffer out, while the CA path and the one-time library setup are process-wide.
 */
#include "net/NetworkRequest.h"

#include "model/MediaSource.h"
#include "model/PlayerInfo.h"
#include "util/Logger.h"
#include "util/RankedMutex.h"
#include "util/Utils.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

namespace {

// process() does not step a fixed-size request while its buffer has this many bytes or fewer free,
// leaving the consumer to read first.
constexpr uint64_t kPauseThreshold = 16384;
// libcurl's preferred receive buffer size in bytes, set through CURLOPT_BUFFERSIZE.
constexpr long kReceiveBufferSize = 32768;
// Upper bound of each curl_multi_poll wait, and the length of the extra sleep after repeated idle
// polls.
constexpr int kWaitMs = 100;

RankedMutex g_certPathLock {LockRank::NetworkCertPath, "networkRequest.certPath"};
std::string g_certPath;
// Makes curl_global_init run once even when several threads create their first request at the same
// time.
std::once_flag g_libraryOnce;

// The numeric text form of an address ("::0001" becomes "::1"), or empty if it is not numeric.
std::string NormalizeAddress(const std::string& address)
{
    // AI_NUMERICHOST makes getaddrinfo fail on a host name instead of resolving it, so only
    // literal IPv4 or IPv6 text gets through.
    addrinfo hints {};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_family = AF_UNSPEC;
    addrinfo* info = nullptr;
    if (getaddrinfo(address.c_str(), nullptr, &hints, &info) != 0 || !info)
        return {};
    char text[NI_MAXHOST] = {};
    // Turning the parsed address back into text gives its canonical numeric form, which the
    // resolve entry then uses.
    const int rc = getnameinfo(info->ai_addr, info->ai_addrlen, text, sizeof(text), nullptr, 0, NI_NUMERICHOST);
    freeaddrinfo(info);
    return rc == 0 ? std::string(text) : std::string();
}

} // namespace

std::atomic<bool> NetworkRequest::initialized {false};
std::atomic<int> NetworkRequest::networkType {-1};

void NetworkRequest::HandleLists::free()
{
    curl_slist_free_all(headers);
    curl_slist_free_all(resolve);
    // Nulling the pointers after freeing lets create() and the destructor call free() again
    // without a double free; curl_slist_free_all ignores null.
    headers = nullptr;
    resolve = nullptr;
}

void NetworkRequest::setCertPath(const std::string& path)
{
    std::lock_guard<RankedMutex> lock(g_certPathLock);
    g_certPath = path;
}

std::string NetworkRequest::certPath()
{
    std::lock_guard<RankedMutex> lock(g_certPathLock);
    return g_certPath;
}

void NetworkRequest::InitializeLibrary()
{
    std::call_once(g_libraryOnce, [] {
        curl_global_init(CURL_GLOBAL_ALL);
        initialized = true;
    });
}

NetworkRequest::NetworkRequest(const std::shared_ptr<NetworkConnection>& connection, const std::string& url,
    uint64_t startOffset, uint64_t bufferSize, const Headers& headers, bool growable, const std::string& method,
    const std::string& body)
    : m_url(url)
    , m_method(method)
    , m_body(body)
    , m_startOffset(startOffset)
    , m_response(std::make_shared<RingBuffer>(bufferSize, 0))
    , m_growable(growable)
{
    if (!initialized)
        InitializeLibrary();
    // If the multi handle cannot be made, the easy handle is still built but never added, and
    // process() then returns false at once.
    m_multi = curl_multi_init();
    create(connection, headers);
}

NetworkRequest::~NetworkRequest()
{
    // The easy handle leaves the multi handle before it is cleaned up, and the multi handle is
    // cleaned up last.
    if (m_easy) {
        if (m_multi)
            curl_multi_remove_handle(m_multi, m_easy);
        curl_easy_cleanup(m_easy);
    }
    if (m_multi)
        curl_multi_cleanup(m_multi);
}

void NetworkRequest::create(const std::shared_ptr<NetworkConnection>& connection, const Headers& headers)
{
    m_response->clear(m_startOffset);
    // Any earlier easy handle is detached and freed before its lists, since it points into them.
    if (m_easy) {
        curl_multi_remove_handle(m_multi, m_easy);
        curl_easy_cleanup(m_easy);
        m_easy = nullptr;
    }
    m_lists.free();
    m_easy = CreateHandle(connection, m_url, m_method, headers, m_lists, m_startOffset, m_body);
    if (!m_easy)
        return;
    curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &NetworkRequest::HandleCurlData);
    // The callbacks get this as their context, so a request must not move while its handle exists.
    curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &NetworkRequest::HandleCurlHeader);
    curl_easy_setopt(m_easy, CURLOPT_HEADERDATA, this);
    if (m_multi)
        curl_multi_add_handle(m_multi, m_easy);
}

CURL* NetworkRequest::CreateHandle(const std::shared_ptr<NetworkConnection>& connection, const std::string& url,
    const std::string& method, const Headers& headers, HandleLists& lists, uint64_t startOffset,
    const std::string& body)
{
    InitializeLibrary();
    CURL* handle = curl_easy_init();
    if (!handle)
        return nullptr;

    // COPYPOSTFIELDS makes libcurl keep its own copy of the body. An empty POST still gets a zero
    // size and an empty field string, so libcurl sends no body instead of reading one through its
    // read callback.
    if (method == "POST") {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        if (!body.empty()) {
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, body.data());
        } else {
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, 0L);
            curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, "");
        }
    } else if (method != "GET") {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // NOSIGNAL keeps libcurl from using signals for its timeouts, which matters when transfers run
    // on several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "TOLVAR/2.1");
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    // The transfer fails if it stays under 1024 bytes per second for 30 seconds; connecting gets
    // 20 seconds.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1024L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 30L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 20L);
    // A status of 400 or above ends the transfer with CURLE_HTTP_RETURNED_ERROR, which process()
    // turns back into the HTTP code in m_status.
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    // An empty string offers every encoding libcurl supports and has it decompress, so the data
    // callback sees decoded bytes.
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    const std::string ca = certPath();
    if (!ca.empty())
        curl_easy_setopt(handle, CURLOPT_CAINFO, ca.c_str());
    AddDnsEntry(handle, connection, lists);

    // An open range such as "5000-" asks for everything from the offset; the extra header goes
    // only with ranged requests.
    if (startOffset != 0) {
        const std::string range = std::to_string(startOffset) + "-";
        curl_easy_setopt(handle, CURLOPT_RANGE, range.c_str());
        lists.headers = curl_slist_append(lists.headers, "X-Vorn-Indeterminate-Ranges: 1");
    }
    for (const auto& header : headers)
        lists.headers = curl_slist_append(lists.headers, (header.first + ": " + header.second).c_str());
    if (lists.headers)
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, lists.headers);
    return handle;
}

void NetworkRequest::AddDnsEntry(CURL* handle, const std::shared_ptr<NetworkConnection>& connection, HandleLists& lists)
{
    // Without a host name, an address and a positive port nothing is added, and name resolution
    // stays normal.
    if (!connection || connection->host().empty() || connection->address().empty() || connection->port() <= 0)
        return;
    const std::string address = NormalizeAddress(connection->address());
    if (address.empty())
        return;
    // A colon marks IPv6, which the resolve entry needs in brackets: host "srv.lan", port 32400
    // and address "::0001" give "srv.lan:32400:[::1]".
    const bool ipv6 = address.find(':') != std::string::npos;
    const std::string entry =
        connection->host() + ":" + std::to_string(connection->port()) + ":" + (ipv6 ? "[" + address + "]" : address);
    lists.resolve = curl_slist_append(lists.resolve, entry.c_str());
    curl_easy_setopt(handle, CURLOPT_RESOLVE, lists.resolve);
}

std::string NetworkRequest::BuildUrl(const MediaSource& /*source*/,
    const std::shared_ptr<NetworkConnection>& connection, const std::string& path)
{
    return (connection ? connection->url() : std::string()) + path;
}

bool NetworkRequest::process()
{
    if (!m_easy || !m_multi)
        return false;
    // A fixed-size request whose buffer is nearly full is left alone until the reader frees space,
    // yet it still reports itself as running.
    if (!m_growable && m_response->freeSize() <= kPauseThreshold)
        return true;

    // Reapplied on each step so a later setMaxReceiveSpeed takes effect; a negative value is
    // clamped to 0, which libcurl reads as no cap.
    curl_easy_setopt(m_easy, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(std::max(0, m_maxReceiveSpeed)));
    // onData paused the transfer when the buffer lacked room. Having passed the threshold check,
    // process() resumes it, and libcurl offers the held data again.
    if (m_paused) {
        m_paused = false;
        curl_easy_pause(m_easy, CURLPAUSE_CONT);
    }
    int running = 0;
    const CURLMcode rc = curl_multi_perform(m_multi, &running);
    if (rc != CURLM_OK) {
        Logger::Log(LogError, "Cache: Error doing multi perform (%d)", static_cast<int>(rc));
        // -100 marks a multi-handle failure, kept apart from HTTP codes and from the negated
        // libcurl codes below.
        m_status = -100;
        return false;
    }

    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &queued)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        const CURLcode result = message->data.result;
        // An HTTP error stores the response code, and any other libcurl failure stores its code
        // negated (a timeout, 28, becomes -28). A clean end keeps the code onHeader stored.
        if (result == CURLE_HTTP_RETURNED_ERROR) {
            long code = 0;
            curl_easy_getinfo(message->easy_handle, CURLINFO_RESPONSE_CODE, &code);
            m_status = static_cast<int>(code);
        } else if (result != CURLE_OK) {
            m_status = -static_cast<int>(result);
        }
    }

    if (running == 0)
        return false;

    int ready = 0;
    // From the second idle poll in a row onward, each idle pass also sleeps 100 ms, so a stalled
    // transfer costs little CPU; any activity resets the count.
    curl_multi_poll(m_multi, nullptr, 0, kWaitMs, &ready);
    if (ready == 0) {
        if (++m_idlePasses >= 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(kWaitMs));
    } else {
        m_idlePasses = 0;
    }
    return true;
}

bool NetworkRequest::fetchData(std::string& body)
{
    while (process()) { }
    // An answer cut at the limit is never handed out, not even in part.
    if (m_bodyTooLarge) {
        body.clear();
        return false;
    }
    const uint64_t size = m_response->dataSize();
    body.resize(size);
    if (size > 0)
        m_response->read(&body[0], size);
    // Only a 2xx status succeeds. A status of 0 (no header seen) or a negative code fails, though
    // whatever arrived is still returned in body.
    if (m_status >= 200 && m_status <= 299)
        return true;
    Logger::Log(LogError, "Network: Failed request for %s with response code %d and %d bytes.", m_url, m_status,
        static_cast<int>(body.size()));
    return false;
}

std::string NetworkRequest::redirectUrl() const
{
    char* target = nullptr;
    // Redirects are not followed here, so libcurl reports the Location target through this query;
    // its text belongs to libcurl and is copied into the result.
    if (m_easy && curl_easy_getinfo(m_easy, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target)
        return target;
    return {};
}

double NetworkRequest::transferSpeed() const
{
    curl_off_t speed = 0;
    if (m_easy)
        curl_easy_getinfo(m_easy, CURLINFO_SPEED_DOWNLOAD_T, &speed);
    return static_cast<double>(speed);
}

size_t NetworkRequest::HandleCurlHeader(char* /*data*/, size_t size, size_t count, void* context)
{
    static_cast<NetworkRequest*>(context)->onHeader();
    // Returning the full size accepts the line; the values come from curl_easy_getinfo, not from
    // the line's text.
    return size * count;
}

void NetworkRequest::onHeader()
{
    long code = 0;
    // The code is taken once, from the first header line for which libcurl knows it.
    if (m_status == 0 && curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code != 0) {
        if (m_verbose)
            Logger::Log(LogInfo, "Cache: HTTP response code was %d.", static_cast<int>(code));
        m_status = static_cast<int>(code);
        // A server that answers a range request with the whole file sends it from byte 0.
        m_seekIgnored = m_startOffset > 0 && code == 200;
    }
    curl_off_t length = -1;
    // This runs for every header line, so the length comes from the first line after which libcurl
    // knows it, and never from a redirect answer; -1 means unknown.
    if (!redirected() && m_contentLength == 0
        && curl_easy_getinfo(m_easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length != -1) {
        uint64_t fromStart = static_cast<uint64_t>(length);
        // With a whole-file answer the offset is subtracted, so contentLength always counts from
        // startOffset. For example, offset 1000 and a 200 of 5000 bytes give 4000; a length at or
        // below the offset is not stored.
        if (m_seekIgnored)
            fromStart = fromStart > m_startOffset ? fromStart - m_startOffset : 0;
        if (fromStart > 0) {
            if (m_verbose)
                Logger::Log(LogInfo, "Cache: HTTP response total size was %d.", static_cast<int64_t>(fromStart));
            m_contentLength = fromStart;
        }
    }
}

size_t NetworkRequest::HandleCurlData(char* data, size_t size, size_t count, void* context)
{
    return static_cast<NetworkRequest*>(context)->onData(data, size * count);
}

size_t NetworkRequest::onData(const char* data, size_t length)
{
    // Returning the pause code makes libcurl keep this data and offer it again once process()
    // resumes the transfer.
    if (!m_growable && m_response->freeSize() < length) {
        m_paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }

    if (m_contentLength == 0 && !m_noLength) {
        Logger::Log(LogInfo, "Cache: HTTP response did not have a size.");
        m_noLength = true;
    }
    // When the server may not have seeked (no length, or a 200 to a range) and did not answer 206,
    // the first startOffset bytes are skipped; the -1 test makes this setup happen once per
    // request.
    if ((m_noLength || m_seekIgnored) && m_status != 206 && m_startOffset > 0 && m_bytesToDiscard < 0) {
        Logger::Log(LogInfo,
            "Cache: We're gonna have to toss %zu bytes, because this server can walk but it can't seek.",
            m_startOffset);
        m_bytesToDiscard = static_cast<int64_t>(m_startOffset);
    }

    size_t dropped = 0;
    // With offset 1000 and a first piece of 16384 bytes, 1000 are dropped, 15384 are kept and
    // nothing is left to discard.
    if (m_bytesToDiscard > 0) {
        dropped = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(m_bytesToDiscard), length));
        m_bytesToDiscard -= static_cast<int64_t>(dropped);
    }
    const size_t rest = length - dropped;

    // The library hands over decompressed bytes: a small compressed answer cannot grow past the limit.
    m_bodyBytes += rest;
    // Only kept bytes count toward the limit. Returning 0 makes libcurl fail the transfer with a
    // write error.
    if (m_bodyLimit > 0 && m_bodyBytes > m_bodyLimit) {
        m_bodyTooLarge = true;
        return 0; // ends the transfer
    }
    if (m_growable && m_response->freeSize() < rest) {
        // The new capacity is at least double the old one. With a limit it is clamped to the
        // limit, but never below what must be held. For example, capacity 65536 holding 60000,
        // with 16384 arriving and a limit of 100000, gives 100000.
        uint64_t capacity = std::max<uint64_t>(rest + m_response->freeSize(), 2 * m_response->capacity());
        if (m_bodyLimit > 0)
            capacity = std::max<uint64_t>(std::min(capacity, m_bodyLimit), m_response->dataSize() + rest);
        m_response->resize(capacity);
        Logger::Log(LogDebug, "Cache: Resizing data buffer, now %d bytes (%d free).",
            static_cast<int64_t>(m_response->capacity()), static_cast<int64_t>(m_response->freeSize()));
    }

    // If room is still short, only part is written, and returning less than length makes libcurl
    // end the transfer with a write error.
    const size_t written = static_cast<size_t>(std::min<uint64_t>(m_response->freeSize(), rest));
    if (written > 0)
        m_response->write(data + dropped, written);
    if (dropped > 0)
        Logger::Log(LogInfo, "Cache: Discarded %zu bytes, %zu left to discard, returning %zu of requested %zu.",
            dropped, static_cast<uint64_t>(std::max<int64_t>(m_bytesToDiscard, 0)), written + dropped, length);
    // Discarded bytes count as consumed.
    return written + dropped;
}
