/*
 * Wraps one incoming HTTP request: the constructor copies method, path, query, headers and peer
 * address out of the parser, and the answer is written later from any thread. complete and
 * sendData only queue writes, and deferWrite runs them on the server loop under the request mutex.
 * writableSession drops them once the answer has ended, the client has aborted or the session is
 * closed. m_headersWritten and m_ended make the status and the end go out once, claimAnswer takes
 * the answer without writing, and markAborted runs the abort observer.
 */
#include "net/AsyncHttpRequest.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

std::string ToLower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

AsyncHttpRequest::AsyncHttpRequest(uint64_t id, const HttpIncomingRequest& request,
    const std::shared_ptr<HttpSession>& session, std::shared_ptr<HttpServerLoop> loop)
    : m_id(id)
    , m_method(ToLower(std::string(request.method_string())))
    , m_session(session)
    , m_loop(std::move(loop))
{
    std::string target(request.target());
    auto question = target.find('?');
    // substr with npos keeps the whole target as the path, and the query stays empty.
    m_path = target.substr(0, question);
    if (question != std::string::npos)
        m_query = target.substr(question + 1);
    for (const auto& field : request)
        m_headers.emplace_back(ToLower(std::string(field.name_string())), std::string(field.value()));
    if (session)
        m_remoteAddress = FormatRemoteAddress(session->remoteAddress());
}

std::string AsyncHttpRequest::FormatRemoteAddress(const std::vector<uint8_t>& bytes)
{
    char text[64];
    if (bytes.size() == 4) {
        std::snprintf(text, sizeof(text), "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
        return text;
    }
    if (bytes.size() != 16)
        return "";
    // An IPv4-mapped address (::ffff:a.b.c.d) is shown in dotted form.
    bool mapped = std::all_of(bytes.begin(), bytes.begin() + 10, [](uint8_t b) { return b == 0; }) && bytes[10] == 0xff
        && bytes[11] == 0xff;
    if (mapped) {
        std::snprintf(text, sizeof(text), "%u.%u.%u.%u", bytes[12], bytes[13], bytes[14], bytes[15]);
        return text;
    }
    std::string result;
    // Eight groups of four hex digits with no zero compression, such as "2001:0db8:0000:…";
    // lengths other than 4 and 16 already returned "".
    for (int group = 0; group < 8; ++group) {
        std::snprintf(text, sizeof(text), "%s%02x%02x", group ? ":" : "", bytes[group * 2], bytes[group * 2 + 1]);
        result += text;
    }
    return result;
}

std::string AsyncHttpRequest::StatusText(int status)
{
    if (status == 200)
        return "200 OK";
    char text[32];
    // Any other status reads like "404 NOT OK".
    std::snprintf(text, sizeof(text), "%d NOT OK", status);
    return text;
}

void AsyncHttpRequest::complete(int status, HttpHeaderList headers, std::string body, bool keepOpen)
{
    deferWrite([this, statusText = StatusText(status), headers = std::move(headers), body = std::move(body), keepOpen](
                   HttpSession& session) {
        if (!m_headersWritten) {
            m_headersWritten = true;
            // The first call sends the status. With keepOpen the body becomes the first chunk of a
            // chunked answer; otherwise it is sent whole with its length.
            session.beginResponse(statusText, headers, keepOpen, body.size());
            if (!keepOpen) {
                session.writeBody(body);
                endAnswer(session);
                return;
            }
        }
        session.writeChunk(body);
        // A later call with keepOpen false closes the chunk stream and ends the answer.
        if (!keepOpen) {
            session.endChunked();
            endAnswer(session);
        }
    });
}

bool AsyncHttpRequest::sendData(std::string data)
{
    // Checked up front so an aborted request reports false at once; the queued write checks again
    // when it runs.
    if (aborted())
        return false;
    return deferWrite([this, data = std::move(data)](HttpSession& session) {
        if (!m_headersWritten) {
            // Data before any status: an implicit 200, streamed unless it is already the end.
            m_headersWritten = true;
            // An empty first piece sends a non-chunked, empty 200 and ends without endChunked.
            session.beginResponse(StatusText(200), {}, !data.empty(), 0);
        } else if (data.empty()) {
            session.endChunked();
        }
        if (data.empty())
            endAnswer(session);
        else
            session.writeChunk(data);
    });
}

bool AsyncHttpRequest::deferWrite(std::function<void(HttpSession&)> write)
{
    // The queued write keeps the request alive until the loop runs it, so the request must be
    // owned by a shared_ptr.
    auto self = shared_from_this();
    return m_loop->defer([self, write = std::move(write)]() {
        std::lock_guard<RankedRecursiveMutex> lock(self->m_mutex);
        if (auto session = self->writableSession())
            write(*session);
    });
}

void AsyncHttpRequest::endAnswer(HttpSession& session)
{
    m_ended = true;
    session.finishResponse();
}

std::shared_ptr<HttpSession> AsyncHttpRequest::writableSession()
{
    if (m_aborted || m_ended)
        return nullptr;
    auto session = m_session.lock();
    if (!session || session->closed())
        return nullptr;
    return session;
}

bool AsyncHttpRequest::claimAnswer()
{
    std::lock_guard<RankedRecursiveMutex> lock(m_mutex);
    // Setting both flags turns every later queued write into a no-op.
    if (m_headersWritten || m_aborted || m_ended)
        return false;
    m_headersWritten = true;
    m_ended = true;
    return true;
}

bool AsyncHttpRequest::aborted() const
{
    std::lock_guard<RankedRecursiveMutex> lock(m_mutex);
    return m_aborted;
}

void AsyncHttpRequest::markAborted()
{
    std::function<void()> observer;
    {
        std::lock_guard<RankedRecursiveMutex> lock(m_mutex);
        m_aborted = true;
        // The observer is taken out and called after the lock is released, so it runs at most once
        // and may call back into the request.
        observer = std::move(m_abortObserver);
        m_abortObserver = nullptr;
    }
    if (observer)
        observer();
}

void AsyncHttpRequest::setAbortObserver(std::function<void()> observer)
{
    {
        std::lock_guard<RankedRecursiveMutex> lock(m_mutex);
        if (!m_aborted) {
            m_abortObserver = std::move(observer);
            return;
        }
    }
    // The client went before the observer came: it hears so at once.
    if (observer)
        observer();
}
