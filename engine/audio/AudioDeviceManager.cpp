/*
 * Lists the audio library's output devices, logs them, and opens the library's output on one of
 * them. getDevices builds the script's list from BASS_GetDeviceInfo indices starting at 1, or a
 * single JACK entry when TESSARA_JACK is set. The find methods map a uuid, or the default flags,
 * back to an index, and initializeDevice passes that index to BASS_Init after setting the buffer
 * options. m_mutex guards the opened device index and the stored callbacks, and printDevice reads
 * that index through currentDevice to mark the active device.
 */
#include "audio/AudioDeviceManager.h"

#include "util/Logger.h"

#include <audiolib/audiolib.h>

#include <cstdlib>
#include <utility>

namespace {

// Output options set before every open: device period and update period, playback buffer (ms).
constexpr DWORD kDevicePeriodMs = 30;
constexpr DWORD kUpdatePeriodMs = 25;
constexpr DWORD kBufferMs = 500;

// Returns ok unchanged so that callers can still test the result; on failure it logs the call's
// text and the library's last error code.
bool LogIfFailed(bool ok, const char* call)
{
    if (!ok)
        Logger::Log(LogError, "BASS: Error [%s] - %d", call, BASS_ErrorGetCode());
    return ok;
}
// Library calls return nonzero on success, and #call turns the call into text so the log names it
// as written.
#define LOGGED_BASS_CALL(call) LogIfFailed((call) != 0, #call)

// Only the variable's presence counts: any value, even an empty one, selects the JACK route.
bool JackRoute()
{
    return std::getenv("TESSARA_JACK") != nullptr;
}

const std::pair<DWORD, const char*> kTypeWords[] = {
    {BASS_DEVICE_TYPE_DIGITAL, "digital"},
    {BASS_DEVICE_TYPE_DISPLAYPORT, "displayport"},
    {BASS_DEVICE_TYPE_HANDSET, "handset"},
    {BASS_DEVICE_TYPE_HDMI, "hdmi"},
    {BASS_DEVICE_TYPE_HEADPHONES, "headphones"},
    {BASS_DEVICE_TYPE_HEADSET, "headset"},
    {BASS_DEVICE_TYPE_LINE, "line"},
    {BASS_DEVICE_TYPE_SPDIF, "spdif"},
    {BASS_DEVICE_TYPE_SPEAKERS, "speakers"},
};

// Joins the flag words with commas, so enabled plus default plus the HDMI type gives "enabled,
// default, hdmi". The type is compared as one masked value, so at most one type word is added.
std::string DeviceWords(DWORD flags)
{
    std::string words;
    auto add = [&words](const char* word) {
        if (!words.empty())
            words += ", ";
        words += word;
    };
    if (flags & BASS_DEVICE_ENABLED)
        add("enabled");
    if (flags & BASS_DEVICE_DEFAULT)
        add("default");
    for (const auto& [type, word] : kTypeWords) {
        if ((flags & BASS_DEVICE_TYPE_MASK) == type)
            add(word);
    }
    return words;
}

} // namespace

AudioDeviceManager::AudioDeviceManager(const std::shared_ptr<Settings>& settings)
    : m_settings(settings)
{
    // Stops at the first index the library does not know; the loop body is empty because
    // printDevice does the logging.
    for (int index = 1; printDevice(index); ++index) { }
}

std::vector<std::shared_ptr<AudioDevice>> AudioDeviceManager::getDevices()
{
    std::vector<std::shared_ptr<AudioDevice>> devices;
    if (JackRoute()) {
        auto jack = std::make_shared<AudioDevice>();
        jack->index = 0;
        jack->uuid = "jack";
        jack->name = "JACK";
        jack->enabled = true;
        jack->defaulted = true;
        jack->flags = 0;
        devices.push_back(jack);
        return devices;
    }
    const int defaultDevice = getDefaultOutputDevice();
    BASS_DEVICEINFO info;
    for (int index = 1; BASS_GetDeviceInfo(DWORD(index), &info); ++index) {
        auto device = std::make_shared<AudioDevice>();
        device->index = unsigned(index);
        device->uuid = info.driver ? info.driver : "";
        device->name = info.name ? info.name : "";
        // The default device counts as enabled even when the library does not flag it so.
        device->enabled = (info.flags & BASS_DEVICE_ENABLED) || index == defaultDevice;
        device->defaulted = index == defaultDevice;
        device->flags = int(info.flags);
        getDeviceSampleRatesAndTransport(*device);
        devices.push_back(device);
    }
    return devices;
}

int AudioDeviceManager::getDefaultOutputDevice()
{
    // Device 1 is the library's own "default" entry, not a device of its own.
    BASS_DEVICEINFO info;
    for (int index = 2; BASS_GetDeviceInfo(DWORD(index), &info); ++index) {
        const DWORD wanted = BASS_DEVICE_ENABLED | BASS_DEVICE_DEFAULT;
        // Both flags must be set, so a default device that is not enabled is passed over.
        if ((info.flags & wanted) == wanted)
            return index;
    }
    return -1;
}

