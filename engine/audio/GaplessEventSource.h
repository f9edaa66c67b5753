#pragma once

// What the "Gapless Events" thread serves: something that leaves events in a mailbox from the mixing
// thread, to be delivered here, away from it.
class GaplessEventSource {
public:
    virtual ~GaplessEventSource() = default;
    // On the events thread: delivers what the mailbox holds.
    virtual void deliverEvents() = 0;
};
