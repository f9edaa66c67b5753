#pragma once

#include "util/RankedMutex.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

class Mixer;
class OutputHost;
class OutputRouter;
class Settings;

// Lets the output rest while nothing plays: idle pauses the device 3 s after it was asked (on the
// engine thread pool), and a device paused for 11 s is suspended by the state query; leaving idle
// brings the output back, rebuilding it when it was suspended or failed. Also plays silence on request.
//
// Locks, outermost first: the silence lock, the transition lock (pausing or bringing back the output,
// which may take a while: JACK reconnects, ALSA reopens) and the flags lock, which is only ever held to
// read or write the flags below. Asking for idle takes only the flags lock, so it never waits for a
// transition.
class IdleController : public std::enable_shared_from_this<IdleController> {
public:
    IdleController(const std::shared_ptr<Settings>& settings, const std::shared_ptr<Mixer>& mixer, OutputRouter& router,
        OutputHost& host);
    IdleController(const IdleController&) = delete;
    IdleController& operator=(const IdleController&) = delete;

    // The output starts off: the first item that plays leaves idle, which starts it.
    void startSuspended();
    void setIdle(bool idle, bool restoreVolume, bool force, bool afterDelay);
    void leaveIdle(bool restoreVolume);
    // Wakes the device just enough to take a paused first item.
    void leaveIdleSlightly();
    void playSilence(bool on);
    bool isPlayingSilence() const { return m_playingSilence; }
    bool isSuspended() const { return m_suspended; }
    // Called by the state query: suspends a device that has been quiescent long enough.
    void suspendQuiescentDevice();
    // The device failed: the next leave rebuilds it. Only flags: runs on the library's thread.
    void markDeviceFailed()
    {
        m_idle = true;
        ++m_deviceFailures;
        m_failedAt = std::chrono::steady_clock::now().time_since_epoch().count();
        m_outputFailed = true;
    }
    // The output failed and has not played since.
    bool isOutputFailed() const { return m_outputFailed; }
    // Called by the state query: while playback is wanted, rebuilds a failed output now and then (on
    // the engine thread pool), so that it plays again once the device is back.
    void retryFailedOutput(bool playbackWanted);

private:
    void enterIdle(bool afterDelay);
    void recoverFailedOutput();
    void leaveIdleLocked(bool restoreVolume);

    const std::shared_ptr<Settings> m_settings;
    const std::shared_ptr<Mixer> m_mixer;
    OutputRouter& m_router;
    OutputHost& m_host;

    RankedMutex m_silenceLock {LockRank::PlayerSilence, "idle.silence"};
    std::atomic<bool> m_playingSilence {false};

    RankedMutex m_transitionLock {LockRank::PlayerIdleTransition, "idle.transition"};

    RankedMutex m_flagsLock {LockRank::PlayerIdleFlags, "idle.flags"};
    std::atomic<bool> m_idle {false}; // also written without the lock by the device-failure callback
    bool m_enteringIdle = false;
    uint64_t m_idleRequests = 0;
    std::chrono::steady_clock::time_point m_idleSince;
    std::atomic<bool> m_quiescent {false};
    std::atomic<bool> m_suspended {false};

    std::atomic<uint64_t> m_deviceFailures {0};
    std::atomic<bool> m_outputFailed {false};
    std::atomic<bool> m_recoveryPending {false};
    std::atomic<std::chrono::steady_clock::rep> m_failedAt {0}; // steady-clock ticks of the last failure
    std::chrono::steady_clock::time_point m_lastRecovery; // state thread only
};
