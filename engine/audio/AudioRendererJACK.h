#pragma once

#include "audio/AudioRenderer.h"
#include "audio/SpscRing.h"
#include "util/LogLevel.h"
#include "util/RankedMutex.h"

#include <jack/types.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A JACK client ("tessara") that pulls the decode-only mixer and plays it on two output ports,
// "output_1" (left) and "output_2" (right). Ports of other clients whose names begin with
// "network-sender" are connected to them automatically.
//
//     auto renderer = CreateAudioRenderer(observer, "JACK", {});  // its thread opens the client (up to 10 tries)
//     renderer->awaitDeviceFormat();                              // those tries are over
//     int rate = 0, channels = 0;
//     renderer->adjustSampleRateAndChannels(rate, channels);      // the server's rate, 2 channels
//     // build a mixer with BASS_STREAM_DECODE at that format, then:
//     renderer->setMixer(mixer);
//     renderer->resume();                                         // "playing"; reconnects after a server loss
//
// Threads: the "JACK Buffering Thread" (owned, joined on destruction) is the only one that pulls the
// mixer; it fills a lock-free ring that JACK's real-time callback only reads, and sleeps on an eventfd
// that the callback signals once the ring is down to its low-water mark. While only silence is queued
// the ring stays a period or two deep, so that an item's first audio is heard at once; once audio
// flows it is filled about 200 ms deep, so that a wake-up pulls many periods. A pause lets what the ring
// holds play out (the end of the player's fade-out), a stop drops it. Without a server (none at resume, or it
// went away) the renderer is "paused"; while it was asked to play, the buffer thread tries to reconnect every second
// and plays again once a server is back. A server of another rate tells the observer to rebuild the mixer.
class AudioRendererJACK : public AudioRenderer {
public:
    explicit AudioRendererJACK(AudioRendererObserver* observer);
    ~AudioRendererJACK() override;

    void setMixer(unsigned mixer) override;
    void pause() override;
    void resume() override;
    void stop(bool seeking, bool switching) override;
    std::string state() override;
    void adjustSampleRateAndChannels(int& rate, int& channels) override;
    void awaitDeviceFormat() override;
    bool isVirtual() override;
    bool rendersAhead() override;
    std::string name() override;

private:
    enum class State { Paused, Playing };

    // Under m_connectionLock, without m_lock (it waits 200 ms between attempts): opens, sets up and
    // activates a client; nullptr after `attempts` failed attempts, each logged at failureLevel.
    jack_client_t* openClient(int attempts, LogLevel failureLevel);
    // The buffer thread's first task: the client is opened there, not on the thread that made the renderer
    // (the script's, when the engine starts on the JACK route), since ten attempts without a server take seconds.
    void connectAtStart();
    // resume() (its transport request), or the buffer thread's retry (`reconnecting`) of a resume that found no
    // server. Without `mayOpen` only a live client is used, and what would open one goes to the thread pool.
    void startPlaying(bool reconnecting, uint64_t request, bool mayOpen);
    bool needsReconnect() const;
    // Under m_connectionLock: makes an opened client the renderer's and connects the senders.
    // Answers whether the server's rate differs from the one the mixer was built for (the last client's, or
    // before the first one the rate the owner was given).
    bool installClient(jack_client_t* client);
    // Under m_connectionLock, without m_lock: closes the client once the thread that reported its
    // server's loss has ended.
    void closeClient();
    void waitForShutdownThread();
    // The client, unless its server went away.
    jack_client_t* liveClient() const;
    // Under m_connectionLock.
    void connectToNetworkSender(const std::string& portName);
    // Tasks run on the engine thread pool; the destructor waits for those not run yet.
    void runOnThreadPool(std::function<void()> task);
    void setPeriod(jack_nframes_t frames);
    // Under m_lock: what pause and stop share.
    void halt();

    void bufferThread();
    // Pulls one chunk of the mixer into the ring if it is below its fill level; false when there was
    // nothing to do.
    bool pullChunk(std::vector<float>& chunk);
    // Milliseconds, -1 for no limit.
    void waitForWakeUp(int timeoutMs);
    // Any thread, the real-time one included: never blocks.
    void wakeBufferThread();
    void logProcessReports();
    int process(jack_nframes_t frames);
    // JACK's notification thread.
    void serverWentAway();
    void portRegistered(jack_port_id_t port, bool registered);

