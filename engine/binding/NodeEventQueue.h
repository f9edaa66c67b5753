#pragma once

#include <memory>
#include <vector>

class NodeEvent;

// The one module-wide queue of events to the script. Any thread posts; the main thread drains it when
// woken through a libuv async handle. The handle stays referenced, so a loaded engine keeps the
// host's event loop alive.
class NodeEventQueue {
public:
    // Once, on the main thread, when the module loads.
    static void Initialize();
    // When the host's environment goes away: later posts are dropped, the handle is closed.
    static void Shutdown();
    static void Post(std::shared_ptr<NodeEvent> event);
    // Several events at once, in order.
    static void PostAll(std::vector<std::shared_ptr<NodeEvent>>&& events);
};
