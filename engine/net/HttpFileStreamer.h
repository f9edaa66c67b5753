#pragma once

#include "net/AsyncHttpRequest.h"
#include "util/RingBuffer.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// Answers a request with the content of a local file. A reader thread keeps a
// bounded ring filled from the file; the server loop sends from the ring one block at
// a time, each only after the connection took the previous one, so memory stays
// bounded however slowly the client reads.
class HttpFileStreamer : public std::enable_shared_from_this<HttpFileStreamer>
{
public:
    static constexpr uint64_t kRingBytes = 512 * 1024;
    static constexpr uint64_t kHistoryBytes = 32 * 1024;
    static constexpr uint64_t kReadBytes = 128 * 1024;
    static constexpr uint64_t kBlockBytes = 32 * 1024;
    // Blocks that are ready go out together in one write, fewer trips through the loop.
    static constexpr uint64_t kBlocksPerWrite = 4;

    // onFinished runs once on the server loop when the answer is done or abandoned.
    HttpFileStreamer(std::shared_ptr<AsyncHttpRequest> request, HttpHeaderList headers, std::string path,
        std::function<void()> onFinished);
    ~HttpFileStreamer();

    // Opens the file and starts answering, from the server loop.
    void start();

private:
    void open();
    void answerNotFound(const std::shared_ptr<HttpSession>& session);
    void runReader();
    bool readerHasWork();
    void wakeReader();
    void sendBlock();
    void onBlockWritten(bool ok, uint64_t bytes);
    void abort();
    void fail();
    void finish();

    std::shared_ptr<AsyncHttpRequest> m_request;
    std::weak_ptr<HttpSession> m_session;
    RingBuffer m_ring;
    std::string m_path;
    HttpHeaderList m_headers;
    uint64_t m_totalSize = 0;
    FILE* m_file = nullptr;
    std::function<void()> m_onFinished;

    // Reader thread side.
    std::mutex m_mutex;
    std::condition_variable m_condition;
    uint64_t m_bytesRead = 0;
    std::atomic<bool> m_needSend { false };
    std::atomic<bool> m_aborted { false };
    std::atomic<bool> m_endOfFile { false };
    std::atomic<bool> m_finished { false };

    // Server loop side.
    uint64_t m_bytesSent = 0;
    bool m_writing = false;
};
