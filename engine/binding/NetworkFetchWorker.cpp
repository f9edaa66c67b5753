/*
 * Turns a script's networkFetch call into a request for the shared network manager, and routes the
 * manager's progress, completion and EventSource callbacks back to the script as queued events.
 * BuildContext reads the options object into a request context, and the worker's Execute hands
 * that context to the manager. InstallEventForwarders gives the manager three callbacks that only
 * post to the NodeEventQueue, so the manager may call them from any thread and the script sees
 * them later on the main thread.
 */
#include "binding/NetworkFetchWorker.h"

#include "binding/NetworkRequestCompletedEvent.h"
#include "binding/NetworkRequestEventSourceMessageEvent.h"
#include "binding/NetworkRequestProgressEvent.h"
#include "binding/NodeArguments.h"
#include "binding/NodeEventQueue.h"
#include "binding/NodeHeaders.h"
#include "net/NetworkRequestManager.h"

#include <algorithm>

namespace {
constexpr double kMaxOffset = 9007199254740992.0; // 2^53, the largest exact script integer
// The largest signed 32-bit value, so the static_cast<long> of the timeout stays in range even
// where long is 32 bits.
constexpr double kMaxTimeoutMs = 2147483647.0;

// NaN and negative numbers give 0, huge ones the limit, so the conversion to an integer is defined.
double WithinRange(double value, double limit)
{
    // Examples: NaN > 0 is false, so NaN gives 0; -5 gives 0; 1e20 with the offset limit gives
    // 2^53.
    return value > 0 ? std::min(value, limit) : 0;
}
} // namespace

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
    // A missing or non-object options value reads as an empty object, so every option below takes
    // its default.
    v8::Local<v8::Object> object = options->IsObject() ? options.As<v8::Object>() : Nan::New<v8::Object>();
    NodeHeaders::List headers;
    if (NodeArguments::HasOwn(object, "headers")) {
        v8::Local<v8::Value> value;
        // A failed read leaves the list empty rather than stopping the request.
        if (Nan::Get(object, Nan::New("headers").ToLocalChecked()).ToLocal(&value))
            headers = NodeHeaders::Read(value);
    }
    // An absent offset is 0; a non-numeric one becomes NaN in NumberProperty and then 0 here.
    double offset = WithinRange(NodeArguments::NumberProperty(object, "offset", 0), kMaxOffset);
    // The timeout defaults to 30000 ms; NaN, 0 and negative values all become 0.
    double timeout = WithinRange(NodeArguments::NumberProperty(object, "timeout", 30000), kMaxTimeoutMs);
    // Both doubles are clamped first, so the integer casts are defined; absent data and dataFile
    // read as empty strings.
    auto context = std::make_shared<NetworkRequestContext>(id, method, url, headers, static_cast<uint64_t>(offset),
        NodeArguments::StringProperty(object, "data"), static_cast<long>(timeout),
        NodeArguments::StringProperty(object, "dataFile"));
    // The output file is set only when the option exists, while the setters below always run, with
    // false or an empty string when absent.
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
            // Only the exact responseType "arraybuffer" makes the body binary; any other value,
            // including an empty one, delivers it as text.
            NodeEventQueue::Post(std::make_shared<NetworkRequestCompletedEvent>(id, headers, status, statusText,
                std::move(body), bytesWritten, responseType == "arraybuffer"));
        },
        [](int id, const std::string& event, const std::string& data) {
            NodeEventQueue::Post(std::make_shared<NetworkRequestEventSourceMessageEvent>(id, event, data));
        });
}
