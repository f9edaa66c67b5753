#include "binding/NetworkFetchWorker.h"

#include "binding/NetworkRequestCompletedEvent.h"
#include "binding/NetworkRequestEventSourceMessageEvent.h"
#include "binding/NetworkRequestProgressEvent.h"
#include "binding/NodeArguments.h"
#include "binding/NodeEventQueue.h"
#include "binding/NodeHeaders.h"
#include "net/NetworkRequestManager.h"

NetworkFetchWorker::NetworkFetchWorker(v8::Local<v8::Value> callback, std::shared_ptr<NetworkRequestContext> context)
    : AudioAsyncWorker(callback)
    , m_context(std::move(context))
{
}

void NetworkFetchWorker::Execute()
{
    NetworkRequestManager::GetShared()->request(m_context);
}

std::shared_ptr<NetworkRequestContext> NetworkFetchWorker::BuildContext(int id, const std::string& method,
    const std::string& url, v8::Local<v8::Value> options)
{
    v8::Local<v8::Object> object = options->IsObject() ? options.As<v8::Object>() : Nan::New<v8::Object>();
    NodeHeaders::List headers;
    if (NodeArguments::HasOwn(object, "headers")) {
        v8::Local<v8::Value> value;
        if (Nan::Get(object, Nan::New("headers").ToLocalChecked()).ToLocal(&value))
            headers = NodeHeaders::Read(value);
    }
    double offset = NodeArguments::NumberProperty(object, "offset", 0);
    double timeout = NodeArguments::NumberProperty(object, "timeout", 30000);
    auto context = std::make_shared<NetworkRequestContext>(id, method, url, headers,
        offset > 0 ? static_cast<uint64_t>(offset) : 0, NodeArguments::StringProperty(object, "data"),
        timeout > 0 ? static_cast<long>(timeout) : 0, NodeArguments::StringProperty(object, "dataFile"));
    if (NodeArguments::HasOwn(object, "file"))
        context->setOutputFile(NodeArguments::StringProperty(object, "file"));
    context->setProgressCallbacks(NodeArguments::BoolProperty(object, "progress"));
    context->setEventSourceCallbacks(NodeArguments::BoolProperty(object, "eventSource"));
    context->setResponseType(NodeArguments::StringProperty(object, "responseType"));
    return context;
}

void NetworkFetchWorker::InstallEventForwarders()
{
    NetworkRequestManager::GetShared()->setEventCallbacks(
        [](int id, uint64_t downloaded, uint64_t total) {
            NodeEventQueue::Post(std::make_shared<NetworkRequestProgressEvent>(id, downloaded, total));
        },
        [](int id, const NetworkRequestContext::ResponseHeaders& headers, int status, const std::string& statusText,
            std::string body, uint64_t bytesWritten, const std::string& responseType) {
            NodeEventQueue::Post(std::make_shared<NetworkRequestCompletedEvent>(id, headers, status, statusText,
                std::move(body), bytesWritten, responseType == "arraybuffer"));
        },
        [](int id, const std::string& event, const std::string& data) {
            NodeEventQueue::Post(std::make_shared<NetworkRequestEventSourceMessageEvent>(id, event, data));
        });
}
