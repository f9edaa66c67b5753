#include "player/IdleController.h"

#include "audio/AudioRenderer.h"
#include "audio/AudioSystem.h"
#include "audio/Mixer.h"
#include "model/Settings.h"
#include "player/OutputHost.h"
#include "player/OutputRouter.h"
#include "util/Logger.h"
#include "util/ThreadPool.h"

#include <algorithm>
#include <thread>

namespace {
constexpr auto kIdleDelay = std::chrono::seconds(3);
constexpr auto kSuspendAfter = std::chrono::nanoseconds(10999999999LL);
// How often a failed output is rebuilt while playback is wanted.
constexpr auto kRecoveryInterval = std::chrono::seconds(2);
}

IdleController::IdleController(const std::shared_ptr<Settings>& settings, const std::shared_ptr<Mixer>& mixer,
    OutputRouter& router, OutputHost& host)
    : m_settings(settings)
    , m_mixer(mixer)
    , m_router(router)
    , m_host(host)
{
}

void IdleController::startSuspended()
{
    m_suspended = true;
    m_idle = true;
}

void IdleController::setIdle(bool idle, bool restoreVolume, bool force, bool afterDelay)
{
    std::unique_lock<RankedMutex> flags(m_flagsLock);
    if (!idle) {
        if (!m_idle)
            return;
        m_idle = false;
        flags.unlock();
        {
            std::lock_guard<RankedMutex> transition(m_transitionLock);
            leaveIdleLocked(restoreVolume);
        }
        m_host.rescheduleCurrentStream();
        return;
    }
    if (m_idle)
        return;
    if (m_playingSilence && !force)
        return;
    m_idle = true;
    ++m_idleRequests; // a task already sleeping waits the full delay from this request
    if (!m_enteringIdle) {
        m_enteringIdle = true;
        auto self = shared_from_this();
        ThreadPool::GetShared()->submit([self, afterDelay] { self->enterIdle(afterDelay); });
    }
}

void IdleController::enterIdle(bool afterDelay)
{
    {
        std::unique_lock<RankedMutex> flags(m_flagsLock);
        for (uint64_t seen = m_idleRequests - 1; afterDelay && m_idle && seen != m_idleRequests;) {
            seen = m_idleRequests;
            flags.unlock();
            std::this_thread::sleep_for(kIdleDelay);
            flags.lock();
        }
    }
    std::lock_guard<RankedMutex> transition(m_transitionLock);
    std::unique_lock<RankedMutex> flags(m_flagsLock);
    // A leave that came meanwhile wins; it waits for this transition and then brings the output back.
    if (m_idle) {
        flags.unlock();
        m_mixer->flushAndPause();
        m_router.renderer()->pause();
        Logger::Log(LogInfo, "BASS: Pausing audio output (after delay: %d)", static_cast<int>(afterDelay));
        flags.lock();
        m_idleSince = std::chrono::steady_clock::now();
        m_quiescent = true;
    }
    m_enteringIdle = false;
}

void IdleController::leaveIdle(bool restoreVolume)
{
    std::lock_guard<RankedMutex> transition(m_transitionLock);
    leaveIdleLocked(restoreVolume);
}

void IdleController::leaveIdleLocked(bool restoreVolume)
{
    const uint64_t failures = m_deviceFailures;
    // Audio sessions have no meaning on this platform; activating one always succeeds.
    if (!m_router.outputInitialized())
        m_router.resetDevice(false, false);
    else if (!m_host.initializeOutput(false) && m_quiescent)
        m_router.resetDevice(m_settings->sourceMatchingMode.load() == 0, false);

    Logger::Log(LogInfo, "BASS: Resuming audio output (started: %d)", static_cast<int>(AudioSystem::OutputActivity()));
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Entering idle paused the output itself: starting it again is all an ordinary resume needs. An
        // output that failed, or that will not start, is rebuilt.
        if (AudioSystem::OutputActivity() != AudioSystem::Activity::Playing
            && (m_outputFailed || !AudioSystem::Start())) {
            Logger::Log(LogError, "BASS: Error resuming, restarting entire system.");
            m_router.resetDevice(false, true);
        }
        if (m_mixer->start()) {
            if (!m_host.isPausedByScript())
                m_router.renderer()->resume();
            if (AudioSystem::OutputActivity() == AudioSystem::Activity::Playing)
                break;
        }
    }
    if (restoreVolume)
        m_mixer->setVolume(m_mixer->volume());
    m_quiescent = false;
    m_suspended = false;
    // Back only when it plays and has not failed again meanwhile.
    if (m_deviceFailures == failures && AudioSystem::OutputActivity() == AudioSystem::Activity::Playing)
        m_outputFailed = false;
}

