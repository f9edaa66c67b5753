#include "net/HttpSession.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

namespace http = boost::beast::http;
using boost::asio::ip::tcp;

namespace {

// A connection that sends no complete request for this long is closed.
constexpr std::chrono::seconds kIdleTimeout(30);
// After an error answer, how long the client may keep sending before we hang up.
constexpr std::chrono::seconds kLingerTimeout(2);
// Unparsed input kept per connection (pipelined requests wait here).
constexpr std::size_t kMaxInputBytes = 64 * 1024;
constexpr std::size_t kReadBytes = 16 * 1024;

bool HasLineBreak(const std::string& text)
{
    return text.find_first_of("\r\n") != std::string::npos;
}

} // namespace

bool HttpSession::HeaderNameIs(const std::string& name, const char* lowerName)
{
    std::size_t n = std::char_traits<char>::length(lowerName);
    if (name.size() != n)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) != lowerName[i])
            return false;
    return true;
}

HttpSession::HttpSession(tcp::socket socket, RequestSink sink)
    : m_socket(std::move(socket))
    , m_idleTimer(m_socket.get_executor())
    , m_sink(std::move(sink))
{
    boost::system::error_code ec;
    auto peer = m_socket.remote_endpoint(ec);
    if (!ec) {
        auto address = peer.address();
        if (address.is_v4()) {
            auto bytes = address.to_v4().to_bytes();
            m_remoteAddress.assign(bytes.begin(), bytes.end());
        } else {
            auto bytes = address.to_v6().to_bytes();
            m_remoteAddress.assign(bytes.begin(), bytes.end());
        }
    }
}

HttpSession::~HttpSession() = default;

void HttpSession::start()
{
    boost::system::error_code ec;
    m_socket.set_option(tcp::no_delay(true), ec);
    armIdleTimer();
    readMore();
}

void HttpSession::setAbortHandler(std::function<void()> handler)
{
    m_abortHandler = std::move(handler);
}

void HttpSession::readMore()
{
    if (m_reading || m_closed)
        return;
    std::size_t room = kMaxInputBytes - std::min(kMaxInputBytes, m_input.size());
    if (room == 0) {
        // Resumes once the pending answer is done and the input is parsed. No read or
        // write may be in flight meanwhile, so the session keeps itself alive.
        m_pausedSelf = shared_from_this();
        return;
    }
    m_reading = true;
    auto self = shared_from_this();
    m_socket.async_read_some(m_input.prepare(std::min(room, kReadBytes)),
        [self](const boost::system::error_code& ec, std::size_t bytes) { self->onRead(ec, bytes); });
    m_pausedSelf.reset();
}

void HttpSession::onRead(const boost::system::error_code& ec, std::size_t bytes)
{
    m_reading = false;
    if (m_closed)
        return;
    if (ec) {
        // The client went away (or reset): whatever it waited for is abandoned.
        close();
        return;
    }
    m_input.commit(bytes);
    if (m_draining) {
        m_input.consume(m_input.size());
    } else {
        parseBuffered();
    }
    readMore();
}

void HttpSession::parseBuffered()
{
    while (!m_busy && !m_closed && !m_draining && m_input.size() > 0) {
        if (!m_parser) {
            m_parser.emplace();
            m_parser->header_limit(kMaxHeaderBytes);
            m_parser->body_limit(kMaxBodyBytes);
            m_parser->eager(true);
            m_headerBytes = 0;
        }
        boost::system::error_code ec;
        std::size_t used = m_parser->put(m_input.data(), ec);
        m_input.consume(used);
        if (!m_parser->is_header_done() && (!ec || ec == http::error::need_more)) {
            // The parser applies its header limit to each call only and takes complete
            // lines as they come, so a header that trickles in is capped here.
            m_headerBytes += used;
            if (m_headerBytes + m_input.size() > kMaxHeaderBytes)
                ec = http::error::header_limit;
        }
        if (ec == http::error::need_more) {
            if (used == 0)
                break;
            continue;
        }
        if (ec) {
            answerParseError(ec);
            return;
        }
        if (!m_parser->is_done()) {
            if (used == 0)
                break;
            continue;
        }

        HttpIncomingRequest request = m_parser->release();
        m_parser.reset();
        m_idleTimer.cancel();
        m_busy = true;
        m_keepAlive = request.keep_alive();
        m_chunkedAllowed = request.version() >= 11;
        m_chunked = false;
        if (!m_sink(shared_from_this(), std::move(request)))
            answerPlain(405, "Method Not Allowed", !m_keepAlive);
    }
    if (!m_busy && !m_closed && !m_draining && m_input.size() >= kMaxInputBytes) {
        // A line longer than the input we keep (a chunk header, a trailer): the parser
        // can make no progress, and waiting would hold the connection silently.
        answerParseError(http::error::bad_chunk);
    }
}

void HttpSession::answerParseError(const boost::system::error_code& ec)
{
    m_parser.reset();
    m_busy = true;
    m_keepAlive = false;
    if (ec == http::error::header_limit)
        answerPlain(431, "Request Header Fields Too Large", true);
    else if (ec == http::error::body_limit)
        answerPlain(413, "Payload Too Large", true);
    else
        answerPlain(400, "Bad Request", true);
}

