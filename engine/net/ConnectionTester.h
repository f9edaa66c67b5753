#pragma once

#include "model/NetworkConnection.h"
#include "net/AsyncResult.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

// Probes all addresses of a media server at once, one thread each, and reports the first that
// answers a HEAD request of the endpoint. Relays are probed only when nothing else has decided
// within two seconds. The tester owns its probe threads: destroying it decides the result (empty, if
// nothing was found), ends the probes' requests and joins them.
class ConnectionTester {
public:
    using Result = AsyncResult<std::shared_ptr<NetworkConnection>>;

    static constexpr int kAttempts = 10;
    static constexpr int kRelayDelayMs = 2000;
    static constexpr int kRetryDelayMs = 5000;

    ConnectionTester(const std::vector<std::shared_ptr<NetworkConnection>>& connections, const std::string& endpoint);
    ~ConnectionTester();
    ConnectionTester(const ConnectionTester&) = delete;
    ConnectionTester& operator=(const ConnectionTester&) = delete;

    // Starts one probe thread per connection and returns at once. Once only.
    void run();

    bool finished() const { return m_result->isDone(); }
    // The connection found; empty while undecided or when every probe failed.
    std::shared_ptr<NetworkConnection> bestConnection() const { return m_result->value(); }
    // Asks the probes to give up at their next attempt.
    void stop() { m_result->cancel(); }
    const std::shared_ptr<Result>& result() const { return m_result; }
    const std::string& path() const { return m_path; }

private:
    static void Test(const std::shared_ptr<Result>& result, const std::shared_ptr<NetworkConnection>& connection,
        const std::string& path);
    static void TestAfterDelay(const std::shared_ptr<Result>& result,
        const std::shared_ptr<NetworkConnection>& connection, const std::string& path, int delayMs);

    std::shared_ptr<Result> m_result;
    std::vector<std::shared_ptr<NetworkConnection>> m_connections;
    std::string m_path;
    std::vector<std::thread> m_probes;
};
