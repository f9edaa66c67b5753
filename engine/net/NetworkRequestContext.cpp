/*
 * Runs one scripted HTTP request on its own libcurl easy handle, built with
 * NetworkRequest::CreateHandle and then set to follow redirects and keep error bodies. The handle
 * is not added to a multi handle here; CURLOPT_PRIVATE lets whatever drives it map it back to this
 * object. Each answer goes to one sink: an EventSource parser that emits messages through a
 * callback, a temporary file renamed into place on success, or a bounded in-memory RingBuffer.
 * setCompletionCode records the transfer's outcome in m_status, which complete() judges when it
 * settles the file and reports code, headers and body through the completed callback.
 */
#include "net/NetworkRequestContext.h"

#include "model/NetworkConnection.h"
#include "util/FileUtils.h"
#include "util/Logger.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>

namespace {

// Starting size of the in-memory body when no Content-Length came to size it.
constexpr uint64_t kFirstBodyBytes = 16384;
// Progress reports after the first one are at least this far apart.
constexpr auto kProgressInterval = std::chrono::milliseconds(250);

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    // An unreadable file gives an empty string, and so does an empty file; either way the
    // constructor keeps the body it was given.
    if (!file)
        return {};
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

NetworkRequestContext::NetworkRequestContext(int id, const std::string& method, const std::string& url,
    const NetworkRequest::Headers& headers, uint64_t startOffset, const std::string& body, long timeoutMs,
    const std::string& bodyFilePath)
    : m_id(id)
    , m_method(method)
    , m_url(url)
    , m_requestBody(body)
{
    NetworkRequest::InitializeLibrary();
    if (!bodyFilePath.empty()) {
        std::string content = ReadWholeFile(bodyFilePath);
        if (!content.empty()) {
            Logger::Log(LogDebug, "Networking: Sending %d bytes of data we read from file '%s'.",
                (int64_t)content.size(), bodyFilePath);
            m_requestBody = std::move(content);
        }
    }

    auto connection = std::make_shared<NetworkConnection>(url, false, false);
    m_handle = NetworkRequest::CreateHandle(connection, url, method, headers, m_lists, startOffset, m_requestBody);
    if (m_handle) {
        curl_easy_setopt(m_handle, CURLOPT_BUFFERSIZE, 32768L);
        // libcurl takes whole seconds: 1500 ms becomes 1 s, and anything under 1000 ms becomes 0,
        // which libcurl treats as its default connect timeout.
        curl_easy_setopt(m_handle, CURLOPT_CONNECTTIMEOUT, timeoutMs / 1000);
        curl_easy_setopt(m_handle, CURLOPT_FOLLOWLOCATION, 1L);
        // Error answers deliver their bodies like any other.
        curl_easy_setopt(m_handle, CURLOPT_FAILONERROR, 0L);
        // Lets the code that drives the handle find this context from the handle alone.
        curl_easy_setopt(m_handle, CURLOPT_PRIVATE, this);
        curl_easy_setopt(m_handle, CURLOPT_HEADERFUNCTION, &NetworkRequestContext::HandleCurlHeader);
        curl_easy_setopt(m_handle, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, &NetworkRequestContext::HandleCurlData);
        curl_easy_setopt(m_handle, CURLOPT_WRITEDATA, this);
        // CreateHandle attaches a body only for POST, and a GET gets none here either.
        if (method != "GET" && method != "POST" && !m_requestBody.empty()) {
            // PUT, PATCH and the like carry their body too (the method name stays as given).
            curl_easy_setopt(m_handle, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)m_requestBody.size());
            curl_easy_setopt(m_handle, CURLOPT_COPYPOSTFIELDS, m_requestBody.c_str());
        }
    }
    m_startTime = std::chrono::steady_clock::now();
    // Timeline polls are kept out of the debug log, here and in complete().
    if (!isQuiet())
        Logger::Log(LogDebug, "Networking: Create request %d: (%s %s) network type %d.", m_id, m_method, m_url,
            (int)NetworkRequest::networkType);
}

NetworkRequestContext::~NetworkRequestContext()
{
    // The file is still open only when complete() never ran, so the unfinished temporary file is
    // removed.
    if (m_outputFile) {
        std::fclose(m_outputFile);
        FileUtils::DeleteFile(m_temporaryPath);
    }
    if (m_handle)
        curl_easy_cleanup(m_handle);
}

bool NetworkRequestContext::isQuiet() const
{
    return m_url.find("/player/timeline/poll") != std::string::npos;
}