    // Each runs its member with cancellation held off (see WithoutCancellation).
    static int OnJackProcessFrames(jack_nframes_t frames, void* renderer);
    static int OnJackBufferSize(jack_nframes_t frames, void* renderer);
    static void OnJackShutdown(void* renderer);
    static void OnJackPortRegistration(jack_port_id_t port, int registered, void* renderer);

    // Opening, closing and connecting the client (resume, the destructor, the thread pool): slow
    // calls to the server happen under it, so pause and stop never take it. Taken before m_lock.
    RankedMutex m_connectionLock {LockRank::RendererJackConnection, "jack.connection"};
    // The transport: pause, stop, resume and the client they drive; held only briefly.
    RankedMutex m_lock {LockRank::RendererJack, "jack.transport"};
    uint64_t m_transportRequests = 0; // under m_lock: a resume that saw a pause or stop come in yields
    std::atomic<unsigned> m_mixer {0};
    std::atomic<State> m_state {State::Paused};
    // Resumed and neither paused nor stopped since; the state is "playing" only with a live client.
    std::atomic<bool> m_wantPlaying {false};
    std::atomic<int> m_sampleRate {44100};
    std::atomic<int> m_rateGiven {0}; // the rate adjustSampleRateAndChannels last answered, 0 before
    std::atomic<int> m_installedRate {0}; // the rate of the last client, 0 before the first
    RankedMutex m_startMutex {LockRank::RendererJackStart, "jack.start"};
    std::condition_variable_any m_startCondition;
    bool m_startAttempted = false; // under m_startMutex

    // Set and taken out under both locks; closed after it is taken out, under m_connectionLock alone.
    std::atomic<jack_client_t*> m_client {nullptr};
    // Written under m_connectionLock while there is no client, before the next one is activated.
    jack_port_t* m_output1 = nullptr;
    jack_port_t* m_output2 = nullptr;
    std::atomic<bool> m_serverGone {false};
    std::atomic<pid_t> m_shutdownThread {0}; // the thread that reported the loss (a kernel thread id)

    // Process thread only: interleaved frames of one period (not zeroed: only a period's pages are used).
    std::unique_ptr<float[]> m_interleaved;
    SpscRing m_ring;
    std::atomic<size_t> m_periodFrames {0};
    // The last chunk written to the ring was silence (the mixer plays nothing), or nothing is queued.
    // Then the ring is kept shallow, so that the first audio of an item or after a seek is heard at
    // once; once audio flows it is filled deep, so that the buffer thread wakes a few times a second.
    // Written under m_pullLock, read by the callback.
    std::atomic<bool> m_silenceQueued {true};
    // Paused, and the callback still plays what the ring held at the pause; cleared by the callback
    // once the ring runs short of a period, and by stop.
    std::atomic<bool> m_draining {false};

    // A chunk pulled before a stop is from before a seek, one pulled before a pause from after it: the
    // buffer thread writes a chunk only if no pause or stop came while it pulled, and pulls nothing
    // more until the next resume. Only the buffer thread's pulls, pause, stop and resume take this
    // lock, never across a pull, never the real-time callback.
    RankedMutex m_pullLock {LockRank::RendererJackPull, "jack.pull"};
    uint64_t m_stops = 0;
    bool m_pullsHeld = false;

    // Reports from the real-time callback, logged by the buffer thread.
    std::atomic<unsigned> m_underflows {0};
    std::atomic<int> m_slowestProcessUsec {0};

    int m_wakeFd = -1; // an eventfd: its write never blocks, so the real-time callback may signal it
    std::atomic<bool> m_quit {false};
    std::thread m_bufferThread;

    // Connections handed to the engine thread pool that have not run yet.
    RankedMutex m_tasksMutex {LockRank::RendererJackTasks, "jack.tasks"};
    std::condition_variable_any m_tasksDone;
    int m_pendingTasks = 0;
};
