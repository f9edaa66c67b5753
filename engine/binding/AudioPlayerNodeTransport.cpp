/*
 * Turns the script's transport calls into player work. Enqueue, remove, pause, resume, stop,
 * getState and getQueue check their argument count, convert their arguments on the main thread and
 * queue a worker, with the last argument as its callback. setPlayQueue and the two seeks call the
 * shared player at once and answer nothing. ReadItem and ReadPart turn a script item object into
 * MediaItem, MediaSource and MediaPart. When a list is missing they throw and return empty, so
 * nothing is queued.
 */
#include "binding/AudioPlayerNode.h"

#include "binding/EnqueueWorker.h"
#include "binding/GetQueueWorker.h"
#include "binding/GetStateWorker.h"
#include "binding/NodeArguments.h"
#include "binding/NodeChecks.h"
#include "binding/PauseWorker.h"
#include "binding/RemoveWorker.h"
#include "binding/ResumeWorker.h"
#include "binding/StopWorker.h"
#include "player/AudioPlayer.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

// Queue and transport: items, the play queue, seeking, pause and resume, and the state and queue reports.

namespace {

// Reads one part object; a missing bitrate, sampleRate or channels key reads as 0 through
// IntProperty's default.
std::shared_ptr<MediaPart> ReadPart(v8::Local<v8::Object> object)
{
    auto part = std::make_shared<MediaPart>();
    part->endpoint = NodeArguments::StringProperty(object, "endpoint");
    part->bitrate = NodeArguments::IntProperty(object, "bitrate", 0);
    part->container = NodeArguments::StringProperty(object, "container");
    part->codec = NodeArguments::StringProperty(object, "codec");
    part->sampleRate = NodeArguments::IntProperty(object, "sampleRate", 0);
    part->channels = NodeArguments::IntProperty(object, "channels", 0);
    return part;
}

// Builds the engine's item from the script's item object; empty (with an exception thrown) when the
// object lacks its connection or part list.
std::shared_ptr<MediaItem> ReadItem(v8::Local<v8::Value> value, bool& paused)
{
    // A non-object item is read as an empty object, so it fails at the connections check with the
    // not-an-array error.
    v8::Local<v8::Object> object = value->IsObject() ? value.As<v8::Object>() : Nan::New<v8::Object>();
    // Keys are read in the documented order (getters may see it); nothing is queued before both lists passed.
    v8::Local<v8::Array> connectionList;
    if (!NodeArguments::ArrayProperty(object, "connections", connectionList)) {
        NodeChecks::ThrowNotArray("enqueue", "item.connections");
        return nullptr;
    }
    std::vector<std::shared_ptr<NetworkConnection>> connections;
    // Connections are converted before parts are looked up, so every connection getter runs before
    // the parts getter.
    NodeArguments::ReadConnections(connectionList, connections);
    v8::Local<v8::Array> partList;
    if (!NodeArguments::ArrayProperty(object, "parts", partList)) {
        NodeChecks::ThrowNotArray("enqueue", "item.parts");
        return nullptr;
    }
    std::vector<std::shared_ptr<MediaPart>> parts;
    // Parts keep the order of the script's list.
    for (uint32_t i = 0; i < partList->Length(); ++i)
        parts.push_back(ReadPart(NodeArguments::ObjectAt(partList, i)));

    const std::string sourceName = NodeArguments::StringProperty(object, "source");
    const std::string token = NodeArguments::StringProperty(object, "token");
    const std::string sourceVersion = NodeArguments::StringProperty(object, "sourceVersion");
    // Source fields are read only after both lists are converted, and the constructor takes the
    // token before sourceVersion.
    auto source = std::make_shared<MediaSource>(sourceName, token, sourceVersion, std::move(connections));

    // One statement per key, so that getters run in the documented key order.
    const double gain = NodeArguments::NumberProperty(object, "gain", 0.0);
    const int startOffset = NodeArguments::IntProperty(object, "startOffset", 0);
    // endOffset defaults to -1, while the other two offsets default to 0.
    const int endOffset = NodeArguments::IntProperty(object, "endOffset", -1);
    const int displayOffset = NodeArguments::IntProperty(object, "displayOffset", 0);
    const std::string identifier = NodeArguments::StringProperty(object, "identifier");
    const std::string key = NodeArguments::StringProperty(object, "key");
    const std::string ratingKey = NodeArguments::StringProperty(object, "ratingKey");
    auto item = std::make_shared<MediaItem>(source, std::move(parts), identifier, key, ratingKey, startOffset,
        endOffset, displayOffset);
    // Below -1000 dB means "no gain information", and so does a gain that is not a number at all.
    item->gain = gain < -1000.0 || !NodeChecks::Finite(gain, "enqueue gain") ? NAN : static_cast<float>(gain);
    item->duration = NodeArguments::IntProperty(object, "duration", 0);
    item->startRamp = NodeArguments::StringProperty(object, "startRamp");
    item->endRamp = NodeArguments::StringProperty(object, "endRamp");
    item->longFormAudio = NodeArguments::BoolProperty(object, "longFormAudio");
    // The paused flag is read as the last key and travels beside the item, not inside it.
    paused = NodeArguments::BoolProperty(object, "paused");
    return item;
}

} // namespace

