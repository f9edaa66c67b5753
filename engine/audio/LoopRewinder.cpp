/*
 * Runs one task on its own thread each time a semaphore is posted. The object and the thread share
 * one heap block that holds the task, the semaphore and a quit flag. Because the thread keeps its
 * own owner of that block, it can finish a task that destroyed this object.
 */
#include "audio/LoopRewinder.h"

#include "util/Utils.h"

#include <semaphore.h>

#include <atomic>
#include <cerrno>

struct LoopRewinder::Shared {
    explicit Shared(std::function<void()> work)
        : task(std::move(work))
    {
        sem_init(&wakeUp, 0, 0);
    }
    ~Shared() { sem_destroy(&wakeUp); }

    const std::function<void()> task;
    sem_t wakeUp;
    std::atomic<bool> quit {false};
};

LoopRewinder::LoopRewinder(std::function<void()> task)
    : m_shared(std::make_shared<Shared>(std::move(task)))
{
    auto shared = m_shared;
    // The lambda captures a copy of the shared pointer, so the block stays alive for as long as
    // the thread runs.
    m_thread = std::thread([shared] { Run(shared); });
}

LoopRewinder::~LoopRewinder()
{
    m_shared->quit = true;
    sem_post(&m_shared->wakeUp);
    if (!m_thread.joinable())
        return;
    // Dropped from inside its own task: the thread ends as the task returns, touching only its share.
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();
    else
        m_thread.join();
}

void LoopRewinder::wake()
{
    sem_post(&m_shared->wakeUp);
}

void LoopRewinder::Run(const std::shared_ptr<Shared>& shared)
{
    Utils::SetThreadName("Loop Rewinder");
    while (!shared->quit) {
        // An interrupted wait goes back to recheck quit. The destructor sets quit before posting,
        // so that post ends the loop.
        if (sem_wait(&shared->wakeUp) != 0 && errno == EINTR)
            continue;
        if (shared->quit)
            break;
        shared->task();
    }
}