void HttpSession::answerPlain(unsigned status, const char* reason, bool closeAfter)
{
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    if (status == 405)
        head += "Allow: GET, POST, PUT, DELETE, OPTIONS\r\n";
    head += "Content-Length: 0\r\n";
    if (closeAfter)
        head += "Connection: close\r\n";
    head += "\r\n";
    queueWrite(std::move(head));
    if (closeAfter && status >= 400) {
        // Malformed input: answer, then stop listening to this client.
        m_draining = true;
        m_closeAfterWrites = true;
        writeNext();
        return;
    }
    finishResponse();
}

void HttpSession::beginResponse(const std::string& statusText, const HttpHeaderList& headers, bool chunked,
    uint64_t contentLength)
{
    if (m_closed)
        return;
    std::string head = "HTTP/1.1 " + statusText + "\r\n";
    for (const auto& header : headers) {
        // The engine frames the body itself; a header with a line break would split the answer.
        if (HeaderNameIs(header.first, "content-length") || HeaderNameIs(header.first, "transfer-encoding")
            || HasLineBreak(header.first) || HasLineBreak(header.second))
            continue;
        head += header.first + ": " + header.second + "\r\n";
    }
    if (!chunked) {
        head += "Content-Length: " + std::to_string(contentLength) + "\r\n";
    } else if (m_chunkedAllowed) {
        head += "Transfer-Encoding: chunked\r\n";
        m_chunked = true;
    } else {
        m_keepAlive = false; // an HTTP/1.0 stream ends when the connection does
    }
    if (!m_keepAlive)
        head += "Connection: close\r\n";
    head += "\r\n";
    queueWrite(std::move(head));
}

void HttpSession::writeBody(std::string data, std::function<void(bool)> written)
{
    if (m_closed) {
        if (written)
            written(false);
        return;
    }
    queueWrite(std::move(data), std::move(written));
}

void HttpSession::writeChunk(const std::string& data)
{
    if (data.empty() || m_closed)
        return;
    if (!m_chunked) {
        queueWrite(data);
        return;
    }
    char size[24];
    std::snprintf(size, sizeof(size), "%zx\r\n", data.size());
    std::string chunk;
    chunk.reserve(data.size() + 32);
    chunk.append(size).append(data).append("\r\n");
    queueWrite(std::move(chunk));
}

void HttpSession::endChunked()
{
    if (m_chunked && !m_closed)
        queueWrite("0\r\n\r\n");
}

void HttpSession::finishResponse()
{
    if (m_closed)
        return;
    m_abortHandler = nullptr;
    m_busy = false;
    m_chunked = false;
    if (!m_keepAlive) {
        m_closeAfterWrites = true;
        writeNext();
        return;
    }
    armIdleTimer();
    // Requests the client sent ahead are parsed from a fresh turn of the loop.
    auto self = shared_from_this();
    boost::asio::post(m_socket.get_executor(), [self]() {
        self->parseBuffered();
        self->readMore();
    });
}

void HttpSession::queueWrite(std::string data, std::function<void(bool)> written)
{
    m_writes.push_back(PendingWrite { std::move(data), std::move(written) });
    writeNext();
}

void HttpSession::writeNext()
{
    if (m_writing || m_closed)
        return;
    if (m_writes.empty()) {
        if (m_closeAfterWrites) {
            boost::system::error_code ec;
            m_socket.shutdown(tcp::socket::shutdown_send, ec);
            if (m_draining) {
                // Let the client read the answer before the socket goes.
                m_idleTimer.expires_after(kLingerTimeout);
                std::weak_ptr<HttpSession> weak = shared_from_this();
                m_idleTimer.async_wait([weak](const boost::system::error_code& ec) {
                    if (auto self = weak.lock(); self && !ec)
                        self->close();
                });
            } else {
                close();
            }
        }
        return;
    }
    m_writing = true;
    auto self = shared_from_this();
    boost::asio::async_write(m_socket, boost::asio::buffer(m_writes.front().data),
        [self](const boost::system::error_code& ec, std::size_t) { self->onWritten(ec); });
}

void HttpSession::onWritten(const boost::system::error_code& ec)
{
    m_writing = false;
    if (m_writes.empty())
        return;
    PendingWrite done = std::move(m_writes.front());
    m_writes.pop_front();
    if (done.written)
        done.written(!ec && !m_closed);
    if (ec || m_closed) {
        close();
        return;
    }
    writeNext();
}

void HttpSession::armIdleTimer()
{
    m_idleTimer.expires_after(kIdleTimeout);
    std::weak_ptr<HttpSession> weak = shared_from_this();
    m_idleTimer.async_wait([weak](const boost::system::error_code& ec) {
        auto self = weak.lock();
        if (self && !ec && !self->m_busy)
            self->close();
    });
}

void HttpSession::close()
{
    if (m_closed)
        return;
    auto keepAlive = std::move(m_pausedSelf); // released when this call is done
    m_closed = true;
    m_idleTimer.cancel();
    boost::system::error_code ignored;
    m_socket.shutdown(tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
    // The write in flight (if any) finishes with an error in onWritten; the rest fail now.
    std::deque<PendingWrite> failed;
    while (m_writes.size() > (m_writing ? 1u : 0u)) {
        failed.push_front(std::move(m_writes.back()));
        m_writes.pop_back();
    }
    for (auto& write : failed)
        if (write.written)
            write.written(false);
    abortRequest();
}

void HttpSession::abortRequest()
{
    if (!m_abortHandler)
        return;
    auto handler = std::move(m_abortHandler);
    m_abortHandler = nullptr;
    handler();
}
