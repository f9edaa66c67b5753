#include "audio/AudioRendererJACK.h"

#include "audio/AudioRendererObserver.h"
#include "util/Logger.h"
#include "util/ThreadPool.h"
#include "util/Utils.h"
#include "util/WithoutCancellation.h"

#include <audiolib/audiolib.h>
#include <jack/jack.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

namespace {

constexpr DWORD kPullBytes = 8192;
constexpr int kOpenAttempts = 10;
// While it should play without a server, the buffer thread tries to open a client this often.
constexpr auto kReconnectInterval = std::chrono::milliseconds(1000);
constexpr auto kOpenRetryDelay = std::chrono::milliseconds(200);
constexpr long kSlowProcessNs = 100999;
// JACK's largest period; the interleave buffer is never reallocated under the process callback.
constexpr size_t kMaxPeriodFrames = 8192;
constexpr size_t kBytesPerFrame = 2 * sizeof(float);
// With audio queued the callback wakes the buffer thread once the ring holds two periods, and never
// less than this: short periods leave a non-real-time thread the same time to answer.
constexpr size_t kMinLowWaterFrames = 2048;
// With audio queued the buffer thread fills the ring this deep, so that one wake-up pulls many
// periods: it wakes a few times a second rather than once a period.
constexpr size_t kDeepFillFrames = 10240;
// With only silence queued the ring holds one of these (or one period) and is refilled once the
// callback has emptied it: audio that joins the mixer is pulled within a period and plays next.
constexpr size_t kMinShallowFrames = 256;
// How long a close waits for the thread that reported a server's loss to end (10 ms each).
constexpr int kShutdownThreadWaits = 200;
// Without an eventfd the buffer thread looks for room this often.
constexpr int kWakeFallbackMs = 5;

constexpr size_t PeriodBytes(size_t periodFrames)
{
    return std::min(periodFrames, kMaxPeriodFrames) * kBytesPerFrame;
}

// The callback wakes the buffer thread once the ring holds no more than this. A ring of silence that
// runs dry costs nothing audible.
constexpr size_t LowWaterBytes(size_t periodFrames, bool silenceQueued)
{
    return silenceQueued ? 0 : std::max(2 * PeriodBytes(periodFrames), kMinLowWaterFrames * kBytesPerFrame);
}

// How full the buffer thread keeps the ring.
constexpr size_t FillBytes(size_t periodFrames, bool silenceQueued)
{
    if (silenceQueued)
        return std::max(PeriodBytes(periodFrames), kMinShallowFrames * kBytesPerFrame);
    return std::max(LowWaterBytes(periodFrames, false) + kPullBytes, kDeepFillFrames * kBytesPerFrame);
}

// Silence is pulled in pieces no longer than its fill level, so that it never queues deeper.
constexpr size_t PullBytes(size_t periodFrames, bool silenceQueued)
{
    return silenceQueued ? std::min<size_t>(FillBytes(periodFrames, true), kPullBytes) : kPullBytes;
}

// The deepest fill at the longest period, and a period more: room that a stop discarded comes back
// only at the callback's next read, and the buffer thread fills meanwhile.
constexpr size_t kRingBytes = FillBytes(kMaxPeriodFrames, false) + PeriodBytes(kMaxPeriodFrames);
static_assert(kRingBytes >= FillBytes(kMinLowWaterFrames, false) + PeriodBytes(kMinLowWaterFrames));

// The mixer gives exact zeros while nothing plays.
bool IsSilence(const float* samples, size_t count)
{
    return std::all_of(samples, samples + count, [](float sample) { return sample == 0.0f; });
}

} // namespace

AudioRendererJACK::AudioRendererJACK(AudioRendererObserver* observer)
    : AudioRenderer(observer)
    , m_interleaved(new float[2 * kMaxPeriodFrames])
    , m_ring(kRingBytes)
{
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd < 0)
        Logger::Log(LogError, "JACK: Cannot create the buffer thread's eventfd (%d).", errno);
    m_bufferThread = std::thread([this] { bufferThread(); });
}

