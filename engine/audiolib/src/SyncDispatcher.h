#pragma once

#include "audiolib/audiolib.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace audiolib {

// Calls deferred syncs on the library's own sync thread, in the order they happened.
class SyncDispatcher {
public:
    static SyncDispatcher& Shared();

    void post(SYNCPROC* proc, HSYNC sync, DWORD channel, DWORD data, void* user);
    // Blocks until every sync posted before the call has run (not from the sync thread).
    void drain();

private:
    SyncDispatcher();
    void run();

    struct Call {
        SYNCPROC* proc;
        HSYNC sync;
        DWORD channel;
        DWORD data;
        void* user;
    };
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Call> m_calls;
    bool m_busy = false;
    std::thread m_thread;
};

} // namespace audiolib
