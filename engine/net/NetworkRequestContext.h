#pragma once

#include "net/NetworkRequest.h"
#include "util/RingBuffer.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>

// One HTTP request made by the script: its transfer handle, what came back so far,
// and where the body goes (memory, a file, or an EventSource parser). Built on a
// worker thread, then driven only by the network manager's thread.
class NetworkRequestContext : public std::enable_shared_from_this<NetworkRequestContext> {
public:
    using ResponseHeaders = std::map<std::string, std::string>;
    using ProgressCallback = std::function<void(int id, uint64_t downloaded, uint64_t total)>;
    using CompletedCallback = std::function<void(int id, const ResponseHeaders& headers, int status,
        const std::string& statusText, std::string body, uint64_t bytesWritten, const std::string& responseType)>;
    using EventSourceCallback = std::function<void(int id, const std::string& event, const std::string& data)>;

    static constexpr int kStatusCancelled = -10000;
    static constexpr int kStatusOutputFileFailed = -10001;
    // The server sent more than a request may hold: a body kept in memory, an EventSource
    // message or the headers over their limits.
    static constexpr int kStatusResponseTooLarge = -10002;
    static constexpr uint64_t kMaxBodyBytes = 128 * 1024 * 1024;
    static constexpr uint64_t kMaxEventSourceBytes = 1024 * 1024;
    static constexpr uint64_t kMaxHeaderBytes = 256 * 1024;

    NetworkRequestContext(int id, const std::string& method, const std::string& url,
        const NetworkRequest::Headers& headers, uint64_t startOffset, const std::string& body, long timeoutMs,
        const std::string& bodyFilePath);
    ~NetworkRequestContext();
    NetworkRequestContext(const NetworkRequestContext&) = delete;
    NetworkRequestContext& operator=(const NetworkRequestContext&) = delete;

    int id() const { return m_id; }
    CURL* handle() const { return m_handle; }
    const std::string& url() const { return m_url; }

    void setResponseType(const std::string& type) { m_responseType = type; }
    bool setOutputFile(const std::string& path);
    void setProgressCallbacks(bool on) { m_progressEnabled = on; }
    void setEventSourceCallbacks(bool on);
    void setEventCallbacks(ProgressCallback progress, CompletedCallback completed, EventSourceCallback eventSource);

    // From the transfer's completion result.
    void setCompletionCode(CURLcode result);
    // Ends the request exactly once: settles the output file and reports completion.
    void complete(bool cancelled);

    void appendEventSourceText(const std::string& text);
    // Takes one message off the front of the EventSource buffer; false if none is complete.
    // Lines end with CR LF, LF or CR; a blank line ends a message.
    bool parseEventSourceMessage(std::string& event, std::string& data);

    // The first content length that fits a body in memory up front; longer bodies grow into it.
    static constexpr uint64_t kMaxInitialBodyBytes = 8 * 1024 * 1024;

private:
    static size_t HandleCurlHeader(char* data, size_t size, size_t count, void* context);
    static size_t HandleCurlData(char* data, size_t size, size_t count, void* context);
    size_t onHeader(const char* line, size_t length);
    size_t onData(const char* data, size_t length);
    bool storeBody(const char* data, size_t length);
    bool findBlankLine(std::size_t& end, std::size_t& after);
    bool takeCommentLine();
    size_t refuseTooLarge(const char* what);
    bool isQuiet() const;

    const int m_id;
    std::string m_method;
    std::string m_url;
    std::string m_responseType;
    int m_status = 0;
    uint64_t m_contentLength = 0;
    std::string m_statusText;
    ResponseHeaders m_responseHeaders;
    std::unique_ptr<RingBuffer> m_body;
    CURL* m_handle = nullptr;
    NetworkRequest::HandleLists m_lists;
    std::string m_requestBody;
    ProgressCallback m_progressCallback;
    CompletedCallback m_completedCallback;
    EventSourceCallback m_eventSourceCallback;
    int m_headerLineCount = 0;
    bool m_progressEnabled = false;
    bool m_eventSourceEnabled = false;
    std::string m_eventSourceBuffer;
    std::size_t m_eventSourceScanned = 0; // bytes known to hold no blank line (less a few at the end)
    bool m_skipLineFeed = false; // a CR ended the last message: a LF right after belongs to it
    uint64_t m_headerBytes = 0;
    bool m_tooLarge = false;
    std::string m_temporaryPath;
    std::string m_outputPath;
    FILE* m_outputFile = nullptr;
    bool m_writeError = false;
    bool m_completed = false;
    uint64_t m_bytesReceived = 0;
    std::chrono::steady_clock::time_point m_lastProgress;
    bool m_progressSent = false;
    std::chrono::steady_clock::time_point m_startTime;
};
