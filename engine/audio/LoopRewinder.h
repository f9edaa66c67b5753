#pragma once

#include <functional>
#include <memory>
#include <thread>

// A thread that runs one task whenever it is woken: the rewind of a looping track whose source reads
// through the network cache, which may wait (for bytes, or for the reader's thread to restart). The
// mixing thread only wakes it, which neither blocks nor allocates. The thread is joined on destruction.
class LoopRewinder {
public:
    explicit LoopRewinder(std::function<void()> task);
    ~LoopRewinder();
    LoopRewinder(const LoopRewinder&) = delete;
    LoopRewinder& operator=(const LoopRewinder&) = delete;

    // Safe on a real-time thread.
    void wake();

private:
    struct Shared;
    static void Run(const std::shared_ptr<Shared>& shared);

    // The thread's own share: it outlives this object when the task drops the last owner of it.
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};
