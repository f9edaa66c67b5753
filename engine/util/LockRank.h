#pragma once

// Every engine mutex, in the one order in which a thread may take them: a lock may only be taken
// while the thread holds locks of lower rank (re-entering a recursive mutex it holds is fine).
// Lowest first, that is outermost first. Builds with TOLVAR_LOCK_ORDER_CHECKS abort on a violation
// (util/RankedMutex.h). Ranks go in steps of 10 so that new locks slot in between.
//
// The audio library (engine/audiolib) stands below the engine and has locks of its own, outside this
// table. It holds a channel's lock while it calls that channel's stream, file and sync procs, so an
// engine lock held across a library call must rank below every lock those procs take (the decode chain
// below); the procs themselves never call back into code that takes a lower-ranked lock.
enum class LockRank : int {
    // --- Player and its output (engine/player: AudioPlayer, OutputRouter, IdleController) ---
    PlayerRoute = 10, // route name and type; held through a whole renderer switch (OutputRouter)
    PlayerSilence = 20, // playing-silence flag; playSilence, which then leaves or enters idle
    PlayerIdleTransition = 30, // pausing or bringing back the output (enterIdle, leaveIdle), device suspension
    PlayerIdleFlags = 35, // idle flags and request count; only ever held to read or write them
    PlayerInit = 40, // the initialised flag; the first build of the output pipeline
    PlayerMixer = 50, // a mixer rebuild against a stream joining the mixer (openStream, reconfigureMixer)
    PlayerStreams = 60, // (recursive) the stream list; every walk of it, the state query
    PlayerBuffering = 70, // applies buffering notices to the mixer one at a time; onStreamBuffering
    PlayerDying = 80, // streams fading out before they are closed; pauseWithFade, takeDyingStreams
    PlayerRenderer = 90, // the renderer pointer only; renderer(), the route switch
    PlayerReport = 100, // device and network-cost report callbacks; calls into the binding's event queue

    // --- Renderers (engine/audio/AudioRendererJACK) ---
    RendererJackConnection = 105, // opening, closing and connecting the client (slow calls to the server)
    RendererJack = 110, // the transport: pause, stop, resume and the client they drive; brief
    RendererJackPull = 115, // a pull's chunk against a stop (a seek); never across a pull
    RendererJackStart = 120, // whether the first connection attempts are over; waited on without other locks
    RendererJackTasks = 130, // count of the JACK renderer's thread-pool tasks, awaited by its destructor

    // --- Track streams (engine/audio/CachingAudioStream, AudioStream, GaplessStream) ---
    StreamClose = 200, // one close at a time; CachingAudioStream::close
    StreamOpen = 210, // (recursive) reader, part and source creation; open, createFileReader, accessors
    StreamState = 220, // opening, dying, looping and paused intent
    StreamGapless = 230, // (recursive) the stream's gapless stream, mixer and end sync; steal, close
    StreamRead = 240, // the peek buffer against the mixer's pulls; readData, peekData, seekTime
    StreamEffects = 250, // (recursive) resampler, compressor, limiter, preamp and silence compressor
    StreamDetails = 260, // codec and container names
    SourceStream = 270, // (recursive) AudioStream: open, close and the channel handle (BassStream, OpusStream)
    GaplessStream = 280, // GaplessStream: last-byte flag, current and next track
    GaplessRewinder = 285, // GaplessStream: its loop rewinder (made by setLooping, tried by the mixing thread)

    // --- Play queue (engine/player/PlayQueue); a stream's open holds it while it takes over a pre-cache ---
    PlayQueue = 300, // (recursive) window, pre-cache reader, completed and active sets

    // --- Mixer and output device (engine/audio) ---
    Mixer = 400, // (recursive) the mixer channel and its effects; never held while asking a stream
    FadeTimer = 410, // pending fade callbacks; callbacks run without it
    AudioDeviceManager = 420, // open device and registered change procs
    GaplessEvents = 430, // the gapless streams the events thread serves; a new one attaches in the mixer

    // --- Decode chain: taken on the library's pulls, inside its channel locks ---
    SilenceCompressor = 500, // the compressor's queues; its stream proc and flush
    PointerTracker = 510, // (recursive) one callback target, held while a library callback uses it
    OpusDecode = 530, // the Ogg Opus decoder and its ring; decoding, seeking, the plug-in's calls
    OpusThread = 540, // the Opus decode-ahead thread and its wake-ups; readBytes waits on it
    BassFileRegistry = 550, // the registry of live file contexts behind the library's file procs
    BassFileContext = 560, // one file context's reader

    // --- Caching reader (engine/cache/CachingFileReader), disk cache ---
    ReaderDisk = 600, // ring, disk cache file and second read head; read, seek, the buffering thread
    ReaderThread = 610, // the buffering thread handle; start and stop (a stop joins it)
    ReaderPause = 620, // the buffering thread's pauses
    ReaderOwner = 630, // the owning track stream
    ReaderUrl = 640, // current connection and redirect URL
    ReaderObserver = 650, // observer and completion name; never held while the observer is called
    ReaderData = 660, // data generation the consumer waits on
    ObserverRelay = 670, // player's relay to the play queue; held while it passes a reader notice on
    PlayQueueWorker = 680, // tasks of the play queue's threads; relay notices post here
    BufferingNotifier = 690, // the buffering notices queue; notices are delivered without it
    DiskCacheCleanup = 700, // one deleting walk of the cache at a time
    DiskCacheLocks = 710, // the cache keys in use and the offline directories
    DiskCachePending = 720, // the queued cleanup

    // --- Network and local HTTP server (engine/net, engine/binding) ---
    HttpServerSlot = 800, // whether a start or stop of the local server is under way; never held across either
    HttpServer = 810, // state, listening port and server thread; released while start and stop wait for the thread
    HttpServerHandler = 820, // the request handler
    HttpRequest = 830, // (recursive) one request's answer state, held while its answer is written
    HttpRequestTable = 840, // the binding's table of requests awaiting the script's answer
    HttpServerLoop = 850, // whether the server loop still takes deferred work
    NetworkRequestManager = 860, // the script's pending, active and cancelled requests
    AsyncResult = 870, // a one-shot result (connection tests)
    NetworkCertPath = 880, // the CA certificate path

    // --- Leaves below everything: they call out to nothing while held ---
    Settings = 900, // equalizer values and audio device uuid
    PlayerCommands = 905, // the command thread's pointer; only ever held to post or to take it at shutdown
    PlayerInfo = 910, // identification header values
    StreamOffsets = 915, // a track stream's mixer and stream start offsets, written and read as one pair
    DirectDomain = 920, // the direct-connection domain and its patterns
    VisualizerHost = 930, // visualizer, textures and palette
    FrequencySampler = 940, // latest FFT, source and sampling requests; the source is asked without it
    StateReporterNotify = 950, // pending state request and stop flag of the state thread
    ThreadPool = 960, // the shared pool's task queue; tasks run without it
    RingBuffer = 970, // (recursive) one RingBuffer's indices
    PointerTrackerLive = 980, // (shared) the set of live callback targets; a nested callback looks it up

    // --- Reporting to the script and logging: anyone may log while holding anything ---
    StateReporterCallback = 1000, // enabled flag; held while the script's state callback posts an event
    NodeEventQueue = 1010, // the binding's queue of events for the main thread
    LoggerFileCreation = 1020, // creation of the file log
    FileLoggerQueue = 1030, // the file log's queue of records
};
