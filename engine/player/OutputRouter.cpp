/*
 * Owns the current audio renderer and builds the mixer pipeline at the format the host reports.
 * initializePipeline builds it once. resetDevice and route switches rebuild it through
 * reconfigureMixer under the mixer lock, and the host then reschedules its stream. Device-manager
 * events enter through static trampolines that carry this router as user data. Device names are
 * passed to a script callback only when they change.
 */
#include "player/OutputRouter.h"

#include "audio/AudioDeviceManager.h"
#include "audio/AudioRendererFactory.h"
#include "audio/AudioSystem.h"
#include "audio/Mixer.h"
#include "model/Settings.h"
#include "player/OutputHost.h"
#include "util/Logger.h"

OutputRouter::OutputRouter(const std::shared_ptr<Settings>& settings, const std::shared_ptr<Mixer>& mixer,
    const std::shared_ptr<AudioDeviceManager>& deviceManager, AudioRendererObserver* rendererObserver, OutputHost& host)
    : m_settings(settings)
    , m_mixer(mixer)
    , m_deviceManager(deviceManager)
    , m_rendererObserver(rendererObserver)
    , m_host(host)
{
    // The default renderer gets an empty route type and no connections. It is handed the mixer
    // again after each build or rebuild.
    m_renderer = CreateAudioRenderer(m_rendererObserver, "", {});
    Logger::Log(LogDebug, "BASS: Created %s audio renderer.", m_renderer->name());
    m_deviceManager->registerForDefaultDeviceChange(&OutputRouter::OnDefaultAudioDeviceChanged, this);
    m_deviceManager->registerForAudioRouteChange(&OutputRouter::OnAudioRouteChanged, this);
    m_renderer->setMixer(m_mixer->mixer());
}

std::shared_ptr<AudioRenderer> OutputRouter::renderer()
{
    std::lock_guard<RankedMutex> lock(m_rendererLock);
    return m_renderer;
}

bool OutputRouter::initializePipeline(bool startPaused)
{
    // The mixer is built at the device's rate: a renderer still connecting is waited for first.
    renderer()->awaitDeviceFormat();
    // Checked under the init lock so that concurrent callers build the pipeline once; every later
    // call returns false.
    std::lock_guard<RankedMutex> lock(m_initLock);
    if (m_initialized)
        return false;
    int rate = 0;
    int channels = 0;
    m_host.currentStreamFormat(rate, channels);
    auto output = renderer();
    output->adjustSampleRateAndChannels(rate, channels);
    // A virtual renderer always starts paused, whatever the caller asked.
    if (!startPaused)
        startPaused = output->isVirtual();
    int latency = 0;
    m_mixer->initializeAudioPipeline(rate, channels, false, latency, startPaused);
    output->setMixer(m_mixer->mixer());
    // The built output is left paused; leaving idle starts it.
    AudioSystem::Pause();
    m_initialized = true;
    return true;
}

bool OutputRouter::initialized()
{
    std::lock_guard<RankedMutex> lock(m_initLock);
    return m_initialized;
}

bool OutputRouter::outputInitialized()
{
    // Asks the device manager, whereas initialized() only says whether this router built the
    // pipeline.
    return m_deviceManager->hasInitializedDevice();
}

// Lets a caller hold the mixer lock across several steps, as reconfigureMixer does for a rebuild.
std::unique_lock<RankedMutex> OutputRouter::lockMixer()
{
    return std::unique_lock<RankedMutex>(m_mixerLock);
}

void OutputRouter::resetDevice(bool soft, bool force)
{
    const bool ready = initialized();
    Logger::Log(LogDebug, "BASS: Resetting device (soft: %d, force: %d, initialized: %d).", static_cast<int>(soft),
        static_cast<int>(force), static_cast<int>(ready));
    // Before the first build there is nothing to rebuild, so the request is dropped.
    if (!ready)
        return;
    reconfigureMixer(force, soft);
    m_host.rescheduleCurrentStream();
    if (!m_host.isPausedByScript())
        m_mixer->start();
}

void OutputRouter::reconfigureMixer(bool force, bool soft)
{
    std::function<void()> killDying;
    {
        std::unique_lock<RankedMutex> lock = lockMixer();
        int rate = 0;
        int channels = 0;
        m_host.currentStreamFormat(rate, channels);
        auto output = renderer();
        output->adjustSampleRateAndChannels(rate, channels);
        m_mixer->resetDevice(rate, channels, soft, output->isVirtual(), force);
        output->setMixer(m_mixer->mixer());
        // Taken with the rebuild: a stream that starts fading after it fades in the new mixer.
        killDying = m_host.takeDyingStreams();
    }
    // Runs after the mixer lock is released, as the host requires.
    killDying();
}

void OutputRouter::suspendDevice()
{
    auto output = renderer();
    if (output->isVirtual())
        output->suspendDevice();
    else
        m_mixer->suspendDevice(0, 0, false, false, true);
}

