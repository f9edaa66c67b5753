#include "binding/AudioPlayerNode.h"

#include "binding/ClearCacheWorker.h"
#include "binding/NodeArguments.h"
#include "binding/NodeChecks.h"
#include "cache/DiskCacheManager.h"
#include "player/AudioPlayer.h"

#include <string>
#include <vector>

// The disk cache and the downloaded (offline) media it may adopt.

NAN_METHOD(AudioPlayerNode::AssimilateOfflineMediaFile)
{
    if (!NodeChecks::ExpectCount(info, 2, "AudioPlayerNode::assimilateOfflineMediaFile - expected 2 args"))
        return;
    const std::string key = NodeArguments::ToString(info[0]);
    const std::string destination = NodeArguments::ToString(info[1]);
    AudioPlayer::GetShared(); // the engine hands its settings to the cache manager when it starts
    auto manager = DiskCacheManager::GetShared();
    int bitrate = 0;
    info.GetReturnValue().Set(manager->assimilateOfflineMediaFile(key, destination, bitrate));
}

NAN_METHOD(AudioPlayerNode::ClearCache)
{
    AudioAsyncWorker::Queue(new ClearCacheWorker(info[0]));
}

NAN_METHOD(AudioPlayerNode::SetOfflineMediaPaths)
{
    std::vector<std::string> paths;
    if (!NodeArguments::ReadStrings(info[0], paths)) {
        NodeChecks::ThrowNotArray("setOfflineMediaPaths", "paths");
        return;
    }
    DiskCacheManager::GetShared()->setOfflineMediaPaths(paths);
}
