#pragma once

#include "net/HttpRequestParser.h"
#include "net/HttpResponseWriter.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// One client connection of the local HTTP server. It reads requests one at a time (through
// HttpRequestParser), hands each to the server, and writes the answer that comes back later
// through its HttpResponseWriter. Everything here runs on the server thread.
class HttpSession : public std::enable_shared_from_this<HttpSession>, private HttpResponseWriterObserver {
public:
    // Returns false when the request's method is not served.
    using RequestSink = std::function<bool(const std::shared_ptr<HttpSession>&, HttpIncomingRequest&&)>;

    HttpSession(boost::asio::ip::tcp::socket socket, RequestSink sink);
    ~HttpSession();

    void start();
    void close();
    bool closed() const { return m_closed; }

    // The peer address as raw bytes: 4 for IPv4, 16 for IPv6, empty if unknown.
    const std::vector<uint8_t>& remoteAddress() const { return m_remoteAddress; }

    // Called once when the client goes away before its answer is complete.
    void setAbortHandler(std::function<void()> handler);

    // Answer writing, for the request in progress.
    void beginResponse(const std::string& statusText, const HttpHeaderList& headers, bool chunked,
        uint64_t contentLength);
    void writeBody(std::string data, std::function<void(bool)> written = {});
    // Sends length bytes of the open file fd from offset (sendfile on this plain TCP
    // socket, a bounded copy where the file cannot be sent that way). The caller keeps fd
    // open until written runs; it gets false if the file ended early or the client went.
    void writeFile(int fd, uint64_t offset, uint64_t length, std::function<void(bool)> written);
    void writeChunk(const std::string& data);
    void endChunked();
    void finishResponse();

private:
    void readMore();
    void onRead(const boost::system::error_code& ec, std::size_t bytes);
    void onReadable(const boost::system::error_code& ec);
    void parseBuffered();
    void answerParseError(const boost::system::error_code& ec);
    void answerPlain(unsigned status, const char* reason);
    void resumePipeline();
    void onWriteFailed() override;
    void onWritesDrained() override;
    void onWritesProgressed() override;
    void touch();
    void armIdleTimer(std::chrono::steady_clock::time_point deadline);
    void onIdleTimer(const boost::system::error_code& ec);
    void abortRequest();

    boost::asio::ip::tcp::socket m_socket;
    boost::asio::steady_timer m_idleTimer;
    RequestSink m_sink;
    boost::beast::flat_buffer m_input;
    HttpRequestParser m_requestParser;
    HttpResponseWriter m_writer;
    std::chrono::steady_clock::time_point m_lastActivity;
    std::vector<uint8_t> m_remoteAddress;
    std::function<void()> m_abortHandler;
    std::shared_ptr<HttpSession> m_pausedSelf; // held while reading waits for a full input to drain
    bool m_reading = false;
    std::size_t m_readSize = 0; // bytes asked for by the read in progress
    bool m_inputDrained = false; // the last read got less than it asked for: the socket was empty
    bool m_busy = false; // a request is waiting for (or receiving) its answer
    bool m_closeAfterWrites = false;
    bool m_draining = false; // after an error answer: input is discarded
    bool m_lingering = false; // the error answer is out; the socket closes soon
    bool m_closed = false;
};
