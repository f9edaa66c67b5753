#include "binding/NodeEventQueue.h"

#include "binding/NodeEvent.h"

#include <uv.h>

#include <atomic>
#include <deque>
#include <mutex>

namespace {

// The queue outlives static destruction: engine threads may still post while the process exits.
struct EventQueue {
    std::mutex mutex;
    std::deque<std::shared_ptr<NodeEvent>> events;
};
EventQueue& Queue()
{
    static auto* queue = new EventQueue();
    return *queue;
}

uv_async_t g_wakeUp;
std::atomic<bool> g_initialized {false};
// True on the main thread while it drains: what it posts meanwhile is drained in the same
// pass, so it needs no wake-up.
thread_local bool t_draining = false;

void Drain(uv_async_t*)
{
    t_draining = true;
    EventQueue& queue = Queue();
    std::unique_lock<std::mutex> lock(queue.mutex);
    while (!queue.events.empty()) {
        std::shared_ptr<NodeEvent> event = std::move(queue.events.front());
        queue.events.pop_front();
        // Script code may post new events (by logging, say): never hold the lock while it runs.
        lock.unlock();
        event->process();
        event.reset();
        lock.lock();
    }
    t_draining = false;
}

} // namespace

void NodeEventQueue::Initialize()
{
    if (g_initialized.exchange(true))
        return;
    uv_async_init(uv_default_loop(), &g_wakeUp, Drain);
}

void NodeEventQueue::Post(std::shared_ptr<NodeEvent> event)
{
    {
        EventQueue& queue = Queue();
        std::lock_guard<std::mutex> lock(queue.mutex);
        queue.events.push_back(std::move(event));
    }
    if (g_initialized.load() && !t_draining)
        uv_async_send(&g_wakeUp);
}
