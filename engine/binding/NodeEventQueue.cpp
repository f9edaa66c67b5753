#include "binding/NodeEventQueue.h"

#include "binding/NodeEvent.h"
#include "util/RankedMutex.h"

#include <uv.h>

#include <atomic>
#include <deque>

namespace {

// The queue outlives static destruction: engine threads may still post while the process exits.
struct EventQueue {
    RankedMutex mutex {LockRank::NodeEventQueue, "nodeEventQueue"};
    std::deque<std::shared_ptr<NodeEvent>> events;
};
EventQueue& Queue()
{
    static auto* queue = new EventQueue();
    return *queue;
}

uv_async_t g_wakeUp;
bool g_initialized = false; // under the queue's mutex, so no post touches a closed handle
// True on the main thread while it drains: what it posts meanwhile is drained in the same
// pass, so it needs no wake-up.
thread_local bool t_draining = false;

void Drain(uv_async_t*)
{
    t_draining = true;
    EventQueue& queue = Queue();
    std::unique_lock<RankedMutex> lock(queue.mutex);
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
    EventQueue& queue = Queue();
    std::lock_guard<RankedMutex> lock(queue.mutex);
    if (g_initialized)
        return;
    uv_async_init(uv_default_loop(), &g_wakeUp, Drain);
    g_initialized = true;
}

void NodeEventQueue::Shutdown()
{
    EventQueue& queue = Queue();
    std::lock_guard<RankedMutex> lock(queue.mutex);
    if (!g_initialized)
        return;
    g_initialized = false;
    queue.events.clear();
    uv_close(reinterpret_cast<uv_handle_t*>(&g_wakeUp), nullptr);
}

void NodeEventQueue::Post(std::shared_ptr<NodeEvent> event)
{
    EventQueue& queue = Queue();
    std::lock_guard<RankedMutex> lock(queue.mutex);
    if (!g_initialized)
        return; // the loop is gone: nobody would run it
    queue.events.push_back(std::move(event));
    if (!t_draining)
        uv_async_send(&g_wakeUp);
}
