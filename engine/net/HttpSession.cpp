#include "net/HttpSession.h"

#include <boost/asio/post.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <chrono>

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

} // namespace

HttpSession::HttpSession(tcp::socket socket, RequestSink sink)
    : m_socket(std::move(socket))
    , m_idleTimer(m_socket.get_executor())
    , m_sink(std::move(sink))
    , m_writer(m_socket, *this)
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
    m_socket.non_blocking(true, ec); // sendfile must never block the loop
    m_writer.setOwner(shared_from_this());
    touch();
    armIdleTimer(m_lastActivity + kIdleTimeout);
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
    m_readSize = std::min(room, kReadBytes);
    auto self = shared_from_this();
    if (m_inputDrained) {
        // The last read emptied the socket: a read now could only say "try again", so wait
        // until the client sends more (or goes), then read.
        m_socket.async_wait(tcp::socket::wait_read,
            [self](const boost::system::error_code& ec) { self->onReadable(ec); });
    } else {
        m_socket.async_read_some(m_input.prepare(m_readSize),
            [self](const boost::system::error_code& ec, std::size_t bytes) { self->onRead(ec, bytes); });
    }
    m_pausedSelf.reset();
}

void HttpSession::onReadable(const boost::system::error_code& ec)
{
    if (ec || m_closed) {
        onRead(ec ? ec : boost::asio::error::operation_aborted, 0);
        return;
    }
    boost::system::error_code readError;
    std::size_t bytes = m_socket.read_some(m_input.prepare(m_readSize), readError);
    if (readError == boost::asio::error::would_block) {
        m_reading = false;
        readMore();
        return;
    }
    onRead(readError, bytes);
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
    m_inputDrained = bytes < m_readSize;
    if (m_draining) {
        m_input.consume(m_input.size());
    } else {
        parseBuffered();
    }
    readMore();
}

void HttpSession::parseBuffered()
{
    while (!m_busy && !m_closed && !m_draining && m_input.size() > 0 && !m_writer.backlogged()) {
        const std::size_t used = m_requestParser.put(m_input.data().data(), m_input.size());
        m_input.consume(used);
        if (m_requestParser.takeContinueRequest())
            m_writer.write("HTTP/1.1 100 Continue\r\n\r\n");
        if (m_requestParser.failed()) {
            answerParseError(m_requestParser.error());
            return;
        }
        if (!m_requestParser.complete()) {
            if (used == 0)
                break;
            continue;
        }

        HttpIncomingRequest request = m_requestParser.release();
        m_busy = true;
        m_writer.startAnswer(request.keep_alive(), request.version() >= 11);
        if (!m_sink(shared_from_this(), std::move(request)))
            answerPlain(405, "Method Not Allowed");
    }
    if (!m_busy && !m_closed && !m_draining && !m_writer.backlogged() && m_input.size() >= kMaxInputBytes) {
        // A line longer than the input we keep (a chunk header, a trailer): the parser
        // can make no progress, and waiting would hold the connection silently.
        answerParseError(http::error::bad_chunk);
    }
}

void HttpSession::answerParseError(const boost::system::error_code& ec)
{
    m_requestParser.reset();
    m_busy = true;
    m_writer.setKeepAlive(false);
    if (ec == http::error::header_limit)
        answerPlain(431, "Request Header Fields Too Large");
    else if (ec == http::error::body_limit)
        answerPlain(413, "Payload Too Large");
    else
        answerPlain(400, "Bad Request");
}

void HttpSession::answerPlain(unsigned status, const char* reason)
{
    m_writer.writeEmptyAnswer(status, reason);
    if (!m_writer.keepAlive() && status >= 400) {
        // Malformed input: answer, then stop listening to this client.
        m_draining = true;
        m_closeAfterWrites = true;
        m_writer.flush();
        return;
    }
    finishResponse();
}

void HttpSession::beginResponse(const std::string& statusText, const HttpHeaderList& headers, bool chunked,
    uint64_t contentLength)
{
    if (!m_closed)
        m_writer.beginResponse(statusText, headers, chunked, contentLength);
}

void HttpSession::writeBody(std::string data, std::function<void(bool)> written)
{
    m_writer.write(std::move(data), std::move(written));
}

void HttpSession::writeFile(int fd, uint64_t offset, uint64_t length, std::function<void(bool)> written)
{
    m_writer.writeFile(fd, offset, length, std::move(written));
}

void HttpSession::writeChunk(const std::string& data)
{
    if (!m_closed)
        m_writer.writeChunk(data);
}

void HttpSession::endChunked()
{
    if (!m_closed)
        m_writer.endChunked();
}

void HttpSession::finishResponse()
{
    if (m_closed)
        return;
    m_abortHandler = nullptr;
    m_busy = false;
    m_writer.endAnswer();
    if (!m_writer.keepAlive()) {
        m_closeAfterWrites = true;
        m_writer.flush();
        return;
    }
    touch();
    // The answer is whole: nothing more joins it, so it leaves now.
    m_writer.flush();
    if (m_input.size() == 0 && m_reading)
        return; // nothing sent ahead, and the read for the next request is waiting already
    // Requests the client sent ahead are parsed from a fresh turn of the loop.
    auto self = shared_from_this();
    boost::asio::post(m_socket.get_executor(), [self]() {
        self->parseBuffered();
        self->readMore();
    });
}

void HttpSession::resumePipeline()
{
    if (!m_busy && !m_closed && !m_draining && m_input.size() > 0 && !m_writer.backlogged()) {
        parseBuffered();
        readMore();
    }
}

void HttpSession::onWriteFailed()
{
    close();
}

void HttpSession::onWritesDrained()
{
    if (!m_closeAfterWrites)
        return;
    boost::system::error_code ec;
    m_socket.shutdown(tcp::socket::shutdown_send, ec);
    if (m_draining) {
        // Let the client read the answer before the socket goes.
        m_lingering = true;
        armIdleTimer(std::chrono::steady_clock::now() + kLingerTimeout);
    } else {
        close();
    }
}

void HttpSession::onWritesProgressed()
{
    resumePipeline();
}

void HttpSession::touch()
{
    m_lastActivity = std::chrono::steady_clock::now();
}

void HttpSession::armIdleTimer(std::chrono::steady_clock::time_point deadline)
{
    // One timer per connection, moved only when it fires: requests themselves just note
    // the time, so the timer costs nothing per request.
    m_idleTimer.expires_at(deadline);
    std::weak_ptr<HttpSession> weak = shared_from_this();
    m_idleTimer.async_wait([weak](const boost::system::error_code& ec) {
        if (auto self = weak.lock())
            self->onIdleTimer(ec);
    });
}

void HttpSession::onIdleTimer(const boost::system::error_code& ec)
{
    if (ec || m_closed)
        return;
    auto now = std::chrono::steady_clock::now();
    if (m_lingering) {
        close();
        return;
    }
    if (m_busy) {
        // The script may take as long as it likes over one answer.
        armIdleTimer(now + kIdleTimeout);
        return;
    }
    auto deadline = m_lastActivity + kIdleTimeout;
    if (now >= deadline) {
        close();
        return;
    }
    armIdleTimer(deadline);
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
    m_writer.stop();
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
