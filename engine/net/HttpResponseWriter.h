#pragma once

#include "net/HttpFileSender.h"

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using HttpHeaderList = std::vector<std::pair<std::string, std::string>>;

// What a connection hears from its writer.
class HttpResponseWriterObserver {
public:
    virtual ~HttpResponseWriterObserver() = default;
    // A write failed, or a client that reads nothing let too much pile up: the connection ends.
    virtual void onWriteFailed() = 0;
    // Nothing is left to write.
    virtual void onWritesDrained() = 0;
    // Some answer bytes have left: requests the client sent ahead may go on.
    virtual void onWritesProgressed() = 0;
};

// The answers of one connection on their way out: frames each answer (status line, headers,
// Content-Length or chunks, keep-alive) and queues its bytes; what is queued together leaves
// in one gathered system call, file regions through an HttpFileSender. Server thread only.
class HttpResponseWriter {
public:
    HttpResponseWriter(boost::asio::ip::tcp::socket& socket, HttpResponseWriterObserver& observer);

    // Case-insensitive comparison of a header name with a lower-case name.
    static bool HeaderNameIs(const std::string& name, const char* lowerName);

    // The object this writer lives in, held by every write in flight.
    void setOwner(std::weak_ptr<void> owner) { m_owner = std::move(owner); }

    // A new request: how its answer may be framed.
    void startAnswer(bool keepAlive, bool chunkedAllowed);
    void setKeepAlive(bool keepAlive) { m_keepAlive = keepAlive; }
    bool keepAlive() const { return m_keepAlive; }
    void endAnswer() { m_chunked = false; }

    void beginResponse(const std::string& statusText, const HttpHeaderList& headers, bool chunked,
        uint64_t contentLength);
    // An answer with no body and no headers of the script's.
    void writeEmptyAnswer(unsigned status, const char* reason);
    void write(std::string data, std::function<void(bool)> written = {});
    void writeFile(int fd, uint64_t offset, uint64_t length, std::function<void(bool)> written);
    void writeChunk(const std::string& data);
    void endChunked();

    // Starts writing from a later turn of the loop.
    void flushSoon();
    // Starts writing what is queued now.
    void flush();
    // So much is queued that pipelined requests should wait.
    bool backlogged() const;
    // The connection is closed: whatever is not in flight fails now.
    void stop();

private:
    struct PendingWrite {
        std::string data;
        std::function<void(bool)> written;
        int fd = -1; // a file region instead of data
        uint64_t offset = 0;
        uint64_t length = 0;
    };

    bool joinsLastWrite(std::size_t size) const;
    void onWritten(const boost::system::error_code& ec);
    void fileWriteDone(bool ok);
    void continueWriting(bool ok);

    boost::asio::ip::tcp::socket& m_socket;
    HttpResponseWriterObserver& m_observer;
    std::weak_ptr<void> m_owner;
    HttpFileSender m_fileSender;
    std::deque<PendingWrite> m_writes;
    uint64_t m_queuedBytes = 0; // data bytes in m_writes
    std::size_t m_inFlight = 0; // writes at the front of m_writes that the socket is sending
    bool m_writing = false;
    bool m_flushPosted = false;
    bool m_keepAlive = true; // the connection stays open after the current answer
    bool m_chunkedAllowed = true; // HTTP/1.0 clients get raw bytes and a close instead
    bool m_chunked = false;
    bool m_stopped = false;
};
