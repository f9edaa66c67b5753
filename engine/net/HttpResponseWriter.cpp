#include "net/HttpResponseWriter.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

// Answers already queued go out together, in one system call.
constexpr std::size_t kMaxGatheredWrites = 64;
// Small pieces queued one after another (a head, a short body) are joined into one buffer.
constexpr std::size_t kJoinedWriteBytes = 16 * 1024;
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

HttpResponseWriter::HttpResponseWriter(boost::asio::ip::tcp::socket& socket, HttpResponseWriterObserver& observer)
    : m_socket(socket)
    , m_observer(observer)
    , m_fileSender(socket)
{
}

bool HttpResponseWriter::HeaderNameIs(const std::string& name, const char* lowerName)
{
    std::size_t n = std::char_traits<char>::length(lowerName);
    if (name.size() != n)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) != lowerName[i])
            return false;
    return true;
}

void HttpResponseWriter::startAnswer(bool keepAlive, bool chunkedAllowed)
{
    m_keepAlive = keepAlive;
    m_chunkedAllowed = chunkedAllowed;
    m_chunked = false;
}

void HttpResponseWriter::beginResponse(const std::string& statusText, const HttpHeaderList& headers, bool chunked,
    uint64_t contentLength)
{
    std::string head;
    head.reserve(128);
    head.append("HTTP/1.1 ").append(statusText).append("\r\n");
    for (const auto& header : headers) {
        // The engine frames the body itself; a header with a line break would split the answer.
        if (HeaderNameIs(header.first, "content-length") || HeaderNameIs(header.first, "transfer-encoding")
            || HasLineBreak(header.first) || HasLineBreak(header.second))
            continue;
        head.append(header.first).append(": ").append(header.second).append("\r\n");
    }
    if (!chunked) {
        head.append("Content-Length: ").append(std::to_string(contentLength)).append("\r\n");
    } else if (m_chunkedAllowed) {
        head += "Transfer-Encoding: chunked\r\n";
        m_chunked = true;
    } else {
        m_keepAlive = false; // an HTTP/1.0 stream ends when the connection does
    }
    if (!m_keepAlive)
        head += "Connection: close\r\n";
    head += "\r\n";
    write(std::move(head));
}

void HttpResponseWriter::writeEmptyAnswer(unsigned status, const char* reason)
{
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    if (status == 405)
        head += "Allow: GET, POST, PUT, DELETE, OPTIONS\r\n";
    head += "Content-Length: 0\r\n";
    if (!m_keepAlive)
        head += "Connection: close\r\n";
    head += "\r\n";
    write(std::move(head));
}

void HttpResponseWriter::write(std::string data, std::function<void(bool)> written)
{
    if (m_stopped) {
        if (written)
            written(false);
        return;
    }
    if (m_queuedBytes > kMaxBacklogBytes) {
        // More keeps coming for a client that takes nothing: it is not listening.
        if (written)
            written(false);
        m_observer.onWriteFailed();
        return;
    }
    m_queuedBytes += data.size();
    if (!written && joinsLastWrite(data.size()))
        m_writes.back().data.append(data);
    else
        m_writes.push_back(PendingWrite {std::move(data), std::move(written)});
    flushSoon();
}

void HttpResponseWriter::writeFile(int fd, uint64_t offset, uint64_t length, std::function<void(bool)> written)
{
    if (m_stopped) {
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
    flushSoon();
}

void HttpResponseWriter::writeChunk(const std::string& data)
{
    if (data.empty())
        return;
    if (!m_chunked) {
        write(data);
        return;
    }
    char size[24];
    std::snprintf(size, sizeof(size), "%zx\r\n", data.size());
    std::string chunk;
    chunk.reserve(data.size() + 32);
    chunk.append(size).append(data).append("\r\n");
    write(std::move(chunk));
}

void HttpResponseWriter::endChunked()
{
    if (m_chunked)
        write("0\r\n\r\n");
}

bool HttpResponseWriter::joinsLastWrite(std::size_t size) const
{
    // Only into a piece that is not being sent and that tells nobody when it is out.
    if (m_writes.size() <= (m_writing ? m_inFlight : 0))
        return false;
    const PendingWrite& last = m_writes.back();
    return last.fd < 0 && !last.written && last.data.size() + size <= kJoinedWriteBytes;
}

bool HttpResponseWriter::backlogged() const
{
    return m_queuedBytes > kPipelineBacklogBytes || (!m_writes.empty() && m_writes.back().fd >= 0);
}

void HttpResponseWriter::flushSoon()
{
    // Writes start from a later turn of the loop, so that what is queued together (an
    // answer's head and body) leaves in one system call.
    if (m_flushPosted || m_writing || m_stopped)
        return;
    m_flushPosted = true;
    boost::asio::post(m_socket.get_executor(), [this, owner = m_owner.lock()]() {
        m_flushPosted = false;
        flush();
    });
}

void HttpResponseWriter::flush()
{
    if (m_writing || m_stopped)
        return;
    if (m_writes.empty()) {
        m_observer.onWritesDrained();
        return;
    }
    m_writing = true;
    const PendingWrite& front = m_writes.front();
    if (front.fd >= 0) {
        m_fileSender.send(front.fd, front.offset, front.length, m_owner, [this](bool ok) { fileWriteDone(ok); });
        return;
    }
    auto onWritten = [this, owner = m_owner.lock()](const boost::system::error_code& ec, std::size_t) {
        this->onWritten(ec);
    };
    if (m_writes.size() == 1) {
        m_inFlight = 1;
        boost::asio::async_write(m_socket, boost::asio::buffer(front.data), std::move(onWritten));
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
    boost::asio::async_write(m_socket, buffers, std::move(onWritten));
}

void HttpResponseWriter::onWritten(const boost::system::error_code& ec)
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
    bool ok = !ec && !m_stopped;
    for (auto& written : done)
        written(ok);
    continueWriting(ok);
}

void HttpResponseWriter::fileWriteDone(bool ok)
{
    m_writing = false;
    auto written = std::move(m_writes.front().written);
    m_writes.pop_front();
    if (written)
        written(ok);
    continueWriting(ok);
}

void HttpResponseWriter::continueWriting(bool ok)
{
    if (!ok) {
        m_observer.onWriteFailed();
        return;
    }
    flush();
    m_observer.onWritesProgressed();
}

void HttpResponseWriter::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    m_fileSender.stop();
    // Gathered writes in flight finish with an error in onWritten; the rest (a file being
    // sent included, whose handlers see the writer stopped) fail now.
    std::size_t inFlight = m_writing && !m_writes.empty() && m_writes.front().fd < 0 ? m_inFlight : 0;
    std::deque<PendingWrite> failed;
    while (m_writes.size() > inFlight) {
        failed.push_front(std::move(m_writes.back()));
        m_writes.pop_back();
    }
    for (auto& write : failed)
        if (write.written)
            write.written(false);
}
