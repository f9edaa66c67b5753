// Library-wide calls: errors, versions, options, plug-ins and devices.
#include "Channel.h"
#include "Config.h"
#include "DeviceList.h"
#include "ErrorState.h"
#include "OutputDevice.h"
#include "PluginManager.h"
#include "Registry.h"
#include "StreamFactory.h"
#include "audiolib/audiolib.h"

using namespace audiolib;

// Reading the code does not change it.
int BASS_ErrorGetCode(void)
{
    return ErrorState::Get();
}

DWORD BASS_GetVersion(void)
{
    return Succeed(DWORD(AUDIOLIB_VERSION));
}

DWORD BASS_Mixer_GetVersion(void)
{
    return Succeed(DWORD(AUDIOLIB_VERSION));
}

DWORD BASS_FX_GetVersion(void)
{
    return Succeed(DWORD(AUDIOLIB_VERSION));
}

BOOL BASS_SetConfig(DWORD option, DWORD value)
{
    // The handle count is read-only, because it is derived from the registry.
    if (option == BASS_CONFIG_HANDLES)
        return Fail(BASS_ERROR_NOTAVAIL, FALSE);
    if (!Config::Set(option, value))
        return Fail(BASS_ERROR_ILLPARAM, FALSE);
    return Succeed(TRUE);
}

DWORD BASS_GetConfig(DWORD option)
{
    // Counted from the registry at the time of the call.
    if (option == BASS_CONFIG_HANDLES)
        return Succeed(DWORD(Registry::Shared().count()));
    if (!Config::Known(option))
        return Fail(BASS_ERROR_ILLPARAM, DWORD(-1));
    return Succeed(Config::Get(option));
}

// No pointer option can be set.
BOOL BASS_SetConfigPtr(DWORD, const void*)
{
    return Fail(BASS_ERROR_ILLPARAM, FALSE);
}

const void* BASS_GetConfigPtr(DWORD option)
{
    // The add-on table is the only pointer option. Plug-ins read it this way to reach the
    // library's file and stream callbacks.
    if (option == BASS_CONFIG_ADDON)
        return Succeed(static_cast<const void*>(PluginManager::AddonTable()));
    return Fail(BASS_ERROR_ILLPARAM, static_cast<const void*>(nullptr));
}

HPLUGIN BASS_PluginLoad(const char* file, DWORD flags)
{
    return PluginManager::Shared().load(file, flags);
}

BOOL BASS_PluginFree(HPLUGIN handle)
{
    return PluginManager::Shared().free(handle);
}

const BASS_PLUGININFO* BASS_PluginGetInfo(HPLUGIN handle)
{
    return PluginManager::Shared().info(handle);
}

BOOL BASS_GetDeviceInfo(DWORD device, BASS_DEVICEINFO* info)
{
    if (!info)
        return Fail(BASS_ERROR_ILLPARAM, FALSE);
    if (!DeviceList::Shared().info(device, info))
        return Fail(BASS_ERROR_DEVICE, FALSE);
    return Succeed(TRUE);
}

DWORD BASS_AddDevice(const char* alsaName, const char* description)
{
    if (!alsaName || !*alsaName)
        return Fail(BASS_ERROR_ILLPARAM, DWORD(-1));
    // A null description becomes an empty string.
    return Succeed(DeviceList::Shared().add(alsaName, description ? description : ""));
}

BOOL BASS_Init(int device, DWORD freq, DWORD flags, void*, const void*)
{
    // -1 picks device 1.
    DWORD index = device == -1 ? 1 : DWORD(device);
    auto output = DeviceList::Shared().device(index);
    if (!output)
        return Fail(BASS_ERROR_DEVICE, FALSE);
    // An already initialized device becomes current but still reports BASS_ERROR_ALREADY, unless
    // BASS_DEVICE_REINIT asks for a fresh init.
    if (output->initialized() && !(flags & BASS_DEVICE_REINIT)) {
        DeviceList::Shared().setCurrent(index);
        return Fail(BASS_ERROR_ALREADY, FALSE);
    }
    // If init fails, the current device is left unchanged.
    if (!output->init(freq))
        return FALSE;
    DeviceList::Shared().setCurrent(index);
    return Succeed(TRUE);
}

BOOL BASS_Free(void)
{
    auto output = DeviceList::Shared().current();
    if (!output)
        return Fail(BASS_ERROR_INIT, FALSE);
    // After the device is freed, each played channel on it is freed too. Decoding channels
    // survive.
    output->free();
    for (auto& channel : Registry::Shared().channels())
        if (!channel->isDecoding() && channel->device == output->index())
            FreeChannel(channel->handle());
    return Succeed(TRUE);
}

BOOL BASS_GetInfo(BASS_INFO* info)
{
    auto output = DeviceList::Shared().current();
    if (!output)
        return Fail(BASS_ERROR_INIT, FALSE);
    if (!info)
        return Fail(BASS_ERROR_ILLPARAM, FALSE);
    output->fillInfo(info);
    return Succeed(TRUE);
}

DWORD BASS_GetDevice(void)
{
    auto output = DeviceList::Shared().current();
    if (!output)
        return Fail(BASS_ERROR_INIT, DWORD(-1));
    return Succeed(output->index());
}

BOOL BASS_SetDevice(DWORD device)
{
    auto output = DeviceList::Shared().device(device);
    if (!output)
        return Fail(BASS_ERROR_DEVICE, FALSE);
    // Only an initialized device can become current.
    if (!output->initialized())
        return Fail(BASS_ERROR_INIT, FALSE);
    DeviceList::Shared().setCurrent(device);
    return Succeed(TRUE);
}

BOOL BASS_Start(void)
{
    auto output = DeviceList::Shared().current();
    if (!output)
        return Fail(BASS_ERROR_INIT, FALSE);
    if (!output->start())
        return FALSE;
    return Succeed(TRUE);
}

BOOL BASS_Stop(void)
{
    auto output = DeviceList::Shared().current();
    if (!output)
        return Fail(BASS_ERROR_INIT, FALSE);
    return Succeed(BOOL(output->stop()));
}

BOOL BASS_Pause(void)
{
    auto output = DeviceList::Shared().current();
    if (!output)
        return Fail(BASS_ERROR_INIT, FALSE);
    return Succeed(BOOL(output->pause()));
}

DWORD BASS_IsStarted(void)
{
    auto output = DeviceList::Shared().current();
    // Having no current device counts as stopped and is not an error.
    if (!output)
        return Succeed(DWORD(BASS_ACTIVE_STOPPED));
    return Succeed(output->state());
}
