#pragma once

#include "binding/AudioAsyncWorker.h"
#include "net/NetworkRequestContext.h"

#include <memory>

// Hands a script request to the network manager; the callback says it was queued, not that it ended.
class NetworkFetchWorker : public AudioAsyncWorker {
public:
    NetworkFetchWorker(v8::Local<v8::Value> callback, std::shared_ptr<NetworkRequestContext> context);
    void Execute() override;

    // The request described by networkFetch's id, method, url and options.
    static std::shared_ptr<NetworkRequestContext> BuildContext(int id, const std::string& method,
        const std::string& url, v8::Local<v8::Value> options);
    // Makes the manager's callbacks post the three request events.
    static void InstallEventForwarders();

private:
    std::shared_ptr<NetworkRequestContext> m_context;
};
