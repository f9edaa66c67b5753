#include "net/HttpServerSlot.h"

HttpServerSlot::HttpServerSlot(Factory make)
    : m_make(std::move(make))
{
}

HttpServerSlot::~HttpServerSlot()
{
    stop();
}

int HttpServerSlot::start(int port)
{
    std::lock_guard<RankedMutex> lock(m_mutex);
    if (!m_server)
        m_server = m_make();
    return m_server->start(port);
}

void HttpServerSlot::stop()
{
    std::unique_ptr<HttpServer> server;
    {
        std::lock_guard<RankedMutex> lock(m_mutex);
        server = std::move(m_server);
    }
    if (server)
        server->stop();
}
