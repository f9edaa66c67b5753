#pragma once

#include "binding/NodeEvent.h"
#include "net/AsyncHttpRequest.h"

#include <memory>

// A request to the local HTTP server, for the script to answer by its id.
class HttpRequestReceivedEvent : public NodeEvent {
public:
    // The request's fields are fixed once it is made, so the event reads them from the request itself.
    explicit HttpRequestReceivedEvent(std::shared_ptr<const AsyncHttpRequest> request);
    void process() override;

private:
    std::shared_ptr<const AsyncHttpRequest> m_request;
};
