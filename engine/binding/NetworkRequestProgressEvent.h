/*
 * Holds one progress report, a request id with two byte counts, taken by value so the posting
 * thread keeps nothing shared with the event.
 */
#pragma once

#include "binding/NodeEvent.h"

#include <cstdint>

// How far a script request has come.
class NetworkRequestProgressEvent : public NodeEvent {
public:
    NetworkRequestProgressEvent(int id, uint64_t downloaded, uint64_t total)
        : m_id(id)
        , m_downloaded(downloaded)
        , m_total(total)
    {
    }

    void process() override;

private:
    int m_id;
    uint64_t m_downloaded;
    uint64_t m_total;
};
