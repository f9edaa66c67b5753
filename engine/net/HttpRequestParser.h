#pragma once

#include "net/HttpDiscardedBody.h"

#include <boost/beast/http/parser.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>

using HttpIncomingRequest = boost::beast::http::request<HttpDiscardedBody>;

// Reads the requests of one client connection, one at a time, from the bytes the client sent so far.
// Requests are bounded: headers are held, so they are capped; a body is dropped as it arrives, and
// its limit caps how long one request may keep the connection busy reading.
class HttpRequestParser {
public:
    static constexpr uint64_t kMaxHeaderBytes = 16 * 1024;
    static constexpr uint64_t kMaxBodyBytes = 1024 * 1024;

    // Parses from the front of the size unparsed bytes at data and answers how many it used; the
    // caller drops those and keeps the rest for the next call. Nothing used and neither complete()
    // nor failed() means the parser waits for more bytes.
    std::size_t put(const void* data, std::size_t size);

    bool complete() const { return m_complete; }
    bool failed() const { return static_cast<bool>(m_error); }
    // Why the request failed: header_limit, body_limit, or another beast http error.
    boost::system::error_code error() const { return m_error; }
    // True once per request, when its header asked to hear "100 Continue" before sending its body.
    bool takeContinueRequest();

    // The complete request; the parser then starts over for the next one.
    HttpIncomingRequest release();
    // Forgets the request in progress (after an error).
    void reset();

private:
    void begin();

    std::optional<boost::beast::http::request_parser<HttpDiscardedBody>> m_parser;
    uint64_t m_headerBytes = 0; // header bytes of the request being parsed
    bool m_continueChecked = false; // its Expect header has been looked at
    bool m_continueRequested = false;
    bool m_complete = false;
    boost::system::error_code m_error;
};
