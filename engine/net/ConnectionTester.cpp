#include "net/ConnectionTester.h"

#include "net/NetworkRequest.h"
#include "util/Logger.h"
#include "util/Utils.h"

#include <curl/curl.h>

#include <thread>

namespace {

const char* const kTranscodeStart = "/audio/:/transcode/universal/start";
const char* const kTranscodeDecision = "/audio/:/transcode/universal/decision";

// libcurl's progress callback, called often also while connecting: a probe whose test is decided
// (or whose owner has gone) stops its request instead of waiting out the timeouts.
int GiveUpOnceDecided(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* result = static_cast<const ConnectionTester::Result*>(data);
    return result->isDone() || result->isCancelled() ? 1 : 0;
}

} // namespace

ConnectionTester::ConnectionTester(const std::vector<std::shared_ptr<NetworkConnection>>& connections,
    const std::string& endpoint)
    : m_result(std::make_shared<Result>())
    , m_connections(connections)
    , m_path(endpoint)
{
    // A transcode session is probed through its decision endpoint, which starts nothing.
    if (Utils::StartsWith(endpoint, kTranscodeStart))
        m_path = kTranscodeDecision + endpoint.substr(std::char_traits<char>::length(kTranscodeStart));
}

ConnectionTester::~ConnectionTester()
{
    // Decided first, so that the probes return quietly at their next check.
    m_result->complete(nullptr);
    for (auto& probe : m_probes)
        probe.join();
}

void ConnectionTester::run()
{
    if (!m_probes.empty() || m_result->isDone())
        return;
    if (m_connections.empty()) {
        // Nothing to probe: the test is decided, failed, at once.
        Logger::Log(LogError, "Connection Tester: No connections to test for %s", m_path);
        m_result->complete(nullptr);
        return;
    }
    NetworkRequest::InitializeLibrary();
    for (const auto& connection : m_connections) {
        m_probes.emplace_back([result = m_result, connection, path = m_path] {
            if (connection->isRelay())
                TestAfterDelay(result, connection, path, kRelayDelayMs);
            else
                Test(result, connection, path);
        });
    }
}

void ConnectionTester::TestAfterDelay(const std::shared_ptr<Result>& result,
    const std::shared_ptr<NetworkConnection>& connection, const std::string& path, int delayMs)
{
    if (result->waitFor(std::chrono::milliseconds(delayMs)))
        return;
    Test(result, connection, path);
}

void ConnectionTester::Test(const std::shared_ptr<Result>& result, const std::shared_ptr<NetworkConnection>& connection,
    const std::string& path)
{
    Utils::SetThreadName("Connection Tester");
    const std::string url = Utils::StartsWith(path, "/") ? connection->url() + path : path;
    const std::string certPath = NetworkRequest::certPath();

    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (result->isDone())
            return;
        if (result->isCancelled())
            break;

        CURL* handle = curl_easy_init();
        if (!handle) {
            Logger::Log(LogError, "Connection Tester: Failure creating network handle.");
            result->complete(nullptr);
            return;
        }
        NetworkRequest::HandleLists lists;
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 15L);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1024L);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 15L);
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &GiveUpOnceDecided);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, result.get());
        if (!certPath.empty())
            curl_easy_setopt(handle, CURLOPT_CAINFO, certPath.c_str());
        NetworkRequest::AddDnsEntry(handle, connection, lists);

        const CURLcode code = curl_easy_perform(handle);
        if (code == CURLE_OK) {
            if (!result->isDone())
                Logger::Log(LogInfo, "Connection Tester: success for %s!", connection->url());
            result->complete(connection);
            curl_easy_cleanup(handle);
            continue;
        }

        if (code == CURLE_ABORTED_BY_CALLBACK) { // decided or cancelled: the loop's checks end it
            curl_easy_cleanup(handle);
            continue;
        }
        long httpCode = 0;
        if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &httpCode) == CURLE_OK)
            Logger::Log(LogWarning, "Connection Tester: Failure (%d, HTTP code %d) for %s", static_cast<int>(code),
                static_cast<int>(httpCode), connection->url());
        curl_easy_cleanup(handle);
        if (httpCode >= 400) {
            // The server answered and refused: no other address will do better.
            result->complete(nullptr);
            return;
        }
        // Sleep until the next attempt, but wake as soon as the test is decided or cancelled.
        result->waitFor(std::chrono::milliseconds(kRetryDelayMs));
    }

    if (!result->isDone()) {
        Logger::Log(LogError, "Connection Tester: Failure after too many attempts for %s", connection->url());
        result->complete(nullptr);
    }
}
