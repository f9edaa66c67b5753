#include "audio/GaplessEvents.h"

#include "audio/GaplessEventSource.h"
#include "util/Utils.h"

#include <algorithm>
#include <cerrno>

GaplessEvents& GaplessEvents::Shared()
{
    static auto* events = new GaplessEvents();
    return *events;
}

GaplessEvents::GaplessEvents()
{
    sem_init(&m_wakeUp, 0, 0);
}

GaplessEvents::~GaplessEvents()
{
    stop();
    sem_destroy(&m_wakeUp);
}

void GaplessEvents::attach(const std::shared_ptr<GaplessEventSource>& stream)
{
    std::lock_guard<RankedMutex> lock(m_mutex);
    m_streams.erase(std::remove_if(m_streams.begin(), m_streams.end(), [](const auto& s) { return s.expired(); }),
        m_streams.end());
    m_streams.push_back(stream);
    if (!m_thread.joinable()) {
        m_stopping = false;
        m_thread = std::thread([this] { run(); });
    }
}

void GaplessEvents::wake()
{
    sem_post(&m_wakeUp);
}

void GaplessEvents::stop()
{
    std::thread thread;
    {
        std::lock_guard<RankedMutex> lock(m_mutex);
        m_stopping = true;
        thread = std::move(m_thread);
    }
    sem_post(&m_wakeUp);
    if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach(); // from an event's own handler: the loop ends as that returns
        else
            thread.join();
    }
}

std::vector<std::shared_ptr<GaplessEventSource>> GaplessEvents::liveStreams()
{
    std::lock_guard<RankedMutex> lock(m_mutex);
    std::vector<std::shared_ptr<GaplessEventSource>> live;
    for (const auto& stream : m_streams) {
        if (auto locked = stream.lock())
            live.push_back(std::move(locked));
    }
    return live;
}

void GaplessEvents::run()
{
    Utils::SetThreadName("Gapless Events");
    for (;;) {
        if (sem_wait(&m_wakeUp) != 0 && errno == EINTR)
            continue;
        {
            std::lock_guard<RankedMutex> lock(m_mutex);
            if (m_stopping)
                return;
        }
        for (const auto& stream : liveStreams())
            stream->deliverEvents();
    }
}
