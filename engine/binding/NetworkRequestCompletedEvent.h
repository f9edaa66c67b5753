#pragma once

#include "binding/NodeEvent.h"
#include "net/NetworkRequestContext.h"

#include <cstdint>
#include <string>

// The end of a script request: status, headers and the body (text or binary).
class NetworkRequestCompletedEvent : public NodeEvent {
public:
    NetworkRequestCompletedEvent(int id, NetworkRequestContext::ResponseHeaders headers, int status,
        std::string statusText, std::string body, uint64_t bytesWritten, bool binary);

    void process() override;

    // The largest body a script binary buffer is made for.
    static constexpr uint64_t kMaxBinaryBytes = 1073741823;

private:
    int m_id;
    NetworkRequestContext::ResponseHeaders m_headers;
    int m_status;
    std::string m_statusText;
    std::string m_body;
    uint64_t m_bytesWritten;
    bool m_binary;
};
