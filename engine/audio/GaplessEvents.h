#pragma once

#include "util/RankedMutex.h"

#include <semaphore.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class GaplessEventSource;

// The "Gapless Events" thread: what gapless streams report from the mixing thread (a track started, gave
// its last byte, looped, handed over to the next one) reaches the log and the player from here. The mixing
// thread only leaves an event in its stream's mailbox and wakes this thread, which neither blocks nor
// allocates. Never destroyed (streams may report while the process exits); stop() joins the thread, and
// a later attach starts it again. A stop from inside an event cannot join the thread it runs on: the
// thread ends as the event returns and is joined by the next stop or attach from another thread.
class GaplessEvents {
public:
    static GaplessEvents& Shared();

    GaplessEvents();
    ~GaplessEvents();
    GaplessEvents(const GaplessEvents&) = delete;
    GaplessEvents& operator=(const GaplessEvents&) = delete;

    // Not on the mixing thread.
    void attach(const std::shared_ptr<GaplessEventSource>& stream);
    // Safe on a real-time thread.
    void wake();
    void stop();

private:
    void run();
    std::vector<std::shared_ptr<GaplessEventSource>> liveStreams();

    sem_t m_wakeUp;
    // the streams, the stopping and ended flags and the thread handle
    RankedMutex m_mutex {LockRank::GaplessEvents, "gapless.events"};
    std::vector<std::weak_ptr<GaplessEventSource>> m_streams;
    bool m_stopping = false;
    bool m_exited = false; // the thread in m_thread left its loop and only waits to be joined
    std::thread m_thread;
};
