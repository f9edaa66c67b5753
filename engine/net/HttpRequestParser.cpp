#include "net/HttpRequestParser.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

namespace http = boost::beast::http;

void HttpRequestParser::begin()
{
    m_parser.emplace();
    m_parser->header_limit(kMaxHeaderBytes);
    m_parser->body_limit(kMaxBodyBytes);
    m_parser->eager(true);
    m_headerBytes = 0;
    m_continueChecked = false;
    m_continueRequested = false;
    m_complete = false;
    m_error = {};
}

std::size_t HttpRequestParser::put(const void* data, std::size_t size)
{
    if (m_complete || m_error)
        return 0;
    if (!m_parser)
        begin();
    boost::system::error_code ec;
    const std::size_t used = m_parser->put(boost::asio::const_buffer(data, size), ec);
    if (!m_parser->is_header_done() && (!ec || ec == http::error::need_more)) {
        // The parser applies its header limit to each call only and takes complete lines as they
        // come, so a header that trickles in is capped here.
        m_headerBytes += used;
        if (m_headerBytes + (size - used) > kMaxHeaderBytes)
            ec = http::error::header_limit;
    }
    if (!m_continueChecked && m_parser->is_header_done() && !m_parser->is_done()
        && (!ec || ec == http::error::need_more)) {
        // A client that asked may hold its body back until it hears from us.
        m_continueChecked = true;
        const auto& header = m_parser->get();
        m_continueRequested =
            header.version() >= 11 && boost::beast::iequals(header[http::field::expect], "100-continue");
    }
    if (ec && ec != http::error::need_more)
        m_error = ec;
    else if (m_parser->is_done())
        m_complete = true;
    return used;
}

bool HttpRequestParser::takeContinueRequest()
{
    const bool requested = m_continueRequested;
    m_continueRequested = false;
    return requested;
}

HttpIncomingRequest HttpRequestParser::release()
{
    HttpIncomingRequest request = m_parser->release();
    m_parser.reset();
    m_complete = false;
    return request;
}

void HttpRequestParser::reset()
{
    m_parser.reset();
    m_complete = false;
    m_continueRequested = false;
    m_error = {};
}
