/*
 * Answers a request with a local file. start posts open onto the server loop. open claims the
 * answer, opens and checks the file, writes the head with the file size as Content-Length, and
 * passes the body to the session's writeFile, whose callback leads to onBodySent. The 404 path and
 * the claim-failure path end in finish, and onBodySent ends there too. finish runs onFinished at
 * most once through the atomic flag. The descriptor is closed only in the destructor, so it stays
 * open for as long as the connection's file write holds this streamer.
 */
#include "net/HttpFileStreamer.h"

#include "util/Logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

HttpFileStreamer::HttpFileStreamer(std::shared_ptr<AsyncHttpRequest> request, HttpHeaderList headers, std::string path,
    std::function<void()> onFinished)
    : m_request(std::move(request))
    , m_path(std::move(path))
    , m_headers(std::move(headers))
    , m_onFinished(std::move(onFinished))
{
}

HttpFileStreamer::~HttpFileStreamer()
{
    if (m_fd >= 0)
        ::close(m_fd);
    Logger::Log(LogDebug, "Http: Destroying file streamer.");
}

void HttpFileStreamer::start()
{
    auto self = shared_from_this();
    // If the loop no longer takes work, the streamer finishes at once without answering.
    if (!m_request->loop()->defer([self]() { self->open(); }))
        finish();
}

void HttpFileStreamer::open()
{
    auto session = m_request->session();
    // claimAnswer is false once something has already been written for this request.
    if (!session || session->closed() || !m_request->claimAnswer()) {
        // Already answered, or nobody is listening any more.
        finish();
        return;
    }
    m_session = session;

    m_fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info { };
    // A failed fstat, a directory or any other non-regular file is closed and treated as missing.
    if (m_fd >= 0 && (fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_fd < 0) {
        answerNotFound(session);
        return;
    }

    // The size is read once and promised as Content-Length; onBodySent checks against it later.
    m_totalSize = static_cast<uint64_t>(info.st_size);
    Logger::Log(LogDebug, "Http: Streaming file with %d bytes.", (int64_t)m_totalSize);
    HttpHeaderList headers = m_headers;
    // The header name is matched case-insensitively; a caller's own type is kept.
    if (std::none_of(headers.begin(), headers.end(),
            [](const auto& header) { return HttpResponseWriter::HeaderNameIs(header.first, "content-type"); }))
        headers.emplace_back("Content-Type", "application/octet-stream");
    session->beginResponse(AsyncHttpRequest::StatusText(200), headers, false, m_totalSize);
    // An empty file has no body to send, so the answer is finished right away.
    if (m_totalSize == 0) {
        onBodySent(true);
        return;
    }
    // The connection holds this streamer (and so the open file) until the body is out or has failed.
    auto self = shared_from_this();
    session->writeFile(m_fd, 0, m_totalSize, [self](bool ok) { self->onBodySent(ok); });
}

void HttpFileStreamer::answerNotFound(const std::shared_ptr<HttpSession>& session)
{
    static const std::string body = "<b>404 Not Found</b>";
    session->beginResponse("404 Not Found", {{"Content-Type", "text/html; charset=utf-8"}}, false, body.size());
    session->writeBody(body);
    session->finishResponse();
    finish();
}

void HttpFileStreamer::onBodySent(bool ok)
{
    if (m_finished)
        return;
    auto session = m_session.lock();
    if (ok) {
        Logger::Log(LogDebug, "Http: Done reading file data.");
        Logger::Log(LogDebug, "Http: Done streaming file.");
        if (session)
            session->finishResponse();
    } else {
        struct stat info { };
        // m_fd is still open here, so fstat shows whether the file shrank below the promised size
        // or the client simply left.
        if (fstat(m_fd, &info) == 0 && static_cast<uint64_t>(info.st_size) < m_totalSize) {
            // The file shrank under us: the promised length cannot be kept, so the client
            // sees the connection close short of it.
            Logger::Log(LogError, "Http: Error reading file data from %s", m_path);
        } else {
            Logger::Log(LogDebug, "Http: Aborting streaming file.");
        }
        // After a failed body the connection is closed, because the promised Content-Length was
        // not met.
        if (session)
            session->close();
    }
    finish();
}

void HttpFileStreamer::finish()
{
    if (m_finished.exchange(true))
        return;
    if (m_onFinished) {
        // The callback is moved into a local before it runs, so it stays alive while running even
        // if running it releases this streamer.
        auto onFinished = std::move(m_onFinished);
        m_onFinished = nullptr;
        onFinished();
    }
}
