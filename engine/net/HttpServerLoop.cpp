#include "net/HttpServerLoop.h"

#include <boost/asio/post.hpp>

HttpServerLoop::HttpServerLoop(boost::asio::io_context& context)
    : m_context(&context)
{
}

bool HttpServerLoop::defer(std::function<void()> fn)
{
    std::lock_guard<RankedMutex> lock(m_mutex);
    if (!m_context)
        return false;
    boost::asio::post(*m_context, std::move(fn));
    return true;
}

void HttpServerLoop::detach()
{
    std::lock_guard<RankedMutex> lock(m_mutex);
    m_context = nullptr;
}
