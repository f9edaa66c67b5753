#include "binding/NodeEventQueue.h"

#include "binding/NodeEvent.h"

#include <uv.h>

#include <atomic>
#include <deque>
#include <mutex>

namespace {

std::mutex g_queueMutex;
std::deque<std::shared_ptr<NodeEvent>> g_queue;
uv_async_t g_wakeUp;
std::atomic<bool> g_initialized {false};

void Drain(uv_async_t*)
{
    std::unique_lock<std::mutex> lock(g_queueMutex);
    while (!g_queue.empty()) {
        std::shared_ptr<NodeEvent> event = std::move(g_queue.front());
        g_queue.pop_front();
        // Script code may post new events (by logging, say): never hold the lock while it runs.
        lock.unlock();
        event->process();
        event.reset();
        lock.lock();
    }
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
        std::lock_guard<std::mutex> lock(g_queueMutex);
        g_queue.push_back(std::move(event));
    }
    if (g_initialized.load())
        uv_async_send(&g_wakeUp);
}
