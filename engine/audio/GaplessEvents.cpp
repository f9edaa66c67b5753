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
    std::thread ended;
    {
        std::lock_guard<RankedMutex> lock(m_mutex);
        m_streams.erase(std::remove_if(m_streams.begin(), m_streams.end(), [](const auto& s) { return s.expired(); }),
            m_streams.end());
        m_streams.push_back(stream);
        if (m_thread.joinable() && !m_exited) {
            // A stop from inside an event is taken back while its loop has not ended.
            m_stopping = false;
            return;
        }
        // A thread that ended on its own stop is out of its loop: the join below does not wait.
        ended = std::move(m_thread);
        m_stopping = false;
        m_exited = false;
        m_thread = std::thread([this] { run(); });
    }
    if (ended.joinable())
        ended.join();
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
        // From an event's own handler the loop ends as that returns; the thread stays to be joined by the
        // next stop or attach from another thread.
        if (m_thread.get_id() != std::this_thread::get_id())
            thread = std::move(m_thread);
    }
    sem_post(&m_wakeUp);
    if (thread.joinable())
        thread.join();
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
            // Moved out by a stop, which joins it; or stopped from inside an event, with its owner to join it.
            const bool current = m_thread.get_id() == std::this_thread::get_id();
            if (!current)
                return;
            if (m_stopping) {
                m_exited = true;
                return;
            }
        }
        for (const auto& stream : liveStreams())
            stream->deliverEvents();
    }
}
