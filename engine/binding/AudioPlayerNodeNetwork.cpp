/*
 * Script entry points for outgoing requests and the local HTTP server. Initialising, fetching,
 * cancelling, and starting or stopping the server are queued as workers that answer through a
 * callback argument. The script's answers to incoming requests go straight to LocalHttpServer on
 * the main thread. Their completion callbacks are posted through DeferredCallbackEvent instead of
 * being called inside the method. Stored functions receive progress, completion, event-source
 * messages, cost changes and incoming requests as events.
 */
#include "binding/AudioPlayerNode.h"

#include "binding/DeferredCallbackEvent.h"
#include "binding/LocalHttpServer.h"
#include "binding/NetworkCancelWorker.h"
#include "binding/NetworkCostChangeEvent.h"
#include "binding/NetworkFetchWorker.h"
#include "binding/NetworkInitializeWorker.h"
#include "binding/NodeArguments.h"
#include "binding/NodeCallbacks.h"
#include "binding/NodeChecks.h"
#include "binding/NodeHeaders.h"
#include "binding/StartHttpServerWorker.h"
#include "binding/StopHttpServerWorker.h"
#include "player/AudioPlayer.h"

#include <cmath>
#include <cstdint>
#include <string>

// Outgoing network requests for the script, and the local HTTP server whose requests the script answers.

namespace {

// Request ids of the local HTTP server count up from 1 and may pass 32 bits.
uint64_t RequestId(v8::Local<v8::Value> value)
{
    // For example, 3 gives 3 and 3.9 truncates to 3, while 0, negatives, NaN and the infinities
    // give 0. Reading the value as a double keeps ids above 32 bits that an int would lose.
    double id = NodeArguments::ToDouble(value);
    return std::isfinite(id) && id > 0 ? static_cast<uint64_t>(id) : 0;
}

} // namespace

NAN_METHOD(AudioPlayerNode::NetworkInitialize)
{
    AudioAsyncWorker::Queue(new NetworkInitializeWorker(info[0]));
}

NAN_METHOD(AudioPlayerNode::NetworkSetRequestCallbacks)
{
    // All three are checked before any is stored, so a bad third argument leaves the previous
    // callbacks in place.
    for (int i = 0; i < 3; ++i) {
        if (!info[i]->IsFunction()) {
            Nan::ThrowError("AudioPlayerNode::networkSetRequestCallbacks - expected three functions");
            return;
        }
    }
    NodeCallbacks::Store(ScriptCallback::NetworkRequestProgress, info[0].As<v8::Function>());
    NodeCallbacks::Store(ScriptCallback::NetworkRequestCompleted, info[1].As<v8::Function>());
    NodeCallbacks::Store(ScriptCallback::NetworkRequestEventSourceMessage, info[2].As<v8::Function>());
    // The forwarders are installed only once all three functions are stored.
    NetworkFetchWorker::InstallEventForwarders();
}

NAN_METHOD(AudioPlayerNode::NetworkSetCostChangeCallback)
{
    if (NodeChecks::StoreFunction(info[0], ScriptCallback::NetworkCostChange, "networkSetCostChangeCallback"))
        AudioPlayer::GetShared()->setNetworkCostChangeCallback(&NetworkCostChangeEvent::Forward, nullptr);
}

NAN_METHOD(AudioPlayerNode::NetworkFetch)
{
    if (!NodeChecks::ExpectCount(info, 5, "AudioPlayerNode::networkFetch - expected 5 args"))
        return;
    // One statement per argument: script conversions (toString, valueOf) run in argument order.
    const int id = NodeArguments::ToInt(info[0]);
    const std::string method = NodeArguments::ToString(info[1]);
    const std::string url = NodeArguments::ToString(info[2]);
    // BuildContext receives the script object here, on the main thread; the worker is given only
    // its result.
    auto context = NetworkFetchWorker::BuildContext(id, method, url, info[3]);
    AudioAsyncWorker::Queue(new NetworkFetchWorker(info[4], context));
}

NAN_METHOD(AudioPlayerNode::NetworkCancel)
{
    // No count check: the callback is the second argument, and a missing argument is passed on as
    // undefined.
    AudioAsyncWorker::Queue(new NetworkCancelWorker(info[1], NodeArguments::ToInt(info[0])));
}

NAN_METHOD(AudioPlayerNode::HttpStart)
{
    if (!NodeChecks::ExpectCount(info, 2, "AudioPlayerNode::httpStart - expected 2 args"))
        return;
    // The number comes first and the callback second; the worker takes them in the opposite order.
    AudioAsyncWorker::Queue(new StartHttpServerWorker(info[1], NodeArguments::ToInt(info[0])));
}

NAN_METHOD(AudioPlayerNode::HttpStop)
{
    if (!NodeChecks::ExpectCount(info, 1, "AudioPlayerNode::httpStop - expected 1 arg"))
        return;
    AudioAsyncWorker::Queue(new StopHttpServerWorker(info[0]));
}

NAN_METHOD(AudioPlayerNode::HttpCompleteRequest)
{
    // The callback is always taken from the last argument, so any extra arguments between keepOpen
    // and it are ignored.
    if (!NodeChecks::ExpectAtLeast(info, 6, "AudioPlayerNode::httpCompleteRequest - expected at least 5 args"))
        return;
    // An id read as 0 (missing, non-positive or not finite) is still passed on to LocalHttpServer.
    const auto requestId = RequestId(info[0]);
    const int status = NodeArguments::ToInt(info[1]);
    auto headers = NodeHeaders::Read(info[2]);
    std::string body = NodeArguments::ToString(info[3]);
    const bool keepOpen = NodeArguments::ToBool(info[4]);
    // Answers go to the server loop straight from here; only the callback waits its turn.
    LocalHttpServer::Complete(requestId, status, std::move(headers), std::move(body), keepOpen);
    DeferredCallbackEvent::Post(info[info.Length() - 1]);
}

NAN_METHOD(AudioPlayerNode::HttpSendData)
{
    if (!NodeChecks::ExpectCount(info, 3, "AudioPlayerNode::httpSendData - expected 3 args"))
        return;
    const auto requestId = RequestId(info[0]);
    std::string data = NodeArguments::ToString(info[1]);
    // SendData's result becomes the callback's value, whereas httpSendFile always reports true.
    DeferredCallbackEvent::Post(info[2], LocalHttpServer::SendData(requestId, std::move(data)));
}

NAN_METHOD(AudioPlayerNode::HttpSendFile)
{
    if (!NodeChecks::ExpectCount(info, 4, "AudioPlayerNode::httpSendFile - expected 3 args"))
        return;
    const auto requestId = RequestId(info[0]);
    auto headers = NodeHeaders::Read(info[1]);
    std::string path = NodeArguments::ToString(info[2]);
    LocalHttpServer::SendFile(requestId, std::move(headers), std::move(path));
    DeferredCallbackEvent::Post(info[3], true);
}

NAN_METHOD(AudioPlayerNode::HttpSetRequestReceivedCallback)
{
    // The server posts HttpRequestReceivedEvents only while this function is stored.
    NodeChecks::StoreFunction(info[0], ScriptCallback::HttpRequestReceived, "httpSetRequestReceivedCallback");
}
