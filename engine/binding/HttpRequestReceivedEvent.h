#pragma once

#include "binding/NodeEvent.h"
#include "net/AsyncHttpRequest.h"

#include <cstdint>
#include <string>

// A request to the local HTTP server, for the script to answer by its id.
class HttpRequestReceivedEvent : public NodeEvent {
public:
    explicit HttpRequestReceivedEvent(const AsyncHttpRequest& request);
    void process() override;

private:
    uint64_t m_id;
    std::string m_method;
    std::string m_path;
    std::string m_query;
    std::string m_remoteAddress;
    HttpHeaderList m_headers;
};