int AudioDeviceManager::findDeviceByUuid(const std::string& uuid)
{
    BASS_DEVICEINFO info;
    for (int index = 1; BASS_GetDeviceInfo(DWORD(index), &info); ++index) {
        // Entries without a driver name are skipped, and the lowest matching index wins if names
        // repeat.
        if (info.driver && uuid == info.driver)
            return index;
    }
    return -1;
}

int AudioDeviceManager::findBestSampleRate(int, int sampleRate)
{
    return sampleRate;
}

bool AudioDeviceManager::initializeDevice(int device, int sampleRate, int, int& latency, int& actualRate,
    const std::string&, int, bool matchRate, bool reinit)
{
    LOGGED_BASS_CALL(BASS_SetConfig(BASS_CONFIG_DEV_PERIOD, kDevicePeriodMs));
    LOGGED_BASS_CALL(BASS_SetConfig(BASS_CONFIG_UPDATEPERIOD, kUpdatePeriodMs));
    LOGGED_BASS_CALL(BASS_SetConfig(BASS_CONFIG_BUFFER, kBufferMs));

    const int bestRate = findBestSampleRate(device, sampleRate);
    DWORD flags = 0;
    int rate = sampleRate;
    // BASS_DEVICE_FREQ is requested only when the caller wants the rate matched and the chosen
    // rate is positive; otherwise the rate stays as given.
    if (matchRate && bestRate > 0) {
        flags |= BASS_DEVICE_FREQ;
        rate = bestRate;
    }
    if (reinit)
        flags |= BASS_DEVICE_REINIT;

    // An output that is already open (BASS_ERROR_ALREADY) counts as success, and its info is read
    // as usual.
    if (!BASS_Init(device, DWORD(rate), flags, nullptr, nullptr) && BASS_ErrorGetCode() != BASS_ERROR_ALREADY) {
        Logger::Log(LogError, "BASS: Error initializing device %d with sample rate %d and flags %08lx (%d).", device,
            rate, static_cast<unsigned long>(flags), BASS_ErrorGetCode());
        return false;
    }
    BASS_INFO info {};
    LOGGED_BASS_CALL(BASS_GetInfo(&info));
    Logger::Log(LogInfo,
        "BASS: Device %d opened and sample rate is %d (preferred was %d, best was %d, range is %d - %d), latency is "
        "%dms (period: %dms).",
        device, int(info.freq), sampleRate, bestRate, int(info.minrate), int(info.maxrate), int(info.latency),
        int(info.minbuf));
    {
        // -1 asks for the library's default device: remember the one it opened.
        const DWORD opened = BASS_GetDevice();
        std::lock_guard<RankedMutex> lock(m_mutex);
        m_device = opened == DWORD(-1) ? device : int(opened);
    }
    // latency and actualRate are written only on success; on failure the caller's values are left
    // untouched.
    latency = int(info.latency);
    actualRate = int(info.freq);
    return true;
}

bool AudioDeviceManager::reinitializeDevice(int device, int sampleRate, int channels, const std::string& interfaceName,
    bool matchRate)
{
    int latency = 0;
    int actualRate = 0;
    // The out values are discarded here; session id 0 and reinit true make the call reopen the
    // device.
    return initializeDevice(device, sampleRate, channels, latency, actualRate, interfaceName, 0, matchRate, true);
}

bool AudioDeviceManager::printDevice(int index)
{
    BASS_DEVICEINFO info;
    if (index < 0 || !BASS_GetDeviceInfo(DWORD(index), &info))
        return false;
    // "active": the device is the one this manager opened last / the library has it open.
    Logger::Log(LogInfo, "BASS: Device %zu: %s - %s (%s) - active %d/%d", size_t(index), info.name ? info.name : "",
        info.driver ? info.driver : "", DeviceWords(info.flags), index == currentDevice() ? 1 : 0,
        (info.flags & BASS_DEVICE_INIT) ? 1 : 0);
    return true;
}

void AudioDeviceManager::registerForDefaultDeviceChange(DefaultDeviceChangeProc proc, void* user)
{
    std::lock_guard<RankedMutex> lock(m_mutex);
    m_defaultDeviceChangeProc = proc;
    m_defaultDeviceChangeUser = user;
}

void AudioDeviceManager::registerForAudioRouteChange(AudioRouteChangeProc proc, void* user)
{
    std::lock_guard<RankedMutex> lock(m_mutex);
    m_audioRouteChangeProc = proc;
    m_audioRouteChangeUser = user;
}

void AudioDeviceManager::getDeviceSampleRatesAndTransport(AudioDevice& device)
{
    device.formats.clear();
    device.transport.clear();
}

int AudioDeviceManager::currentDevice() const
{
    std::lock_guard<RankedMutex> lock(m_mutex);
    return m_device;
}

bool AudioDeviceManager::hasInitializedDevice() const
{
    // Asks the library rather than reading m_device, so the result can differ from currentDevice.
    return BASS_GetDevice() != DWORD(-1);
}

std::string AudioDeviceManager::deviceNameForUuid(const std::string& uuid)
{
    for (const auto& device : getDevices()) {
        // An empty uuid picks the entry marked default; on the JACK route that is the single JACK
        // entry.
        if (uuid.empty() ? device->defaulted : device->uuid == uuid)
            return device->name;
    }
    return {};
}
