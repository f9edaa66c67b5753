#include "net/HttpSession.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>

#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <vector>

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
// One sendfile call at most: then other connections get their turn on the loop.
constexpr uint64_t kSendfileBytes = 512 * 1024;
// Where the file cannot be sent with sendfile, it is copied through a buffer this big.
constexpr uint64_t kFileCopyBytes = 64 * 1024;
// Answers already queued go out together, in one system call.
constexpr std::size_t kMaxGatheredWrites = 64;
// A pipelined request is taken up only once the answers before it are mostly out, so a
// client that sends requests and never reads cannot make the server queue answers.
constexpr uint64_t kPipelineBacklogBytes = 64 * 1024;
// A streamed answer that the client does not read ends the connection once this much waits.
constexpr uint64_t kMaxBacklogBytes = 8 * 1024 * 1024;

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
    m_socket.non_blocking(true, ec); // sendfile must never block the loop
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
    while (!m_busy && !m_closed && !m_draining && m_input.size() > 0 && !answersBacklogged()) {
        const std::size_t used = m_requestParser.put(m_input.data().data(), m_input.size());
        m_input.consume(used);
        if (m_requestParser.takeContinueRequest())
            queueWrite("HTTP/1.1 100 Continue\r\n\r\n");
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
        m_keepAlive = request.keep_alive();
        m_chunkedAllowed = request.version() >= 11;
        m_chunked = false;
        if (!m_sink(shared_from_this(), std::move(request)))
            answerPlain(405, "Method Not Allowed", !m_keepAlive);
    }
    if (!m_busy && !m_closed && !m_draining && !answersBacklogged() && m_input.size() >= kMaxInputBytes) {
        // A line longer than the input we keep (a chunk header, a trailer): the parser
        // can make no progress, and waiting would hold the connection silently.
        answerParseError(http::error::bad_chunk);
    }
}

void HttpSession::answerParseError(const boost::system::error_code& ec)
{
    m_requestParser.reset();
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

void HttpSession::writeFile(int fd, uint64_t offset, uint64_t length, std::function<void(bool)> written)
{
    if (m_closed) {
        if (written)
            written(false);
        return;
    }
    PendingWrite write;
    write.written = std::move(written);
    write.fd = fd;
    write.offset = offset;
    write.length = length;
    m_writes.push_back(std::move(write));
    scheduleFlush();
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
    touch();
    // Requests the client sent ahead are parsed from a fresh turn of the loop.
    auto self = shared_from_this();
    boost::asio::post(m_socket.get_executor(), [self]() {
        self->parseBuffered();
        self->readMore();
    });
}

bool HttpSession::answersBacklogged() const
{
    return m_queuedBytes > kPipelineBacklogBytes || (!m_writes.empty() && m_writes.back().fd >= 0);
}

void HttpSession::queueWrite(std::string data, std::function<void(bool)> written)
{
    if (m_queuedBytes > kMaxBacklogBytes) {
        // More keeps coming for a client that takes nothing: it is not listening.
        if (written)
            written(false);
        close();
        return;
    }
    m_queuedBytes += data.size();
    m_writes.push_back(PendingWrite {std::move(data), std::move(written)});
    scheduleFlush();
}

void HttpSession::scheduleFlush()
{
    // Writes start from a later turn of the loop, so that what is queued together (an
    // answer's head and body) leaves in one system call.
    if (m_flushPosted || m_writing || m_closed)
        return;
    m_flushPosted = true;
    auto self = shared_from_this();
    boost::asio::post(m_socket.get_executor(), [self]() {
        self->m_flushPosted = false;
        self->writeNext();
    });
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
                m_lingering = true;
                armIdleTimer(std::chrono::steady_clock::now() + kLingerTimeout);
            } else {
                close();
            }
        }
        return;
    }
    m_writing = true;
    if (m_writes.front().fd >= 0) {
        sendFileStep();
        return;
    }
    // Everything queued up to the next file region leaves in one gathered write: the
    // head and body of an answer, or several chunks.
    std::vector<boost::asio::const_buffer> buffers;
    for (const auto& write : m_writes) {
        if (write.fd >= 0 || buffers.size() == kMaxGatheredWrites)
            break;
        buffers.emplace_back(write.data.data(), write.data.size());
    }
    m_inFlight = buffers.size();
    auto self = shared_from_this();
    boost::asio::async_write(m_socket, buffers,
        [self](const boost::system::error_code& ec, std::size_t) { self->onWritten(ec); });
}

