/*
 * Fetches the output devices in Execute, then builds one script object per device on the main
 * thread and answers callback(null, devices).
 */
#include "binding/GetAudioDevicesWorker.h"

#include "binding/NodeProperties.h"
#include "player/AudioPlayer.h"

namespace {

// Builds a plain object with a device format's sampleRate, bitDepth and channels as numbers.
v8::Local<v8::Object> FormatObject(const AudioDeviceFormat& format)
{
    v8::Local<v8::Object> object = Nan::New<v8::Object>();
    NodeProperties::SetNumber(object, "sampleRate", format.sampleRate);
    NodeProperties::SetNumber(object, "bitDepth", format.bitDepth);
    NodeProperties::SetNumber(object, "channels", format.channels);
    return object;
}

// The keys in this order.
v8::Local<v8::Object> DeviceObject(const AudioDevice& device)
{
    v8::Local<v8::Object> object = Nan::New<v8::Object>();
    NodeProperties::SetString(object, "uuid", device.uuid);
    NodeProperties::SetString(object, "name", device.name);
    NodeProperties::SetBool(object, "enabled", device.enabled);
    NodeProperties::SetBool(object, "defaulted", device.defaulted);
    NodeProperties::SetNumber(object, "flags", device.flags);
    NodeProperties::SetString(object, "transport", device.transport);
    // The array is sized up front, and each format fills its own index.
    v8::Local<v8::Array> formats = Nan::New<v8::Array>(static_cast<int>(device.formats.size()));
    for (size_t i = 0; i < device.formats.size(); ++i)
        Nan::Set(formats, static_cast<uint32_t>(i), FormatObject(device.formats[i]));
    NodeProperties::SetValue(object, "formats", formats);
    // activeFormat is a separate object built from the same fields as each entry in formats.
    NodeProperties::SetValue(object, "activeFormat", FormatObject(device.activeFormat));
    return object;
}

} // namespace

GetAudioDevicesWorker::GetAudioDevicesWorker(v8::Local<v8::Value> callback)
    : AudioAsyncWorker(callback)
{
}

void GetAudioDevicesWorker::Execute()
{
    // Only the engine's list is taken here; V8 objects are built in HandleOKCallback on the main
    // thread.
    m_devices = AudioPlayer::GetShared()->getAudioDevices();
}

void GetAudioDevicesWorker::HandleOKCallback()
{
    Nan::HandleScope scope;
    // An empty device list answers an empty array.
    v8::Local<v8::Array> devices = Nan::New<v8::Array>(static_cast<int>(m_devices.size()));
    for (size_t i = 0; i < m_devices.size(); ++i)
        Nan::Set(devices, static_cast<uint32_t>(i), DeviceObject(*m_devices[i]));
    v8::Local<v8::Value> argv[] = {Nan::Null(), devices};
    callBack(2, argv);
}
