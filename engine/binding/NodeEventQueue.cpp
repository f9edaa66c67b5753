#include "binding/NodeEventQueue.h"

#include "binding/NodeEvent.h"
#include "util/RankedMutex.h"

#include <uv.h>

#include <deque>

namespace {

// The queue outlives static destruction: engine threads may still post while the process exits.
struct EventQueue {
    RankedMutex mutex {LockRank::NodeEventQueue, "nodeEventQueue"};
    std::deque<std::shared_ptr<NodeEvent>> events;
    // The main thread is draining: it looks at the queue again before it stops, so what is posted
    // meanwhile needs no wake-up.
    bool draining = false;
};
EventQueue& Queue()
{
    static auto* queue = new EventQueue();
    return *queue;
}

uv_async_t g_wakeUp;
bool g_initialized = false; // under the queue's mutex, so no post touches a closed handle

void Drain(uv_async_t*)
{
    EventQueue& queue = Queue();
    std::deque<std::shared_ptr<NodeEvent>> batch;
    for (;;) {
        {
            std::lock_guard<RankedMutex> lock(queue.mutex);
            queue.draining = !queue.events.empty();
            if (!queue.draining)
                return;
            // Everything posted so far at once: the threads that post wait less for the lock.
            batch.swap(queue.events);
        }
        // Script code may post new events (by logging, say): never hold the lock while it runs.
        for (auto& event : batch) {
            event->process();
            event.reset();
        }
        batch.clear();
    }
}

template <typename Add>
void Enqueue(const Add& add)
{
    EventQueue& queue = Queue();
    std::lock_guard<RankedMutex> lock(queue.mutex);
    if (!g_initialized)
        return; // the loop is gone: nobody would run it
    const bool wasEmpty = queue.events.empty();
    add(queue.events);
    // A non-empty queue has its wake-up on the way already, or is being drained: one wake-up
    // per burst of events, not one per event.
    if (wasEmpty && !queue.draining)
        uv_async_send(&g_wakeUp);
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
    Enqueue([&event](std::deque<std::shared_ptr<NodeEvent>>& events) { events.push_back(std::move(event)); });
}

void NodeEventQueue::PostAll(std::vector<std::shared_ptr<NodeEvent>>&& events)
{
    if (events.empty())
        return;
    Enqueue([&events](std::deque<std::shared_ptr<NodeEvent>>& queued) {
        for (auto& event : events)
            queued.push_back(std::move(event));
    });
}