void HttpSession::onWritten(const boost::system::error_code& ec)
{
    m_writing = false;
    std::size_t count = std::min(m_inFlight, m_writes.size());
    m_inFlight = 0;
    std::vector<std::function<void(bool)>> done;
    for (std::size_t i = 0; i < count; ++i) {
        m_queuedBytes -= std::min<uint64_t>(m_queuedBytes, m_writes.front().data.size());
        if (m_writes.front().written)
            done.push_back(std::move(m_writes.front().written));
        m_writes.pop_front();
    }
    bool ok = !ec && !m_closed;
    for (auto& written : done)
        written(ok);
    continueWriting(ok);
}

void HttpSession::continueWriting(bool ok)
{
    if (!ok) {
        close();
        return;
    }
    writeNext();
    resumePipeline();
}

void HttpSession::resumePipeline()
{
    if (!m_busy && !m_closed && !m_draining && m_input.size() > 0 && !answersBacklogged()) {
        parseBuffered();
        readMore();
    }
}

void HttpSession::sendFileStep()
{
    if (m_closed)
        return;
    if (m_sendfileFailed) {
        copyFileStep();
        return;
    }
    PendingWrite& write = m_writes.front();
    off_t offset = static_cast<off_t>(write.offset);
    std::size_t wanted = static_cast<std::size_t>(std::min(write.length, kSendfileBytes));
    ssize_t sent;
    do {
        sent = ::sendfile(m_socket.native_handle(), write.fd, &offset, wanted);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            waitWritable();
        } else if ((errno == EINVAL || errno == ENOSYS) && !m_sendfileFailed) {
            m_sendfileFailed = true; // a file system without sendfile: copy instead
            copyFileStep();
        } else {
            fileWriteDone(false);
        }
        return;
    }
    if (sent == 0) {
        // The file ended before the length promised to the client.
        fileWriteDone(false);
        return;
    }
    write.offset += static_cast<uint64_t>(sent);
    write.length -= static_cast<uint64_t>(sent);
    if (write.length == 0) {
        fileWriteDone(true);
    } else if (static_cast<std::size_t>(sent) < wanted) {
        waitWritable(); // the socket is full
    } else {
        // Let other connections have their turn before the next piece.
        auto self = shared_from_this();
        boost::asio::post(m_socket.get_executor(), [self]() { self->sendFileStep(); });
    }
}

void HttpSession::copyFileStep()
{
    PendingWrite& write = m_writes.front();
    std::size_t wanted = static_cast<std::size_t>(std::min(write.length, kFileCopyBytes));
    m_fileCopy.resize(wanted);
    ssize_t got;
    do {
        got = ::pread(write.fd, m_fileCopy.data(), wanted, static_cast<off_t>(write.offset));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        fileWriteDone(false);
        return;
    }
    m_fileCopy.resize(static_cast<std::size_t>(got));
    auto self = shared_from_this();
    boost::asio::async_write(m_socket, boost::asio::buffer(m_fileCopy),
        [self](const boost::system::error_code& ec, std::size_t bytes) {
            if (self->m_closed)
                return;
            if (ec) {
                self->fileWriteDone(false);
                return;
            }
            PendingWrite& write = self->m_writes.front();
            write.offset += bytes;
            write.length -= bytes;
            if (write.length == 0)
                self->fileWriteDone(true);
            else
                self->copyFileStep();
        });
}

void HttpSession::waitWritable()
{
    auto self = shared_from_this();
    m_socket.async_wait(tcp::socket::wait_write, [self](const boost::system::error_code& ec) {
        if (self->m_closed)
            return;
        if (ec) {
            self->fileWriteDone(false);
            return;
        }
        self->sendFileStep();
    });
}

void HttpSession::fileWriteDone(bool ok)
{
    m_writing = false;
    auto written = std::move(m_writes.front().written);
    m_writes.pop_front();
    if (written)
        written(ok);
    continueWriting(ok);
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
    // Gathered writes in flight finish with an error in onWritten; the rest (a file being
    // sent included, whose handlers see the session closed) fail now.
    std::size_t inFlight = m_writing && !m_writes.empty() && m_writes.front().fd < 0 ? m_inFlight : 0;
    std::deque<PendingWrite> failed;
    while (m_writes.size() > inFlight) {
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
