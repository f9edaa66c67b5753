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
    m_deferred.push_back(std::move(fn));
    if (!m_runPosted) {
        m_runPosted = true;
        boost::asio::post(*m_context, [self = shared_from_this()]() { self->runDeferred(); });
    }
    return true;
}

void HttpServerLoop::runDeferred()
{
    {
        std::lock_guard<RankedMutex> lock(m_mutex);
        m_running.swap(m_deferred);
        m_runPosted = false;
    }
    for (auto& fn : m_running) {
        fn();
        fn = nullptr; // what it holds goes as soon as it has run
    }
    m_running.clear();
}

void HttpServerLoop::detach()
{
    std::vector<std::function<void()>> dropped;
    {
        std::lock_guard<RankedMutex> lock(m_mutex);
        m_context = nullptr;
        dropped.swap(m_deferred);
    }
    // What it holds (requests, connections) goes now, outside the lock.
    dropped.clear();
}
