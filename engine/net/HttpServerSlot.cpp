#include "net/HttpServerSlot.h"

HttpServerSlot::Turn::Turn(HttpServerSlot& slot)
    : m_slot(slot)
{
    std::unique_lock<RankedMutex> lock(m_slot.m_mutex);
    m_slot.m_turnFree.wait(lock, [this]() { return !m_slot.m_busy; });
    m_slot.m_busy = true;
}

HttpServerSlot::Turn::~Turn()
{
    {
        std::lock_guard<RankedMutex> lock(m_slot.m_mutex);
        m_slot.m_busy = false;
    }
    m_slot.m_turnFree.notify_all();
}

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
    Turn turn(*this);
    if (!m_server)
        m_server = m_make();
    return m_server->start(port);
}

void HttpServerSlot::stop()
{
    Turn turn(*this);
    // Its thread ends here, before the turn passes to a start that would run the next one.
    m_server.reset();
}
