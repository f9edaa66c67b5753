#pragma once

#include "net/AsyncHttpRequest.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Answers a request with the content of a local file. The connection sends it straight
// from the file (sendfile), a bounded piece per turn of the loop and only as fast as the
// client takes it, so no file data is held in memory however slowly the client reads.
class HttpFileStreamer : public std::enable_shared_from_this<HttpFileStreamer> {
public:
    // onFinished runs once on the server loop when the answer is done or abandoned.
    HttpFileStreamer(std::shared_ptr<AsyncHttpRequest> request, HttpHeaderList headers, std::string path,
        std::function<void()> onFinished);
    ~HttpFileStreamer();

    // Opens the file and starts answering, from the server loop.
    void start();

private:
    void open();
    void answerNotFound(const std::shared_ptr<HttpSession>& session);
    void onBodySent(bool ok);
    void finish();

    std::shared_ptr<AsyncHttpRequest> m_request;
    std::weak_ptr<HttpSession> m_session;
    std::string m_path;
    HttpHeaderList m_headers;
    uint64_t m_totalSize = 0;
    int m_fd = -1;
    std::function<void()> m_onFinished;
    std::atomic<bool> m_finished {false};
};
