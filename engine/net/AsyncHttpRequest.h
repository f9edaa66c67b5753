#pragma once

#include "net/HttpServerLoop.h"
#include "net/HttpSession.h"
#include "util/RankedMutex.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// One request of the local HTTP server waiting for the script's answer. The answer
// calls may come from any thread; the writing itself is deferred to the server loop.
class AsyncHttpRequest : public std::enable_shared_from_this<AsyncHttpRequest> {
public:
    AsyncHttpRequest(uint64_t id, const HttpIncomingRequest& request, const std::shared_ptr<HttpSession>& session,
        std::shared_ptr<HttpServerLoop> loop);

    uint64_t id() const { return m_id; }
    const std::string& method() const { return m_method; }
    const std::string& path() const { return m_path; }
    const std::string& query() const { return m_query; }
    const std::string& remoteAddress() const { return m_remoteAddress; }
    const HttpHeaderList& headers() const { return m_headers; }

    // "%u.%u.%u.%u" for IPv4 and IPv4-mapped addresses, eight full hex groups otherwise.
    static std::string FormatRemoteAddress(const std::vector<uint8_t>& bytes);
    static std::string StatusText(int status);

    void complete(int status, HttpHeaderList headers, std::string body, bool keepOpen);
    // Empty data ends the answer. False when the client has gone away.
    bool sendData(std::string data);

    bool aborted() const;
    // The client went away; runs the abort observer once (on the server thread).
    void markAborted();
    // Runs observer at once if the client has gone already.
    void setAbortObserver(std::function<void()> observer);

    // For answers that write through the connection themselves (file streaming).
    const std::shared_ptr<HttpServerLoop>& loop() const { return m_loop; }
    std::shared_ptr<HttpSession> session() const { return m_session.lock(); }
    // On the loop: true if nothing has been written yet; the caller then owns the answer.
    bool claimAnswer();

private:
    // Runs write on the loop with the request mutex held, if the client is still there.
    bool deferWrite(std::function<void(HttpSession&)> write);
    void endAnswer(HttpSession& session);
    // On the loop, under the request mutex: the connection if it may still be written to.
    std::shared_ptr<HttpSession> writableSession();

    const uint64_t m_id;
    std::string m_method;
    std::string m_path;
    std::string m_query;
    std::string m_remoteAddress;
    HttpHeaderList m_headers;
    std::weak_ptr<HttpSession> m_session;
    std::shared_ptr<HttpServerLoop> m_loop;

    mutable RankedRecursiveMutex m_mutex {LockRank::HttpRequest, "http.request"};
    bool m_aborted = false;
    bool m_headersWritten = false;
    bool m_ended = false;
    std::function<void()> m_abortObserver;
};