void IdleController::retryFailedOutput(bool playbackWanted)
{
    if (!m_outputFailed || !playbackWanted || m_recoveryPending)
        return;
    const auto now = std::chrono::steady_clock::now();
    // The first attempt waits too: a script that pauses right after the failure keeps the output off.
    const std::chrono::steady_clock::time_point failedAt {std::chrono::steady_clock::duration(m_failedAt.load())};
    if (now - std::max(m_lastRecovery, failedAt) < kRecoveryInterval)
        return;
    m_lastRecovery = now;
    m_recoveryPending = true;
    auto self = shared_from_this();
    ThreadPool::GetShared()->submit([self] {
        self->recoverFailedOutput();
        self->m_recoveryPending = false;
    });
}

void IdleController::recoverFailedOutput()
{
    {
        std::lock_guard<RankedMutex> transition(m_transitionLock);
        // A resume may have brought it back meanwhile, or the script paused.
        if (!m_outputFailed || m_host.isPausedByScript())
            return;
        Logger::Log(LogInfo, "BASS: Rebuilding the failed audio output.");
        {
            std::lock_guard<RankedMutex> flags(m_flagsLock);
            m_idle = false;
        }
        leaveIdleLocked(true);
    }
    m_host.rescheduleCurrentStream();
}

void IdleController::leaveIdleSlightly()
{
    std::lock_guard<RankedMutex> transition(m_transitionLock);
    if (!m_router.outputInitialized()) {
        m_router.resetDevice(false, false);
    } else if (m_host.initializeOutput(false) || !m_quiescent) {
        Logger::Log(LogDebug, "BASS: No need to reset device (quiescent: %d, suspended: %d).",
            static_cast<int>(m_quiescent.load()), static_cast<int>(m_suspended.load()));
    } else {
        m_router.resetDevice(m_settings->sourceMatchingMode.load() == 0, false);
    }
    AudioSystem::Start();
    m_mixer->startAndStop();
    AudioSystem::Pause(false);
}

void IdleController::playSilence(bool on)
{
    if (on)
        m_host.initializeOutput(false);
    {
        std::lock_guard<RankedMutex> lock(m_silenceLock);
        if (m_playingSilence == on)
            return;
        m_playingSilence = on;
        Logger::Log(LogDebug, "BASS: %s silence.", on ? "Playing" : "Stopping");
        m_mixer->playSilence(on);
        setIdle(!on, true, false, true);
    }
    m_host.rescheduleCurrentStream();
}

void IdleController::suspendQuiescentDevice()
{
    if (!m_quiescent || m_suspended)
        return;
    {
        std::lock_guard<RankedMutex> flags(m_flagsLock);
        if (std::chrono::steady_clock::now() - m_idleSince <= kSuspendAfter)
            return;
    }
    if (m_host.anyStreamOpening())
        return;
    // The state thread never waits for a transition: a busy one is looked at again on the next poll.
    std::unique_lock<RankedMutex> transition(m_transitionLock, std::try_to_lock);
    if (!transition.owns_lock() || !m_quiescent || m_suspended)
        return;
    Logger::Log(LogDebug, "BASS: Suspending quiescent device.");
    m_router.suspendDevice();
    m_suspended = true;
}
