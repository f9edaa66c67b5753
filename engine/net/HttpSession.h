#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using HttpHeaderList = std::vector<std::pair<std::string, std::string>>;
using HttpIncomingRequest = boost::beast::http::request<boost::beast::http::string_body>;

// One client connection of the local HTTP server. It parses requests one at a time,
// hands each to the server, and writes the answer that comes back later. Everything
// here runs on the server thread.
class HttpSession : public std::enable_shared_from_this<HttpSession>
{
public:
    // Requests are bounded: the script only ever sees the request line and the
    // headers, so a body is read past and dropped; the limits cap what one client
    // can make the engine hold.
    static constexpr uint64_t kMaxHeaderBytes = 16 * 1024;
    static constexpr uint64_t kMaxBodyBytes = 1024 * 1024;

    // Returns false when the request's method is not served.
    using RequestSink = std::function<bool(const std::shared_ptr<HttpSession>&, HttpIncomingRequest&&)>;

    HttpSession(boost::asio::ip::tcp::socket socket, RequestSink sink);
    ~HttpSession();

    // Case-insensitive comparison of a header name with a lower-case name.
    static bool HeaderNameIs(const std::string& name, const char* lowerName);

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
    void writeChunk(const std::string& data);
    void endChunked();
    void finishResponse();

private:
    struct PendingWrite {
        std::string data;
        std::function<void(bool)> written;
    };

    void readMore();
    void onRead(const boost::system::error_code& ec, std::size_t bytes);
    void parseBuffered();
    void answerParseError(const boost::system::error_code& ec);
    void answerPlain(unsigned status, const char* reason, bool closeAfter);
    void queueWrite(std::string data, std::function<void(bool)> written = {});
    void writeNext();
    void onWritten(const boost::system::error_code& ec);
    void armIdleTimer();
    void abortRequest();

    boost::asio::ip::tcp::socket m_socket;
    boost::asio::steady_timer m_idleTimer;
    RequestSink m_sink;
    boost::beast::flat_buffer m_input;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> m_parser;
    std::deque<PendingWrite> m_writes;
    std::vector<uint8_t> m_remoteAddress;
    std::function<void()> m_abortHandler;
    std::shared_ptr<HttpSession> m_pausedSelf; // held while reading waits for a full input to drain
    uint64_t m_headerBytes = 0;                // header bytes of the request being parsed
    bool m_reading = false;
    bool m_writing = false;
    bool m_busy = false;          // a request is waiting for (or receiving) its answer
    bool m_keepAlive = true;      // the connection stays open after the current answer
    bool m_chunkedAllowed = true; // HTTP/1.0 clients get raw bytes and a close instead
    bool m_chunked = false;
    bool m_closeAfterWrites = false;
    bool m_draining = false;      // after an error answer: input is discarded
    bool m_closed = false;
};