bool NetworkRequestContext::setOutputFile(const std::string& path)
{
    if (path.empty())
        return false;
    // The path is kept even if opening fails, so onData still takes the file branch and stores
    // nothing in memory.
    m_outputPath = path;
    // Downloads go to a temporary name first: "/x/a.bin" for request 7 is written as
    // "/x/a.bin-downloading-7", and complete() moves it over the real path.
    m_temporaryPath = path + "-downloading-" + std::to_string(m_id);
    std::string directory = std::filesystem::path(path).parent_path().string();
    if (!directory.empty() && !FileUtils::CreateDirectories(directory)) {
        Logger::Log(LogError, "Networking: Unable to create directory %s", directory);
    } else {
        m_outputFile = FileUtils::SafeOpen(m_temporaryPath, "wb");
        if (!m_outputFile)
            Logger::Log(LogError, "Networking: Unable to create output file %s", m_temporaryPath);
    }
    // A download that has nowhere to go must not be reported as a success.
    if (!m_outputFile)
        m_writeError = true;
    return m_outputFile != nullptr;
}

void NetworkRequestContext::setEventSourceCallbacks(bool on)
{
    m_eventSourceEnabled = on;
    // 0 turns off the low-speed abort that CreateHandle set.
    if (on && m_handle) // a stream may stay silent for a long time
        curl_easy_setopt(m_handle, CURLOPT_LOW_SPEED_TIME, 0L);
}

void NetworkRequestContext::setEventCallbacks(ProgressCallback progress, CompletedCallback completed,
    EventSourceCallback eventSource)
{
    m_progressCallback = std::move(progress);
    m_completedCallback = std::move(completed);
    m_eventSourceCallback = std::move(eventSource);
}

size_t NetworkRequestContext::HandleCurlHeader(char* data, size_t size, size_t count, void* context)
{
    return static_cast<NetworkRequestContext*>(context)->onHeader(data, size * count);
}

size_t NetworkRequestContext::HandleCurlData(char* data, size_t size, size_t count, void* context)
{
    return static_cast<NetworkRequestContext*>(context)->onData(data, size * count);
}

size_t NetworkRequestContext::refuseTooLarge(const char* what)
{
    // Logged once per request. Every call returns 0, which the callers pass on to libcurl.
    if (!m_tooLarge)
        Logger::Log(LogError, "Networking: Request %d: the server sent %s over its limit.", m_id, what);
    m_tooLarge = true;
    return 0; // the transfer ends with a write error
}