NAN_METHOD(AudioPlayerNode::Enqueue)
{
    if (!NodeChecks::ExpectCount(info, 2, "AudioPlayerNode::enqueue - expected 2 args"))
        return;
    bool paused = false;
    // A null item means ReadItem has already thrown, so nothing is queued and no callback will
    // run.
    std::shared_ptr<MediaItem> item = ReadItem(info[0], paused);
    if (!item)
        return;
    // The second argument becomes the worker's callback.
    AudioAsyncWorker::Queue(new EnqueueWorker(item, paused, info[1]));
}

NAN_METHOD(AudioPlayerNode::Remove)
{
    if (!NodeChecks::ExpectCount(info, 2, "AudioPlayerNode::remove - expected 2 args"))
        return;
    AudioAsyncWorker::Queue(new RemoveWorker(NodeArguments::ToString(info[0]), info[1]));
}

NAN_METHOD(AudioPlayerNode::SetPlayQueue)
{
    if (!NodeChecks::ExpectCount(info, 5, "AudioPlayerNode::setPlayQueue - expected 5 args"))
        return;
    std::vector<std::shared_ptr<NetworkConnection>> connections;
    // The connection list is checked before any string is converted, so a bad fifth argument
    // throws before the first four are read.
    if (!NodeArguments::ReadConnections(info[4], connections)) {
        NodeChecks::ThrowNotArray("setPlayQueue", "connections");
        return;
    }
    const std::string sourceName = NodeArguments::ToString(info[0]);
    const std::string sourceVersion = NodeArguments::ToString(info[1]);
    const std::string path = NodeArguments::ToString(info[2]);
    const std::string token = NodeArguments::ToString(info[3]);
    // The script passes source, version, path, token, while the MediaSource constructor wants the
    // token before the version.
    auto source = std::make_shared<MediaSource>(sourceName, token, sourceVersion, std::move(connections));
    // Runs on the calling thread and takes no callback.
    AudioPlayer::GetShared()->setPlayQueue(source, path);
}

NAN_METHOD(AudioPlayerNode::SeekTime)
{
    if (!NodeChecks::ExpectCount(info, 1, "AudioPlayerNode::seekTime - expected 1 arg"))
        return;
    // The player is called only when Finite accepts the number; ToInt then turns it into the
    // player's argument.
    const double ms = NodeArguments::ToDouble(info[0]);
    if (NodeChecks::Finite(ms, "seekTime"))
        AudioPlayer::GetShared()->seekTime(NodeArguments::ToInt(ms));
}

NAN_METHOD(AudioPlayerNode::SeekRelative)
{
    if (!NodeChecks::ExpectCount(info, 1, "AudioPlayerNode::seekRelative - expected 1 arg"))
        return;
    const double ms = NodeArguments::ToDouble(info[0]);
    if (NodeChecks::Finite(ms, "seekRelative"))
        AudioPlayer::GetShared()->seekRelative(NodeArguments::ToInt(ms));
}

NAN_METHOD(AudioPlayerNode::Pause)
{
    if (NodeChecks::ExpectCount(info, 2, "AudioPlayerNode::pause - expected 2 arg"))
        AudioAsyncWorker::Queue(new PauseWorker(NodeArguments::ToBool(info[0]), info[1]));
}

NAN_METHOD(AudioPlayerNode::Resume)
{
    if (NodeChecks::ExpectCount(info, 1, "AudioPlayerNode::resume - expected 1 arg"))
        AudioAsyncWorker::Queue(new ResumeWorker(info[0]));
}

NAN_METHOD(AudioPlayerNode::Stop)
{
    if (NodeChecks::ExpectCount(info, 1, "AudioPlayerNode::stop - expected 1 arg"))
        AudioAsyncWorker::Queue(new StopWorker(info[0]));
}

NAN_METHOD(AudioPlayerNode::GetState)
{
    // The state is read in a worker, and the answer object is built later on the main thread.
    if (NodeChecks::ExpectCount(info, 1, "AudioPlayerNode::getState - expected 1 arg"))
        AudioAsyncWorker::Queue(new GetStateWorker(info[0]));
}

NAN_METHOD(AudioPlayerNode::GetQueue)
{
    if (NodeChecks::ExpectCount(info, 1, "AudioPlayerNode::getQueue - expected 1 arg"))
        AudioAsyncWorker::Queue(new GetQueueWorker(info[0]));
}