AudioRendererJACK::~AudioRendererJACK()
{
    m_quit = true;
    wakeBufferThread();
    m_bufferThread.join();
    {
        std::lock_guard<RankedMutex> connection(m_connectionLock);
        // Closing waits for JACK's threads: no callback runs after this.
        closeClient();
    }
    {
        std::unique_lock<RankedMutex> lock(m_tasksMutex);
        m_tasksDone.wait(lock, [this] { return m_pendingTasks == 0; });
    }
    {
        // A resume's task that was opening a client as the renderer went.
        std::lock_guard<RankedMutex> connection(m_connectionLock);
        closeClient();
    }
    if (m_wakeFd >= 0)
        close(m_wakeFd);
}

jack_client_t* AudioRendererJACK::openClient(int attempts, LogLevel failureLevel)
{
    jack_client_t* client = nullptr;
    for (int attempt = 0; attempt < attempts && !client && !m_quit; ++attempt) {
        Logger::Log(LogDebug, "JACK: Opening client.");
        jack_status_t status {};
        client = jack_client_open("tessara", JackNoStartServer, &status);
        if (!client) {
            Logger::Log(failureLevel, "JACK: Could not open client, status: 0x%2.0x", int(status));
            if (status & JackServerFailed)
                Logger::Log(failureLevel, "JACK: Unable to connect to JACK server.");
            if (attempt + 1 < attempts)
                std::this_thread::sleep_for(kOpenRetryDelay);
        }
    }
    if (!client)
        return nullptr;

    jack_set_process_callback(client, &AudioRendererJACK::OnJackProcessFrames, this);
    jack_on_shutdown(client, &AudioRendererJACK::OnJackShutdown, this);
    jack_set_buffer_size_callback(client, &AudioRendererJACK::OnJackBufferSize, this);
    jack_set_port_registration_callback(client, &AudioRendererJACK::OnJackPortRegistration, this);
    m_output1 = jack_port_register(client, "output_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    m_output2 = jack_port_register(client, "output_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (!m_output1 || !m_output2) {
        Logger::Log(LogError, "JACK: Cannot register output ports.");
        jack_client_close(client);
        m_output1 = m_output2 = nullptr;
        return nullptr;
    }
    Logger::Log(LogDebug, "JACK: Sample rate is %d.", int(jack_get_sample_rate(client)));
    setPeriod(jack_get_buffer_size(client));
    // Before activation: the loss of this client's server, reported from then on, must stick.
    m_serverGone = false;
    if (jack_activate(client) != 0)
        Logger::Log(LogError, "JACK: Cannot activate client.");
    else
        Logger::Log(LogDebug, "JACK: Activated.");
    jack_transport_stop(client);
    return client;
}

void AudioRendererJACK::connectAtStart()
{
    bool rateChanged = false;
    {
        std::lock_guard<RankedMutex> connection(m_connectionLock);
        // The client's own threads take the name of the thread that opens it: not the buffer thread's.
        Utils::SetThreadName("JACK Connecting");
        if (!m_client)
            if (jack_client_t* client = openClient(kOpenAttempts, LogError))
                rateChanged = installClient(client);
        Utils::SetThreadName("JACK Buffering Thread");
    }
    // Told before the waiters go on: a mixer they are about to build already has the new rate.
    if (rateChanged) {
        Logger::Log(LogInfo, "JACK: Sample rate changed to %d.", m_sampleRate.load());
        if (AudioRendererObserver* owner = observer())
            owner->onRendererFormatChanged();
    }
    {
        std::lock_guard<RankedMutex> lock(m_startMutex);
        m_startAttempted = true;
    }
    m_startCondition.notify_all();
}

void AudioRendererJACK::awaitDeviceFormat()
{
    std::unique_lock<RankedMutex> lock(m_startMutex);
    m_startCondition.wait(lock, [this] { return m_startAttempted; });
}

bool AudioRendererJACK::installClient(jack_client_t* client)
{
    const int rate = int(jack_get_sample_rate(client));
    m_sampleRate = rate;
    // The owner built its mixer at the rate of the client before, or before the first one at the rate it was
    // given then (the default).
    const int previous = m_installedRate.exchange(rate);
    const int reference = previous != 0 ? previous : m_rateGiven.load();
    const bool rateChanged = reference != 0 && reference != rate;
    {
        std::lock_guard<RankedMutex> lock(m_lock);
        m_client = client;
    }
    // Ports that register from now on are announced to portRegistered, which finds the client set.
    if (const char** ports = jack_get_ports(client, "network-sender", nullptr, JackPortIsInput)) {
        for (int i = 0; ports[i]; ++i) {
            Logger::Log(LogDebug, "JACK: Got port %d -> %s.", i, ports[i]);
            connectToNetworkSender(ports[i]);
        }
        jack_free(ports);
    }
    return rateChanged;
}

void AudioRendererJACK::closeClient()
{
    jack_client_t* client = nullptr;
    {
        // pause and stop use the client under m_lock: once taken out here, nothing else does.
        std::lock_guard<RankedMutex> lock(m_lock);
        client = m_client.exchange(nullptr);
    }
    if (client) {
        waitForShutdownThread();
        jack_client_close(client);
    }
    m_output1 = m_output2 = nullptr;
    m_serverGone = false;
}

void AudioRendererJACK::waitForShutdownThread()
{
    // The thread that reported the server's loss is still inside the JACK library, which holds a lock
    // of its own there. Closing the client cancels that thread: cancelled there, it would leave the
    // lock held, and the close would wait on it for ever. The thread ends right after the report.
    const pid_t thread = m_shutdownThread.exchange(0);
    if (thread == 0)
        return;
    const std::string task = "/proc/self/task/" + std::to_string(thread);
    for (int i = 0; i < kShutdownThreadWaits && access(task.c_str(), F_OK) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

jack_client_t* AudioRendererJACK::liveClient() const
{
    return m_serverGone ? nullptr : m_client.load();
}

void AudioRendererJACK::connectToNetworkSender(const std::string& portName)
{
    jack_client_t* client = liveClient();
    if (!client || !Utils::StartsWith(portName, "network-sender"))
        return;
    jack_port_t* output = Utils::EndsWith(portName, "1") ? m_output1 : m_output2;
    const char* outputName = jack_port_name(output);
    const int result = jack_connect(client, outputName, portName.c_str());
    // EEXIST: connected already (a port found at start-up that also announced itself).
    if (result != 0 && result != EEXIST)
        Logger::Log(LogError, "JACK: Cannot connect output port '%s' to '%s' (%d).", outputName, portName, result);
    else
        Logger::Log(LogDebug, "JACK: Automatically connected '%s' to '%s'.", outputName, portName);
}

void AudioRendererJACK::setPeriod(jack_nframes_t frames)
{
    m_periodFrames = frames;
    wakeBufferThread();
}

void AudioRendererJACK::setMixer(unsigned mixer)
{
    if (m_mixer.exchange(mixer) != mixer) {
        Logger::Log(LogDebug, "JACK: Got new mixer.");
        wakeBufferThread();
    }
}

void AudioRendererJACK::pause()
{
    std::lock_guard<RankedMutex> lock(m_lock);
    Logger::Log(LogDebug, "JACK: Pause.");
    halt();
    // The player pauses once a fade-out has left the mixer, and the ring still holds its end: that
    // plays out, then silence. A pull under way is from after the pause asked for and is dropped.
    std::lock_guard<RankedMutex> pulls(m_pullLock);
    ++m_stops;
    m_pullsHeld = true;
    m_draining = true;
}

void AudioRendererJACK::stop(bool, bool)
{
    std::lock_guard<RankedMutex> lock(m_lock);
    Logger::Log(LogDebug, "JACK: Stop.");
    halt();
    // What the ring holds is from before a seek, or of an item that is gone: none of it plays.
    std::lock_guard<RankedMutex> pulls(m_pullLock);
    ++m_stops;
    m_pullsHeld = true;
    m_draining = false;
    m_ring.discard();
    m_silenceQueued = true;
}

void AudioRendererJACK::halt()
{
    ++m_transportRequests;
    m_wantPlaying = false;
    if (jack_client_t* client = liveClient())
        jack_transport_stop(client);
    m_state = State::Paused;
}

void AudioRendererJACK::resume()
{
    uint64_t request = 0;
    {
        std::lock_guard<RankedMutex> lock(m_lock);
        Logger::Log(LogDebug, "JACK: Resume.");
        request = ++m_transportRequests;
        m_wantPlaying = true;
    }
    startPlaying(false, request, false);
}

void AudioRendererJACK::startPlaying(bool reconnecting, uint64_t request, bool mayOpen)
{
    bool rateChanged = false;
    {
        // With a live client a resume is quick and done at once. Opening one may take seconds (ten attempts
        // without a server, or the buffer thread's first ones still running): a resume leaves that to the
        // thread pool, so that its caller (the script's thread while the engine starts) goes on at once.
        std::unique_lock<RankedMutex> connection(m_connectionLock, std::defer_lock);
        if (mayOpen)
            connection.lock();
        if (!mayOpen && (!connection.try_lock() || !liveClient())) {
            if (connection.owns_lock())
                connection.unlock();
            runOnThreadPool([this, request] {
                if (!m_quit)
                    startPlaying(false, request, true);
            });
            return;
        }
        if (reconnecting) {
            std::lock_guard<RankedMutex> lock(m_lock);
            // A pause or stop since, or a client that came back meanwhile: nothing to do.
            if (!m_wantPlaying || liveClient())
                return;
            request = m_transportRequests;
        }
        // Slow (a dead server's thread, ten attempts without a server): without m_lock, so that a
        // pause or stop meanwhile returns at once.
        if (m_serverGone)
            closeClient();
        if (!m_client) {
            // A resume reports each failed attempt; the quiet retries in the background only one.
            jack_client_t* client = reconnecting ? openClient(1, LogDebug) : openClient(kOpenAttempts, LogError);
            if (client)
                rateChanged = installClient(client);
        }
        std::lock_guard<RankedMutex> lock(m_lock);
        // A pause or stop that came while the client opened is the later request: it stands.
        if (request == m_transportRequests) {
            jack_client_t* client = liveClient();
            if (client)
                jack_transport_start(client);
            {
                std::lock_guard<RankedMutex> pulls(m_pullLock);
                // Less than a period left when a pause had played out: from before the pause.
                if (m_pullsHeld && !m_draining) {
                    m_ring.discard();
                    m_silenceQueued = true;
                }
                m_pullsHeld = false;
            }
            // Without a server nothing plays: "paused" until the buffer thread reconnects. A loss
            // reported meanwhile may have set "paused" before the line below; liveClient() saw it.
            m_state = client && !m_serverGone ? State::Playing : State::Paused;
            if (reconnecting && client)
                Logger::Log(LogInfo, "JACK: Reconnected to the server, playing again.");
        }
    }
    wakeBufferThread();
    if (rateChanged) {
        Logger::Log(LogInfo, "JACK: Sample rate changed to %d.", m_sampleRate.load());
        if (AudioRendererObserver* owner = observer())
            owner->onRendererFormatChanged();
    }
}

bool AudioRendererJACK::needsReconnect() const
{
    return m_wantPlaying && !liveClient();
}

std::string AudioRendererJACK::state()
{
    return m_state == State::Playing ? "playing" : "paused";
}

void AudioRendererJACK::adjustSampleRateAndChannels(int& rate, int& channels)
{
    rate = m_sampleRate;
    m_rateGiven = rate;
    channels = 2;
}

bool AudioRendererJACK::isVirtual()
{
    return true;
}

bool AudioRendererJACK::rendersAhead()
{
    return false;
}

std::string AudioRendererJACK::name()
{
    return "JACK";
}

void AudioRendererJACK::wakeBufferThread()
{
    const uint64_t one = 1;
    // Fails only with the counter at its maximum: the buffer thread has a wake-up pending anyway.
    if (m_wakeFd >= 0 && write(m_wakeFd, &one, sizeof one) < 0) { }
}

void AudioRendererJACK::waitForWakeUp(int timeoutMs)
{
    pollfd wake {m_wakeFd, POLLIN, 0};
    if (poll(&wake, 1, m_wakeFd >= 0 ? timeoutMs : kWakeFallbackMs) > 0) {
        uint64_t count = 0;
        // Takes every wake-up signalled so far: the thread looks at the ring once for all of them.
        if (read(m_wakeFd, &count, sizeof count) < 0) { }
    }
}

void AudioRendererJACK::logProcessReports()
{
    if (m_underflows.exchange(0) > 0)
        Logger::Log(LogWarning, "JACK: Underflow reading audio data.");
    if (int usec = m_slowestProcessUsec.exchange(0))
        Logger::Log(LogWarning, "JACK: Took %d usec to process.", usec);
}

void AudioRendererJACK::bufferThread()
{
    connectAtStart();
    std::vector<float> chunk(kPullBytes / sizeof(float));
    auto lastAttempt = std::chrono::steady_clock::now();
    while (!m_quit) {
        logProcessReports();
        if (pullChunk(chunk))
            continue;
        // Asked to play without a server (none at resume, or it went away): the output comes back
        // as soon as a server does, without another resume.
        if (needsReconnect()) {
            const auto now = std::chrono::steady_clock::now();
            if (now - lastAttempt >= kReconnectInterval) {
                lastAttempt = now;
                startPlaying(true, 0, true);
                continue;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(kReconnectInterval - (now - lastAttempt));
            waitForWakeUp(static_cast<int>(left.count()) + 1);
            continue;
        }
        lastAttempt = std::chrono::steady_clock::now();
        // Woken by the process callback once the ring is down to its low-water mark, by resume, by a
        // new mixer or period, and to quit.
        waitForWakeUp(-1);
    }
}

bool AudioRendererJACK::pullChunk(std::vector<float>& chunk)
{
    const DWORD mixer = m_mixer;
    uint64_t stops = 0;
    bool silenceQueued = true;
    {
        std::lock_guard<RankedMutex> lock(m_pullLock);
        if (m_pullsHeld || mixer == 0)
            return false;
        stops = m_stops;
        silenceQueued = m_silenceQueued;
    }
    const size_t period = m_periodFrames;
    const size_t pull = PullBytes(period, silenceQueued);
    if (m_ring.dataSize() + pull > FillBytes(period, silenceQueued) || m_ring.freeSize() < pull)
        return false;
    // Not under the lock: a pull decodes.
    const DWORD n = BASS_ChannelGetData(mixer, chunk.data(), DWORD(pull) | BASS_DATA_FLOAT);
    if (n == 0 || n == DWORD(-1))
        return false;
    const size_t bytes = std::min<size_t>(n, pull) / kBytesPerFrame * kBytesPerFrame;
    const bool silence = IsSilence(chunk.data(), bytes / sizeof(float));
    std::lock_guard<RankedMutex> lock(m_pullLock);
    if (stops == m_stops) {
        m_ring.write(chunk.data(), bytes);
        // Audio that follows only silence fills the ring deep from the next pull on; silence after
        // audio lets it drain to the shallow level.
        m_silenceQueued = silence;
    }
    return true;
}

// JACK's callbacks run on threads that jack_client_close may cancel at any instant.
int AudioRendererJACK::OnJackProcessFrames(jack_nframes_t frames, void* renderer)
{
    return WithoutCancellation([&] { return static_cast<AudioRendererJACK*>(renderer)->process(frames); });
}

int AudioRendererJACK::process(jack_nframes_t frames)
{
    // Real-time thread: no locks, no allocation, no logging; the eventfd's write never blocks.
    const auto start = std::chrono::steady_clock::now();
    auto* left = static_cast<float*>(jack_port_get_buffer(m_output1, frames));
    auto* right = static_cast<float*>(jack_port_get_buffer(m_output2, frames));
    const bool playing = m_state == State::Playing;
    const bool draining = !playing && m_draining.load(std::memory_order_relaxed);
    const bool silenceQueued = m_silenceQueued.load(std::memory_order_relaxed);
    bool played = false;
    if ((playing || draining) && frames <= kMaxPeriodFrames) {
        if (m_ring.read(m_interleaved.get(), size_t(frames) * kBytesPerFrame)) {
            for (jack_nframes_t i = 0; i < frames; ++i) {
                left[i] = m_interleaved[2 * i];
                right[i] = m_interleaved[2 * i + 1];
            }
            played = true;
        } else if (draining) {
            // A pause has played out what was queued.
            m_draining.store(false, std::memory_order_relaxed);
        } else if (!silenceQueued) {
            // Only audio that runs short is an underflow; a shallow ring of silence just waits for more.
            m_underflows.fetch_add(1, std::memory_order_relaxed);
        }
    }
    if (!played) {
        std::memset(left, 0, frames * sizeof(float));
        std::memset(right, 0, frames * sizeof(float));
    }
    const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    if (took.count() > kSlowProcessNs) {
        const int usec = int(took.count() / 1000);
        int slowest = m_slowestProcessUsec.load(std::memory_order_relaxed);
        while (usec > slowest && !m_slowestProcessUsec.compare_exchange_weak(slowest, usec))
            ;
    }
    // Down to the low-water mark: with audio queued that is once every several periods, with only
    // silence every period or two.
    if (playing && m_ring.dataSize() <= LowWaterBytes(frames, silenceQueued))
        wakeBufferThread();
    return 0;
}

int AudioRendererJACK::OnJackBufferSize(jack_nframes_t frames, void* renderer)
{
    WithoutCancellation([&] {
        Logger::Log(LogDebug, "JACK: Buffer size is %d.", int(frames));
        static_cast<AudioRendererJACK*>(renderer)->setPeriod(frames);
    });
    return 0;
}

void AudioRendererJACK::OnJackShutdown(void* renderer)
{
    WithoutCancellation([&] { static_cast<AudioRendererJACK*>(renderer)->serverWentAway(); });
}

void AudioRendererJACK::OnJackPortRegistration(jack_port_id_t port, int registered, void* renderer)
{
    WithoutCancellation([&] { static_cast<AudioRendererJACK*>(renderer)->portRegistered(port, registered != 0); });
}

void AudioRendererJACK::serverWentAway()
{
    // JACK's thread: the client is closed on the thread pool, never here, and no lock of ours that a
    // close could be waiting under is taken.
    Logger::Log(LogDebug, "JACK: Shutdown.");
    m_shutdownThread = gettid();
    m_serverGone = true;
    m_state = State::Paused;
    // Closed at once, before anything in this process opens a client again: a failed open frees a
    // client left from a dead server inside the JACK library, and closing that one later would crash.
    runOnThreadPool([this] {
        std::lock_guard<RankedMutex> connection(m_connectionLock);
        if (m_serverGone)
            closeClient();
    });
}

void AudioRendererJACK::portRegistered(jack_port_id_t port, bool registered)
{
    jack_client_t* client = m_client;
    jack_port_t* jackPort = client && registered ? jack_port_by_id(client, port) : nullptr;
    if (!jackPort)
        return;
    const std::string name = jack_port_name(jackPort);
    Logger::Log(LogDebug, "JACK: Port '%s' registered.", name);
    // JACK forbids connecting from its notification thread.
    runOnThreadPool([this, name] {
        std::lock_guard<RankedMutex> connection(m_connectionLock);
        connectToNetworkSender(name);
    });
}

void AudioRendererJACK::runOnThreadPool(std::function<void()> task)
{
    {
        std::lock_guard<RankedMutex> lock(m_tasksMutex);
        ++m_pendingTasks;
    }
    ThreadPool::GetShared()->submit([this, task = std::move(task)] {
        task();
        std::lock_guard<RankedMutex> lock(m_tasksMutex);
        if (--m_pendingTasks == 0)
            m_tasksDone.notify_all();
    });
}