size_t NetworkRequestContext::onHeader(const char* line, size_t length)
{
    // The count spans every header line received, including those of redirect answers.
    m_headerBytes += length;
    if (m_headerBytes > kMaxHeaderBytes)
        return refuseTooLarge("headers");
    // The first line is the status line. Later lines without a colon, such as the empty line that
    // ends the headers, are ignored. "Content-Type:  text/html\r\n" is stored as "content-type" =
    // "text/html", and a repeated name keeps its last value.
    if (++m_headerLineCount == 1) {
        long code = 0;
        curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &code);
        m_status = static_cast<int>(code);
    } else {
        const char* colon = static_cast<const char*>(std::memchr(line, ':', length));
        if (colon) {
            std::string name(line, colon);
            std::transform(name.begin(), name.end(), name.begin(),
                [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            const char* begin = colon + 1;
            const char* end = line + length;
            while (begin < end && IsBlank(*begin))
                ++begin;
            while (end > begin && IsBlank(end[-1]))
                --end;
            m_responseHeaders[name] = std::string(begin, end);
        }
    }

    curl_off_t length64 = -1;
    curl_easy_getinfo(m_handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length64);
    // Checked again on every line. A new positive length updates m_contentLength for progress
    // reports, and for an in-memory answer it sizes the body buffer the first time.
    if (length64 > 0 && static_cast<uint64_t>(length64) != m_contentLength) {
        if (m_outputPath.empty() && !m_body) {
            // The header only hints at the size; a lying server must not make us allocate gigabytes.
            m_body = std::make_unique<RingBuffer>(std::min<uint64_t>(length64, kMaxInitialBodyBytes), 0);
        }
        m_contentLength = static_cast<uint64_t>(length64);
    }
    return length;
}

size_t NetworkRequestContext::onData(const char* data, size_t length)
{
    // Every complete message is delivered before the leftover text is checked against its limit,
    // so only one unfinished message longer than kMaxEventSourceBytes ends the stream.
    if (m_eventSourceEnabled) {
        appendEventSourceText(std::string(data, length));
        std::string event;
        std::string message;
        while (parseEventSourceMessage(event, message))
            if (m_eventSourceCallback)
                m_eventSourceCallback(m_id, event, message);
        if (m_eventSourceBuffer.size() > kMaxEventSourceBytes)
            return refuseTooLarge("an EventSource message");
    } else if (!m_outputPath.empty()) {
        // A failed file write is noted, but the transfer goes on; complete() then discards the
        // file.
        if (!m_outputFile || std::fwrite(data, 1, length, m_outputFile) != length)
            m_writeError = true;
    } else if (!storeBody(data, length)) {
        return 0; // over the limit or out of memory: the library ends the transfer with a write error
    }

    auto now = std::chrono::steady_clock::now();
    // The first piece always triggers a report, and later pieces at most every 250 ms. The count
    // sent excludes the current piece, which is added after the report.
    if (m_progressEnabled && (!m_progressSent || now - m_lastProgress >= kProgressInterval)) {
        if (m_progressCallback)
            m_progressCallback(m_id, m_bytesReceived, m_contentLength);
        m_progressSent = true;
        m_lastProgress = now;
    }
    m_bytesReceived += length;
    return length;
}

bool NetworkRequestContext::storeBody(const char* data, size_t length)
{
    uint64_t held = m_body ? m_body->dataSize() : 0;
    // Checked before any growth, so the limit holds whatever the buffer's capacity.
    if (held + length > kMaxBodyBytes) {
        refuseTooLarge("a body");
        return false;
    }
    try {
        if (!m_body)
            m_body = std::make_unique<RingBuffer>(kFirstBodyBytes, 0);
        // Growth is at least double, with room for twice the piece: capacity 16384 with 1000 free
        // and 5000 arriving becomes 32768. It never goes beyond kMaxBodyBytes, and the check above
        // guarantees that much is enough.
        if (m_body->freeSize() < length) {
            uint64_t capacity = m_body->capacity();
            m_body->resize(std::min(std::max<uint64_t>(capacity + 2 * length, 2 * capacity), kMaxBodyBytes));
        }
        return m_body->write(data, length);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void NetworkRequestContext::appendEventSourceText(const std::string& text)
{
    std::size_t skip = 0;
    // A CR that ended a blank line at the end of the last chunk may be followed by the LF of the
    // same CR LF; that LF is dropped here.
    if (m_skipLineFeed && !text.empty()) {
        skip = text[0] == '\n' ? 1 : 0;
        m_skipLineFeed = false;
    }
    m_eventSourceBuffer.append(text, skip, std::string::npos);
}

bool NetworkRequestContext::findBlankLine(std::size_t& end, std::size_t& after)
{
    const std::string& buffer = m_eventSourceBuffer;
    const std::size_t size = buffer.size();
    auto isBreak = [](char c) { return c == '\r' || c == '\n'; };
    // A message ends at a line break followed directly by another; CR, LF and CR LF all count.
    // "data: x\n\n" gives end 7, so the message text is "data: x", and after 9.
    for (std::size_t i = m_eventSourceScanned; i < size; ++i) {
        if (!isBreak(buffer[i]))
            continue;
        if (buffer[i] == '\r' && i + 1 == size)
            break; // a CR LF may be on its way
        std::size_t next = i + (buffer[i] == '\r' && buffer[i + 1] == '\n' ? 2 : 1);
        if (next == size)
            break;
        // A single break only ends a line: jump past it, past both bytes if it is a CR LF, and
        // keep scanning.
        if (!isBreak(buffer[next])) {
            i = next - 1;
            continue;
        }
        end = i;
        after = next + 1;
        // The second break may be a CR LF. If its CR is the last byte so far, the LF that may
        // follow is dropped when it arrives.
        if (buffer[next] == '\r') {
            if (after < size && buffer[after] == '\n')
                ++after;
            else if (after == size)
                m_skipLineFeed = true;
        }
        return true;
    }
    // Only new bytes are searched next time; a line break pair may straddle the boundary.
    m_eventSourceScanned = size > 3 ? size - 3 : 0;
    return false;
}

bool NetworkRequestContext::takeCommentLine()
{
    std::string& buffer = m_eventSourceBuffer;
    // Only a comment at the very start of the buffer is taken, and a lone ':' waits for more
    // input.
    if (buffer.size() < 2 || buffer[0] != ':')
        return false;
    auto lineEnd = buffer.find_first_of("\r\n");
    if (lineEnd == std::string::npos)
        return false;
    std::size_t length = 1;
    if (buffer[lineEnd] == '\r') {
        if (lineEnd + 1 == buffer.size())
            return false; // wait for the LF that may follow
        if (buffer[lineEnd + 1] == '\n')
            length = 2;
    }
    buffer.erase(0, lineEnd + length);
    // The buffer has shifted, so the next scan starts from its beginning.
    m_eventSourceScanned = 0;
    return true;
}

bool NetworkRequestContext::parseEventSourceMessage(std::string& event, std::string& data)
{
    std::size_t end = 0;
    std::size_t after = 0;
    if (!findBlankLine(end, after)) {
        // A comment line on its own keeps the stream alive: it becomes a "ping".
        if (!takeCommentLine())
            return false;
        event = "ping";
        return true;
    }

    std::string message = m_eventSourceBuffer.substr(0, end);
    // The message and its ending blank line leave the buffer; whatever follows stays for the next
    // call.
    m_eventSourceBuffer.erase(0, after);
    m_eventSourceScanned = 0;
    std::size_t start = 0;
    // Each line is split at its first colon into field and value. Lines without a colon, and
    // fields other than event and data, are skipped, and a later data line replaces an earlier
    // one. "event: update" followed by "data: 5" gives event "update" and data "5".
    while (start <= message.size()) {
        auto next = message.find_first_of("\r\n", start);
        std::string line = message.substr(start, next == std::string::npos ? std::string::npos : next - start);
        auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string field = line.substr(0, colon);
            // One space after the colon is not part of the value.
            std::size_t valueStart = colon + 1 < line.size() && line[colon + 1] == ' ' ? colon + 2 : colon + 1;
            std::string value = line.substr(valueStart);
            if (field == "event")
                event = value;
            else if (field == "data")
                data = value;
        }
        if (next == std::string::npos)
            break;
        start = next + (message[next] == '\r' && next + 1 < message.size() && message[next + 1] == '\n' ? 2 : 1);
    }
    return true;
}

void NetworkRequestContext::setCompletionCode(CURLcode result)
{
    long code = 0;
    if (m_handle)
        curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &code);
    m_status = static_cast<int>(code);
    // Without a response code, or on any libcurl error, the status becomes the negated libcurl
    // code with its text, even if an HTTP code was seen; a timeout, 28, gives -28.
    if (code == 0 || result != CURLE_OK) {
        m_status = -static_cast<int>(result);
        m_statusText = curl_easy_strerror(result);
    }
}

void NetworkRequestContext::complete(bool cancelled)
{
    // Reports only once; later calls return at once.
    if (m_completed)
        return;
    m_completed = true;

    bool success = m_status >= 200 && m_status <= 299;
    if (m_outputFile) {
        std::fclose(m_outputFile);
        m_outputFile = nullptr;
        // On any failure or cancel the temporary file is removed and the byte count is zeroed, so
        // nothing partial ever appears at the output path.
        if (m_writeError || m_tooLarge || !success || cancelled) {
            FileUtils::DeleteFile(m_temporaryPath);
            m_bytesReceived = 0;
        } else if (!FileUtils::MoveFile(m_temporaryPath, m_outputPath)) {
            m_writeError = true;
            Logger::Log(LogError, "Networking: Could not move file from %s to %s", m_temporaryPath, m_outputPath);
            // As on every other failure, nothing half-done is left behind.
            FileUtils::DeleteFile(m_temporaryPath);
            m_bytesReceived = 0;
        }
    } else if (!m_outputPath.empty()) {
        m_bytesReceived = 0; // the output file never opened: nothing was kept
    }

    // Without a completion callback the file is still settled above, but nothing is reported.
    if (!m_completedCallback)
        return;
    // A file problem outranks a cancel, which outranks an oversized answer, which outranks the
    // transfer's own status.
    int code = m_writeError ? kStatusOutputFileFailed
        : cancelled         ? kStatusCancelled
        : m_tooLarge        ? kStatusResponseTooLarge
                            : m_status;
    if (code == kStatusResponseTooLarge)
        m_statusText = "Response too large";
    std::string body;
    // An in-memory body is handed over unless the request was cancelled. Otherwise, for an error
    // status, whatever text of the answer is left in the event buffer is passed on.
    if (code == kStatusResponseTooLarge) {
        // A part of an answer is not the answer.
    } else if (!cancelled && m_body && m_body->dataSize() > 0) {
        body.resize(m_body->dataSize());
        m_body->read(body.data(), body.size());
    } else if (code > 399 && !m_eventSourceBuffer.empty()) {
        body = m_eventSourceBuffer;
    }
    if (!isQuiet()) {
        bool toFile = !m_outputPath.empty();
        auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_startTime);
        Logger::Log(LogDebug, "Networking: Completed request %d: (%s %s) with code %d (%s %d bytes)%s in %d ms.", m_id,
            m_method, m_url, code, toFile ? "wrote" : "have", (int64_t)(toFile ? m_bytesReceived : body.size()),
            cancelled ? " CANCELLED" : "", (int64_t)elapsed.count());
    }
    // m_bytesReceived holds the bytes downloaded, or 0 when a file download kept nothing.
    m_completedCallback(m_id, m_responseHeaders, code, m_statusText, std::move(body), m_bytesReceived, m_responseType);
}