std::vector<std::shared_ptr<AudioDevice>> OutputRouter::getAudioDevices()
{
    return m_deviceManager->getDevices();
}

void OutputRouter::setAudioDevice(const std::string& uuid)
{
    std::string stored;
    m_settings->getAudioDevice(stored);
    Logger::Log(LogDebug, "BASS: Setting audio interface: %s -> %s.", stored, uuid);
    // Only a changed device triggers a forced rebuild. The report runs either way and sends
    // nothing unless the name differs from the last one.
    if (stored != uuid) {
        m_settings->setAudioDevice(uuid);
        resetDevice(false, true);
    }
    reportAudioDevice(false);
}

void OutputRouter::setAudioDeviceChangeCallback(AudioDeviceChangeCallback callback, void* context)
{
    {
        std::lock_guard<RankedMutex> lock(m_reportLock);
        m_deviceCallback = callback;
        m_deviceContext = context;
    }
    reportAudioDevice(false);
}

void OutputRouter::reportAudioDevice(bool force)
{
    std::string uuid;
    m_settings->getAudioDevice(uuid);
    const std::string name = m_deviceManager->deviceNameForUuid(uuid);
    std::lock_guard<RankedMutex> lock(m_reportLock);
    // Nothing is sent without a callback or with an empty device name.
    if (!m_deviceCallback || name.empty())
        return;
    // For example, reporting the same name twice sends one callback; force sends it again.
    if (force || !m_deviceReported || name != m_lastReportedDevice) {
        m_deviceReported = true;
        m_lastReportedDevice = name;
        // Posts to the script's event queue, which takes its own lock after this one.
        m_deviceCallback(m_deviceContext, name, "");
    }
}

void OutputRouter::OnDefaultAudioDeviceChanged(void* user)
{
    static_cast<OutputRouter*>(user)->defaultAudioDeviceChanged();
}

void OutputRouter::defaultAudioDeviceChanged()
{
    Logger::Log(LogDebug, "BASS: Default audio device changed.");
    m_deviceManager->printDevice(m_deviceManager->getDefaultOutputDevice());
    std::string uuid;
    m_settings->getAudioDevice(uuid);
    // A device chosen in settings is kept when the system default changes; only the default
    // selection, an empty uuid, reacts.
    if (!uuid.empty())
        return;
    // The rebuild happens only with a nonzero sourceMatchingMode; the report runs regardless.
    if (m_settings->sourceMatchingMode.load() != 0)
        resetDevice(false, false);
    reportAudioDevice(false);
}

void OutputRouter::OnAudioRouteChanged(const std::string& name, const std::string& type,
    const std::vector<std::string>& connections, void* user)
{
    static_cast<OutputRouter*>(user)->onAudioRouteChanged(name, type, connections);
}

void OutputRouter::setAudioRoute(const std::string& name, const std::string& type,
    const std::vector<std::string>& connections)
{
    Logger::Log(LogDebug, "BASS: Setting audio route to %d (%s).", 0, name);
    onAudioRouteChanged(name, type, connections);
}

void OutputRouter::onAudioRouteChanged(const std::string& name, const std::string& type,
    const std::vector<std::string>& connections)
{
    // The old renderer is destroyed after the route lock is released: that joins its threads and closes
    // its client, which waits for the server.
    std::shared_ptr<AudioRenderer> previous;
    std::lock_guard<RankedMutex> lock(m_routeLock);
    Logger::Log(LogDebug, "BASS: Audio route changed to %s (%s).", name, type);
    // The renderer switches when the type is JACK while the stored route name is not JACK, when
    // moving into or out of DLNA, or between DLNA routes with different names. For example, HDMI
    // to Speakers keeps the renderer.
    const bool change = (type == "JACK" && m_routeName != "JACK") || ((type == "DLNA") != (m_routeType == "DLNA"))
        || (type == "DLNA" && m_routeType == "DLNA" && name != m_routeName);
    if (change) {
        // Read before the old renderer stops, so the new one can resume at the same point.
        const double position = m_host.currentStreamPosition();
        previous = renderer();
        previous->stop(false, true);
        auto next = CreateAudioRenderer(m_rendererObserver, type, connections);
        {
            std::lock_guard<RankedMutex> rendererLock(m_rendererLock);
            // Swapped under the renderer lock, so renderer() callers see either the old renderer
            // or the new one.
            m_renderer = next;
        }
        Logger::Log(LogDebug,
            "BASS: Switching to audio renderer %s for route %s (current renderer: %s) at position %.1f sec.",
            next->name(), name, previous->name(), position);
        reconfigureMixer(true, false);
        // A position of -1 means there is no stream and no seek; 12.34 s seeks to 12340 ms.
        if (position >= 0)
            m_host.seekCurrentStream(static_cast<int>(position * 1000.0));
        if (!m_host.isPausedByScript())
            m_host.resumeOutput();
    }
    // Stored even without a switch, so the next change is compared against the latest route.
    m_routeName = name;
    m_routeType = type;
}
