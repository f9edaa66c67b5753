#include "net/HttpFileStreamer.h"

#include "util/FileUtils.h"
#include "util/Logger.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <thread>
#include <vector>


HttpFileStreamer::HttpFileStreamer(std::shared_ptr<AsyncHttpRequest> request, HttpHeaderList headers,
    std::string path, std::function<void()> onFinished)
    : m_request(std::move(request))
    , m_ring(kRingBytes, kHistoryBytes)
    , m_path(std::move(path))
    , m_headers(std::move(headers))
    , m_onFinished(std::move(onFinished))
{
}

HttpFileStreamer::~HttpFileStreamer()
{
    if (m_file)
        std::fclose(m_file);
    Logger::Log(LogDebug, "Http: Destroying file streamer.");
}

void HttpFileStreamer::start()
{
    auto self = shared_from_this();
    if (!m_request->loop()->defer([self]() { self->open(); }))
        finish();
}

void HttpFileStreamer::open()
{
    auto session = m_request->session();
    if (!session || session->closed() || !m_request->claimAnswer()) {
        // Already answered, or nobody is listening any more.
        finish();
        return;
    }
    m_session = session;

    m_file = FileUtils::SafeOpen(m_path, "rb");
    struct stat info {};
    if (m_file && (fstat(fileno(m_file), &info) != 0 || !S_ISREG(info.st_mode))) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    if (!m_file) {
        answerNotFound(session);
        return;
    }

    m_totalSize = static_cast<uint64_t>(info.st_size);
    Logger::Log(LogDebug, "Http: Streaming file with %d bytes.", (int64_t)m_totalSize);
    HttpHeaderList headers = m_headers;
    if (std::none_of(headers.begin(), headers.end(),
            [](const auto& header) { return HttpSession::HeaderNameIs(header.first, "content-type"); }))
        headers.emplace_back("Content-Type", "application/octet-stream");
    session->beginResponse(AsyncHttpRequest::StatusText(200), headers, false, m_totalSize);

    std::weak_ptr<HttpFileStreamer> weak = shared_from_this();
    m_request->setAbortObserver([weak]() {
        if (auto self = weak.lock())
            self->abort();
    });
    if (m_totalSize == 0) {
        Logger::Log(LogDebug, "Http: Done streaming file.");
        session->finishResponse();
        finish();
        return;
    }
    m_needSend = true;
    auto self = shared_from_this();
    std::thread([self]() { self->runReader(); }).detach();
}

void HttpFileStreamer::answerNotFound(const std::shared_ptr<HttpSession>& session)
{
    static const std::string body = "<b>404 Not Found</b>";
    session->beginResponse("404 Not Found", { { "Content-Type", "text/html; charset=utf-8" } }, false, body.size());
    session->writeBody(body);
    session->finishResponse();
    finish();
}

bool HttpFileStreamer::readerHasWork()
{
    if (m_aborted || m_finished)
        return true;
    if (m_needSend && m_ring.dataSize() > 0)
        return true;
    return !m_endOfFile && m_ring.freeSize() >= kReadBytes;
}

void HttpFileStreamer::runReader()
{
    pthread_setname_np(pthread_self(), "Http File Strea"); // the kernel keeps 15 characters
    std::vector<char> buffer(kReadBytes);
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_aborted && !m_finished) {
        if (m_needSend && m_ring.dataSize() > 0) {
            m_needSend = false;
            lock.unlock();
            auto self = shared_from_this();
            if (!m_request->loop()->defer([self]() { self->sendBlock(); }))
                m_aborted = true;
            lock.lock();
            continue;
        }
        if (!m_endOfFile && m_ring.freeSize() >= kReadBytes) {
            lock.unlock();
            uint64_t wanted = std::min<uint64_t>(kReadBytes, m_totalSize - m_bytesRead);
            std::size_t got = wanted ? std::fread(buffer.data(), 1, wanted, m_file) : 0;
            if (got > 0) {
                m_ring.write(buffer.data(), got);
                m_bytesRead += got;
            }
            if (got < wanted && std::ferror(m_file)) {
                Logger::Log(LogError, "Http: Error reading file data from %s", m_path);
                m_aborted = true;
                auto self = shared_from_this();
                m_request->loop()->defer([self]() { self->fail(); });
            } else if (got < wanted || m_bytesRead >= m_totalSize) {
                Logger::Log(LogDebug, "Http: Done reading file data.");
                m_endOfFile = true;
            }
            lock.lock();
            continue;
        }
        m_condition.wait(lock, [this]() { return readerHasWork(); });
    }
}

void HttpFileStreamer::wakeReader()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
    }
    m_condition.notify_one();
}

void HttpFileStreamer::sendBlock()
{
    if (m_aborted || m_finished || m_writing)
        return;
    auto session = m_session.lock();
    if (!session || session->closed()) {
        abort();
        return;
    }
    // End of file is read before the ring: once it is set, the ring already holds the last bytes.
    bool endOfFile = m_endOfFile;
    uint64_t bytes = std::min<uint64_t>(kBlockBytes * kBlocksPerWrite, m_ring.dataSize());
    if (bytes == 0) {
        if (endOfFile && m_bytesSent < m_totalSize) {
            // The file shrank under us: the promised length cannot be kept.
            fail();
            return;
        }
        Logger::Log(LogDebug, "Http: We didn't have data.");
        m_needSend = true;
        wakeReader();
        return;
    }
    std::string block(bytes, '\0');
    m_ring.read(block.data(), bytes);
    wakeReader();
    m_writing = true;
    std::weak_ptr<HttpFileStreamer> weak = shared_from_this();
    session->writeBody(std::move(block), [weak, bytes](bool ok) {
        if (auto self = weak.lock())
            self->onBlockWritten(ok, bytes);
    });
}

void HttpFileStreamer::onBlockWritten(bool ok, uint64_t bytes)
{
    m_writing = false;
    if (!ok) {
        abort();
        return;
    }
    m_bytesSent += bytes;
    if (m_bytesSent >= m_totalSize) {
        Logger::Log(LogDebug, "Http: Done streaming file.");
        if (auto session = m_session.lock())
            session->finishResponse();
        finish();
        return;
    }
    sendBlock();
}

void HttpFileStreamer::abort()
{
    if (m_finished)
        return;
    Logger::Log(LogDebug, "Http: Aborting streaming file.");
    m_aborted = true;
    finish();
}

void HttpFileStreamer::fail()
{
    m_aborted = true;
    if (auto session = m_session.lock())
        session->close();
    finish();
}

void HttpFileStreamer::finish()
{
    if (m_finished.exchange(true))
        return;
    m_request->setAbortObserver(nullptr);
    wakeReader();
    if (m_onFinished) {
        auto onFinished = std::move(m_onFinished);
        m_onFinished = nullptr;
        onFinished();
    }
}
