/*
 * Joins new channels to the handle registry, tears them down, and looks them up for the public
 * API. Each function reports failure through the thread's error state rather than through
 * exceptions.
 */
#include "StreamFactory.h"

#include "Channel.h"
#include "DeviceList.h"
#include "ErrorState.h"
#include "MixerStream.h"
#include "OutputDevice.h"
#include "Registry.h"

namespace audiolib {

DWORD RegisterChannel(const std::shared_ptr<Channel>& channel)
{
    // A decoding channel is only read by its caller, so it needs no initialised device.
    if (channel->isDecoding()) {
        channel->device = BASS_NODEVICE;
    } else {
        auto device = DeviceList::Shared().current();
        // The channel is not registered here, so no handle is used up.
        if (!device)
            return Fail(BASS_ERROR_INIT, DWORD(0));
        channel->device = device->index();
        channel->keepHistory(); // its data is what it last played
    }
    return Succeed(Registry::Shared().add(channel));
}

bool FreeChannel(DWORD handle)
{
    // The channel is unregistered first, so no other thread can look it up while the steps below
    // take it apart.
    auto channel = Registry::Shared().remove(handle);
    if (!channel)
        return Fail(BASS_ERROR_HANDLE, false);
    // The channel leaves its mixer before `free()`, so the mixer stops pulling from it.
    if (auto mixer = channel->owner())
        mixer->removeSource(handle);
    channel->free();
    return Succeed(true);
}

std::shared_ptr<Channel> LookupChannel(DWORD handle)
{
    auto channel = Registry::Shared().channel(handle);
    // A successful lookup leaves the error state as it was.
    if (!channel)
        ErrorState::Set(BASS_ERROR_HANDLE);
    return channel;
}

} // namespace audiolib
