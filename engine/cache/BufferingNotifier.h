#pragma once

#include "util/RankedMutex.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <thread>

class CachingFileReaderObserver;

// Delivers the buffering changes of every reader on one thread of its own, in the order they
// happened, so observers never hear of them on a reader's threads. The first notice starts the
// thread; stop() drops what is pending and joins it, and a later notice starts it again.
class BufferingNotifier {
public:
    // Never destroyed: readers may still report while the process exits.
    static BufferingNotifier& Shared();

    BufferingNotifier() = default;
    ~BufferingNotifier();
    BufferingNotifier(const BufferingNotifier&) = delete;
    BufferingNotifier& operator=(const BufferingNotifier&) = delete;

    void post(std::shared_ptr<CachingFileReaderObserver> observer, bool buffering);
    // Drops the reference on the notifier's thread, in turn with the notices.
    void release(std::shared_ptr<void> reference);
    // From an observer on the notifier's own thread it only ends the thread after that call.
    void stop();

private:
    struct Notice {
        std::shared_ptr<CachingFileReaderObserver> observer; // none: only `kept` is let go
        bool buffering;
        std::shared_ptr<void> kept;
    };

    void enqueue(Notice notice);

    void run();

    RankedMutex m_mutex {LockRank::BufferingNotifier, "bufferingNotifier"};
    std::condition_variable_any m_wake;
    std::deque<Notice> m_notices;
    bool m_stopping = false;
    bool m_running = false;
    std::thread m_thread;
};
