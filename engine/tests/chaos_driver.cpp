// Chaos at the C++ level, for the ThreadSanitizer tree (whose runtime cannot be loaded into node):
// several threads make random calls on the shared player for CHAOS_SECONDS (20) against the media
// server fixture, whose parts fail in every way it offers, with the output on ALSA's null PCM.
// A watchdog thread aborts with every thread's stack when a call takes longer than 10 s, when the
// state records stop for 5 s while an item is current, or when the shutdown at the end does not
// return. CHAOS_SEED replays the same choices (as far as timing allows).

#include "MediaServerProcess.h"
#include "SourceMedia.h"

#include "cache/DiskCacheManager.h"
#include "model/MediaItem.h"
#include "model/MediaSource.h"
#include "model/NetworkConnection.h"
#include "player/AudioPlayer.h"
#include "player/StateRecord.h"
#include "util/Logger.h"
#include "util/Utils.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

// Drives the shared audio player from several caller threads at once and fails loudly when it
// hangs. Each Work thread draws a weighted Action, which builds a Call (a description plus a
// closure on the player). The thread brackets that call with begin and end on its own CallSlot,
// then sleeps briefly. The Watchdog thread polls every slot and the StateWatch fed by the player's
// state callback; on a breach it prints the calls in flight, the LogTail lines and gdb stacks,
// then aborts. ItemMaker turns kMedia and kFaults into random items, connection lists and
// play-queue documents. main prepares the environment and fixture, runs the workers until the
// deadline, then times the shutdown on an extra slot.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Unset or empty gives fallback. Text that atoi cannot parse gives 0, so CHAOS_THREADS=abc starts
// no workers.
int EnvInt(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::atoi(text) : fallback;
}

// The engine's last log lines, for the failure report. Never destroyed: engine threads may log
// while the program exits.
class LogTail {
public:
    // Logger callback that ignores the level and keeps only the newest 50 messages, dropping the
    // oldest once a 51st arrives. The mutex lets any engine thread call it.
    static void Collect(LogLevel, const std::string& message)
    {
        std::lock_guard<std::mutex> lock(Mutex());
        Lines().push_back(message);
        if (Lines().size() > 50)
            Lines().pop_front();
    }

    // Walks the deque under the same mutex, so a line logged during a failure report cannot change
    // it mid-walk.
    static void Print()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        fprintf(stderr, "last %zu engine log lines:\n", Lines().size());
        for (const auto& line : Lines())
            fprintf(stderr, "  %s\n", line.c_str());
    }

private:
    // Function-local statics built on first use, which C++11 makes thread-safe, so the first log
    // line from any thread finds them ready.
    static std::mutex& Mutex()
    {
        static auto* mutex = new std::mutex();
        return *mutex;
    }
    static std::deque<std::string>& Lines()
    {
        static auto* lines = new std::deque<std::string>();
        return *lines;
    }
};

// When the last state record came and what it said.
class StateWatch {
public:
    // State-change callback registered in main with the StateWatch as context. It stores state,
    // identifier and arrival time under the lock, because the watchdog reads them from its own
    // thread.
    static void Callback(void* context, const StateRecord& record)
    {
        auto* watch = static_cast<StateWatch*>(context);
        std::lock_guard<std::mutex> lock(watch->m_lock);
        watch->m_state = record.state;
        watch->m_identifier = record.identifier;
        watch->m_at = Clock::now();
    }

    // Milliseconds since the last record while an item is current, else 0.
    int64_t silentWhileCurrent(std::string& description)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // No record yet (empty state) or "stopped" counts as idle and returns 0; any other state
        // is timed. The description is filled only when timing applies.
        if (m_state.empty() || m_state == "stopped")
            return 0;
        description = "\"" + m_identifier + "\" was " + m_state;
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_at).count();
    }

private:
    std::mutex m_lock;
    std::string m_state;
    std::string m_identifier;
    // Only read after a record has set m_state, and that same record resets it.
    Clock::time_point m_at = Clock::now();
};

// What one calling thread is doing right now, for the watchdog.
class CallSlot {
public:
    // Work calls this after building the call and just before perform, and calls end just after. A
    // call that never returns therefore keeps the slot busy while its age keeps growing.
    void begin(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_call = call;
        m_since = Clock::now();
        m_busy = true;
    }

    void end()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_busy = false;
    }

    // Milliseconds the current call has taken, or 0 when idle.
    int64_t busyFor(std::string& call)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The description is copied out only when busy, so a 0 return means the string was left
        // untouched.
        if (!m_busy)
            return 0;
        call = m_call;
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_since).count();
    }

private:
    std::mutex m_lock;
    std::string m_call;
    Clock::time_point m_since;
    bool m_busy = false;
};

// Attaches gdb in batch mode without any init file to this very process, and prints every thread's
// backtrace to the inherited stderr. waitpid blocks until gdb exits, so the abort that follows
// cannot cut the dump short. If gdb cannot be spawned, only a note is printed.
void DumpStacks()
{
    const std::string pid = std::to_string(getpid());
    const char* args[] = {"gdb", "-p", pid.c_str(), "-batch", "-nx", "-ex", "set pagination off", "-ex",
        "thread apply all bt", nullptr};
    pid_t child = 0;
    // posix_spawnp takes a char* const array, hence the const_cast on the literal arguments.
    if (posix_spawnp(&child, "gdb", nullptr, nullptr, const_cast<char* const*>(args), environ) != 0) {
        fprintf(stderr, "(gdb could not run)\n");
        return;
    }
    int status = 0;
    waitpid(child, &status, 0);
}

// Fails the run on the first call that does not return in time, or on silent state records.
class Watchdog {
public:
    // The polling thread starts in the initializer list. m_thread is the last member declared, so
    // every field that run reads is initialized before the thread starts.
    Watchdog(std::vector<CallSlot>& slots, StateWatch& state, unsigned seed, int callLimitMs, int stateLimitMs)
        : m_slots(slots)
        , m_state(state)
        , m_seed(seed)
        , m_callLimitMs(callLimitMs)
        , m_stateLimitMs(stateLimitMs)
        , m_thread([this] { run(); })
    {
    }

    // Sets the flag under the lock before notifying, so run cannot miss the wake between testing
    // the predicate and waiting, then joins the thread.
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    // The state rule holds only while the workers call; shutdown stops the records on purpose.
    void ignoreState() { m_ignoreState = true; }

private:
    void run()
    {
        Utils::SetThreadName("Chaos Watchdog");
        std::unique_lock<std::mutex> lock(m_lock);
        // The predicate form returns false on a 250 ms timeout while m_stopping is unset. The
        // checks therefore run about four times a second, and a limit is caught at most one poll
        // late.
        while (!m_wake.wait_for(lock, std::chrono::milliseconds(250), [this] { return m_stopping; })) {
            for (size_t i = 0; i < m_slots.size(); ++i) {
                std::string call;
                // Idle slots report 0 and never exceed the limit. With the defaults the limit is
                // 10000 ms; with a slowdown of 3 it becomes 30000 ms.
                if (m_slots[i].busyFor(call) > m_callLimitMs)
                    fail(call + " on thread " + std::to_string(i) + " did not return within "
                        + std::to_string(m_callLimitMs / 1000) + " s");
            }
            std::string current;
            // m_ignoreState is atomic because main sets it from its own thread while this loop
            // reads it.
            if (!m_ignoreState && m_state.silentWhileCurrent(current) > m_stateLimitMs)
                fail("no state record for " + std::to_string(m_stateLimitMs / 1000) + " s while " + current);
        }
    }

    // Runs on the watchdog thread while holding m_lock, so the destructor cannot finish meanwhile.
    // The seed and replay hint come first and are repeated after the long gdb output, so the
    // headline also ends the log.
    [[noreturn]] void fail(const std::string& reason)
    {
        fprintf(stderr, "CHAOS FAILURE (seed %u): %s\nreplay with CHAOS_SEED=%u\ncalls in progress:\n", m_seed,
            reason.c_str(), m_seed);
        for (size_t i = 0; i < m_slots.size(); ++i) {
            std::string call;
            if (const int64_t ms = m_slots[i].busyFor(call))
                fprintf(stderr, "  thread %zu: %s for %.1f s\n", i, call.c_str(), static_cast<double>(ms) / 1000.0);
        }
        LogTail::Print();
        fprintf(stderr, "stacks of every thread:\n");
        // Flushing here puts everything printed so far ahead of what gdb, a separate process,
        // writes to the same stream.
        fflush(stderr);
        DumpStacks();
        fprintf(stderr, "CHAOS FAILURE (seed %u): %s\n", m_seed, reason.c_str());
        fflush(stderr);
        std::abort();
    }

    // These references point at main's slots vector and its leaked StateWatch. Both outlive the
    // watchdog, which is destroyed when its block ends.
    std::vector<CallSlot>& m_slots;
    StateWatch& m_state;
    const unsigned m_seed;
    const int m_callLimitMs;
    const int m_stateLimitMs;
    std::atomic<bool> m_ignoreState {false};
    std::mutex m_lock;
    std::condition_variable m_wake;
    // Guarded by m_lock and read only by the wait predicate.
    bool m_stopping = false;
    std::thread m_thread;
};

// Each worker owns one instance and main owns one for setup; none is shared between threads. The
// integer range is inclusive, so between(5, 200) can return both 5 and 200, and pick needs a
// non-empty list.
class Random {
public:
    explicit Random(unsigned seed)
        : m_engine(seed)
    {
    }
    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_engine); }
    // True for draws in [0, p): chance(0.3) holds for about 30% of calls.
    bool chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(m_engine) < p; }
    template <typename T>
    const T& pick(const std::vector<T>& list)
    {
        return list[static_cast<size_t>(between(0, static_cast<int>(list.size()) - 1))];
    }

private:
    std::mt19937 m_engine;
};

// container and codec are what an item claims, even for the damaged files. seconds is the length
// used when an item is given a realistic duration.
struct Medium {
    std::string name;
    std::string container;
    std::string codec;
    int seconds;
};

// The source media of the test tree, bad files included.
const std::vector<Medium> kMedia = {
    {"signal.flac", "flac", "flac", 4},
    {"signal.mp3", "mp3", "mp3", 4},
    {"signal.m4a", "mp4", "aac", 4},
    {"signal.opus", "ogg", "opus", 4},
    {"signal.wav", "wav", "pcm_s16le", 4},
    {"left.flac", "flac", "flac", 6},
    {"right.flac", "flac", "flac", 8},
    {"truncated.flac", "flac", "flac", 4},
    {"noise.bin", "flac", "flac", 1},
    {"corrupt-moov.m4a", "mp4", "aac", 4},
    {"garbage.opus", "ogg", "opus", 4},
    {"page.html", "mp3", "mp3", 1},
};

// Query options of the media server fixture that make every request of a part fail its own way.
const std::vector<std::string> kFaults = {"status=404", "status=500", "delay=600000", "rate=1024",
    "stallAt=20000&stallMs=600000", "resetAt=30000", "dropAt=40000", "lengthDelta=50000", "lengthDelta=-50000"};

// Source identifier given to every MediaSource built here, for single items and play queues alike.
const char* const kSource = "server://chaos/com.tolvar.library";

// Keeps the fixture server's URL and a URL on a closed local port, so connection lists can put a
// dead address ahead of the live one.
class ItemMaker {
public:
    ItemMaker(const MediaServerProcess& server, int refusedPort)
        : m_server(server.url())
        , m_refused("http://127.0.0.1:" + std::to_string(refusedPort))
    {
    }

    // The two additions are drawn independently, refused first. That gives 0.3 × 0.9 = 27% with
    // both, 7% (0.7 × 0.1) empty, and 30% starting with the refused address.
    std::vector<std::shared_ptr<NetworkConnection>> connections(Random& random) const
    {
        std::vector<std::shared_ptr<NetworkConnection>> list;
        if (random.chance(0.3))
            list.push_back(std::make_shared<NetworkConnection>(m_refused, true, false));
        if (random.chance(0.9))
            list.push_back(std::make_shared<NetworkConnection>(m_server, true, false));
        return list;
    }

    std::shared_ptr<MediaItem> make(Random& random, const std::string& identifier) const
    {
        const Medium& medium = random.pick(kMedia);
        auto part = std::make_shared<MediaPart>();
        part->container = medium.container;
        part->codec = medium.codec;
        part->sampleRate = 44100;
        part->channels = 2;
        std::string version;
        std::string key;
        // kind 0–2 (30%) is a local file with no connections; 3–7 (50%) is a server path, missing
        // 5% of the time and carrying a fault query 40% of the time; 8–9 (20%) is the transcode
        // case.
        const int kind = random.between(0, 9);
        const bool local = kind < 3;
        if (local) {
            part->endpoint = "file://" + SourceMedia::Path(medium.name);
        } else if (kind < 8) {
            part->endpoint = "/media/" + (random.chance(0.05) ? std::string("missing.flac") : medium.name);
            if (random.chance(0.4))
                part->endpoint += "?" + random.pick(kFaults);
        } else {
            // An unplayable codec under a server that transcodes.
            version = "1";
            key =
                random.chance(0.5) ? "/library/parts/" + medium.name : "/sine/" + std::to_string(random.between(2, 30));
            part->container = "asf";
            part->codec = "wmapro";
        }
        auto source = std::make_shared<MediaSource>(kSource, "chaos", version,
            local ? std::vector<std::shared_ptr<NetworkConnection>> {} : connections(random));
        std::vector<std::shared_ptr<MediaPart>> parts;
        // One draw in 13 (a roll of 0 from 0–12) leaves the item with no parts at all.
        if (random.between(0, 12) != 0)
            parts.push_back(part);
        auto item = std::make_shared<MediaItem>(source, parts, identifier, key, identifier, 0, -1, 0);
        // Half the items get a duration. Of those, 80% use the medium's real length in ms (4 s →
        // 4000) and the rest a random value from 1 ms to 10 minutes.
        if (random.chance(0.5))
            item->duration = random.chance(0.8) ? medium.seconds * 1000 : random.between(1, 600000);
        if (random.chance(0.3))
            item->startRamp = random.chance(0.5) ? "-40 1" : "-30 0.5;-20 2";
        if (random.chance(0.3))
            item->endRamp = random.chance(0.5) ? "-30 1;-10 3" : "-20 2";
        // 20% of items get a gain: half of them NaN, half a whole number from -12 to 6.
        if (random.chance(0.2))
            item->gain = random.chance(0.5) ? NAN : static_cast<float>(random.between(-12, 6));
        return item;
    }

    // A play-queue document of `count` items named <prefix>-<n>.
    std::string playQueue(Random& random, const std::string& prefix, int count) const
    {
        std::string metadata;
        for (int i = 1; i <= count; ++i) {
            const Medium& medium = random.pick(kMedia);
            std::string endpoint = "/media/" + medium.name;
            if (random.chance(0.4))
                endpoint += "?" + random.pick(kFaults);
            // With prefix q2 and count 5 this gives q2-1 … q2-5, each used as item ID, rating key
            // and metadata key.
            const std::string id = prefix + "-" + std::to_string(i);
            // Values are pasted into the JSON unescaped. Every value here comes from the fixed
            // lists or from counters, and none contains a quote.
            metadata += std::string(metadata.empty() ? "" : ",") + R"({"playQueueItemID":")" + id + R"(","ratingKey":")"
                + id + R"(","key":"/library/metadata/)" + id + R"(","Media":[{"container":")" + medium.container
                + R"(","audioCodec":")" + medium.codec + R"(","bitrate":320,"Part":[{"key":")" + endpoint + R"("}]}]})";
        }
        return R"({"MediaContainer":{"Metadata":[)" + metadata + "]}}";
    }

    const std::string& server() const { return m_server; }

private:
    std::string m_server;
    std::string m_refused;
};

// Identifiers enqueued so far, shared by the workers for their removes.
class Identifiers {
public:
    // The list only grows, so removes can name items that were already removed or have finished.
    void add(const std::string& identifier)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_list.push_back(identifier);
    }

    std::string pick(Random& random)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Before any enqueue, and in 10% of picks anyway, this returns an identifier that no
        // worker ever creates.
        if (m_list.empty() || random.chance(0.1))
            return "unknown-item";
        // Otherwise picks uniformly among the newest 20. With 7 added, recent is 7 and the index
        // is 6 − between(0, 6).
        const int recent = std::min<int>(20, static_cast<int>(m_list.size()));
        return m_list[m_list.size() - 1 - static_cast<size_t>(random.between(0, recent - 1))];
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_list;
};

// One instance is passed by reference to every worker. Each closure holds its own copy of the
// player pointer, so main's later reset drops only main's reference. playQueues and devices are
// filled before the workers start and only read afterwards.
struct Shared {
    std::shared_ptr<AudioPlayer> player;
    const ItemMaker& items;
    Identifiers& identifiers;
    std::vector<std::string> playQueues;
    std::vector<std::string> devices;
};

// A call to make: what the watchdog calls it, and the call itself.
struct Call {
    std::string description;
    std::function<void()> perform;
};

// Weights are relative and sum to 40 over the table, so enqueue (10) is chosen about 25% of the
// time and stop (1) about 2.5%. make draws every random value before the call runs, so the
// description already names them.
struct Action {
    int weight;
    std::function<Call(Shared&, Random&, int worker, int& counter)> make;
};

std::string Flag(bool value)
{
    return value ? "true" : "false";
}

// Function-local static, built once on first use by whichever worker gets there first; C++11 makes
// that initialization thread-safe.
const std::vector<Action>& Actions()
{
    static const std::vector<Action> actions = {
        {10,
            [](Shared& s, Random& r, int worker, int& counter) {
                // Worker number plus the worker's own counter gives ids such as w2-17 that are
                // unique across threads without locking.
                const std::string id = "w" + std::to_string(worker) + "-" + std::to_string(++counter);
                auto item = s.items.make(r, id);
                // Recorded before the enqueue runs, so another worker may try to remove the item
                // before it exists.
                s.identifiers.add(id);
                const bool paused = r.chance(0.05);
                return Call {"enqueue(" + id + " " + (item->parts.empty() ? "no parts" : item->parts[0]->endpoint)
                        + (item->duration ? " duration " + std::to_string(item->duration) : "") + ")",
                    [p = s.player, item, paused] { p->enqueue(item, paused); }};
            }},
        {4,
            [](Shared& s, Random& r, int, int&) {
                const std::string id = s.identifiers.pick(r);
                return Call {"remove(" + id + ")", [p = s.player, id] { p->remove(id, true, true); }};
            }},
        {1,
            [](Shared& s, Random&, int, int&) {
                return Call {"stop()", [p = s.player] { p->stop(); }};
            }},
        {3,
            [](Shared& s, Random& r, int, int&) {
                const bool immediate = r.chance(0.5);
                return Call {"pause(" + Flag(immediate) + ")", [p = s.player, immediate] { p->pause(immediate); }};
            }},
        {4,
            [](Shared& s, Random&, int, int&) {
                return Call {"play()", [p = s.player] { p->play(); }};
            }},
        {1,
            [](Shared& s, Random&, int, int&) {
                return Call {"playPause()", [p = s.player] { p->playPause(); }};
            }},
        {3,
            [](Shared& s, Random& r, int, int&) {
                // Targets run from -1 s to 30 s, well past every kMedia file, the longest of which
                // is 8 s.
                const int ms = r.between(-1000, 30000);
                return Call {"seekTime(" + std::to_string(ms) + ")", [p = s.player, ms] { p->seekTime(ms); }};
            }},
        {1,
            [](Shared& s, Random& r, int, int&) {
                const int ms = r.between(-8000, 8000);
                return Call {"seekRelative(" + std::to_string(ms) + ")", [p = s.player, ms] { p->seekRelative(ms); }};
            }},
        {1,
            [](Shared& s, Random& r, int, int&) {
                const bool looping = r.chance(0.3);
                return Call {"setLooping(" + Flag(looping) + ")", [p = s.player, looping] { p->setLooping(looping); }};
            }},
        {1,
            [](Shared& s, Random& r, int, int&) {
                // Yields only 0, 0.25, 0.5, 0.75 or 1.
                const float volume = static_cast<float>(r.between(0, 4)) / 4.0f;
                return Call {"setVolume(" + std::to_string(volume) + ")",
                    [p = s.player, volume] { p->setVolume(volume); }};
            }},
        {1,
            [](Shared& s, Random& r, int, int&) {
                const float rate = r.chance(0.5) ? 1.25f : 1.0f;
                return Call {"setRate(" + std::to_string(rate) + ")", [p = s.player, rate] { p->setRate(rate); }};
            }},
        {2,
            [](Shared& s, Random& r, int, int&) {
                // Picks among the empty UUID, the default device, the two null devices from
                // UseNullAlsa and a name no device has.
                const std::string uuid = r.pick(s.devices);
                return Call {"setAudioDevice(" + uuid + ")", [p = s.player, uuid] { p->setAudioDevice(uuid); }};
            }},
        {4,
            [](Shared& s, Random&, int, int&) {
                // The filled record is discarded; only the call's return matters here.
                return Call {"state()", [p = s.player] {
                                 StateRecord record;
                                 p->state(record);
                             }};
            }},
        {2,
            [](Shared& s, Random&, int, int&) {
                return Call {"queue()", [p = s.player] { p->queue(); }};
            }},
        {1,
            [](Shared& s, Random& r, int, int&) {
                // May pick /playQueues/missing, which is never stored on the server.
                const std::string path = r.pick(s.playQueues);
                auto source =
                    std::make_shared<MediaSource>(kSource, "chaos", r.chance(0.5) ? "1" : "", s.items.connections(r));
                return Call {"setPlayQueue(" + path + ")",
                    [p = s.player, source, path] { p->setPlayQueue(source, path); }};
            }},
        {1,
            [](Shared&, Random&, int, int&) {
                // Resets the shared disk cache while other workers' items may be reading from it.
                return Call {"clearCache()", [] { DiskCacheManager::GetShared()->resetCache(); }};
            }},
    };
    return actions;
}

void Work(Shared& shared, CallSlot& slot, unsigned seed, int worker, Clock::time_point end)
{
    Utils::SetThreadName("Chaos Caller " + std::to_string(worker));
    // Each worker gets seed + 7919 × (worker + 1): seed 10 gives 7929 for worker 0 and 15848 for
    // worker 1. The same CHAOS_SEED therefore repeats each worker's choices, while thread timing
    // still varies.
    Random random(seed + 7919u * static_cast<unsigned>(worker + 1));
    int total = 0;
    for (const auto& action : Actions())
        total += action.weight;
    int counter = 0;
    // The deadline is checked only between calls, so a call started just before it still runs to
    // completion.
    while (Clock::now() < end) {
        // Subtracts weights in table order until the roll goes negative. A roll of 12 leaves 2
        // after enqueue, then goes below zero at remove, so remove is chosen. The roll is below
        // the total, so some action is always reached.
        int roll = random.between(0, total - 1);
        const Action* chosen = &Actions().front();
        for (const auto& action : Actions()) {
            if ((roll -= action.weight) < 0) {
                chosen = &action;
                break;
            }
        }
        const Call call = chosen->make(shared, random, worker, counter);
        // begin comes after make, so building an item is not counted against the call limit.
        slot.begin(call.description);
        call.perform();
        slot.end();
        std::this_thread::sleep_for(std::chrono::milliseconds(random.between(5, 200)));
    }
}

// ALSA's null PCM as the default device and two more to move to; no JACK.
void UseNullAlsa()
{
    // Writes an asound.conf into a fresh private temp directory. It defines a default plug over
    // the null PCM plus the two named devices that setAudioDevice picks. ALSA_CONFIG_PATH lists
    // the stock alsa.conf first and this file after it. main calls this before the player exists.
    char pattern[] = "/tmp/tolvar-chaos-alsa-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    std::ofstream(dir + "/asound.conf")
        << "pcm.!default { type plug slave.pcm \"null\" }\n"
           "pcm.chaos_null_a { type plug slave.pcm \"null\" hint.description \"Null A\" }\n"
           "pcm.chaos_null_b { type null hint.description \"Null B\" }\n";
    setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + dir + "/asound.conf").c_str(), 1);
    unsetenv("TESSARA_JACK");
}

std::string PluginDirectory()
{
    char exe[4096] = {};
    // readlink does not terminate the string, hence the explicit length; if it fails the path
    // stays empty.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    std::string path(exe, n > 0 ? static_cast<size_t>(n) : 0);
    // Drops the file name and then its directory: /x/build/tests/chaos_driver becomes
    // /x/build/plugins. An empty path yields /plugins.
    path = path.substr(0, path.rfind('/'));
    return path.substr(0, path.rfind('/')) + "/plugins";
}

} // namespace

int main()
{
    const char* seedText = std::getenv("CHAOS_SEED");
    // An explicit seed is parsed as decimal; otherwise random_device picks one, and it is printed
    // below so a failing run can be replayed.
    const unsigned seed =
        seedText && *seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : std::random_device()();
    const int seconds = EnvInt("CHAOS_SECONDS", 20);
    const int threads = EnvInt("CHAOS_THREADS", 4);
    // Multiplies both watchdog limits. Zero or a negative value is raised to 1.
    const int slowdown = std::max(1, EnvInt("TOLVAR_TEST_SLOWDOWN", 1));
    printf("chaos_driver: seed %u (replay with CHAOS_SEED=%u), %d s, %d threads\n", seed, seed, seconds, threads);
    fflush(stdout);

    char home[] = "/tmp/tolvar-chaos-home-XXXXXX";
    // A fresh temporary HOME means anything the engine keeps under HOME starts empty on every run.
    setenv("HOME", mkdtemp(home), 1);
    UseNullAlsa();
    // Installed before the server and player start, so their earliest log lines reach the tail.
    Logger::GetShared()->setCallback(&LogTail::Collect);
    SourceMedia::Directory();
    MediaServerProcess server(1, SourceMedia::Directory());
    // Items may list this refused address ahead of the server.
    const ItemMaker items(server, MediaServerProcess::ClosedPort());
    Identifiers identifiers;

    AudioPlayer::SetPluginPath(PluginDirectory());
    // The plugin path is set before the shared player is first fetched.
    Shared shared {AudioPlayer::GetShared(), items, identifiers, {}, {}};
    // Uses the plain seed, apart from the workers' seeds, so a given seed always produces the same
    // three documents.
    Random setup(seed);
    for (int k = 1; k <= 3; ++k) {
        const std::string path = "/playQueues/chaos" + std::to_string(k);
        // chaos1, chaos2 and chaos3 get 4, 5 and 6 items named q1-…, q2-… and q3-…. Each document
        // is PUT to the fixture's control endpoint under its path.
        const std::string document = items.playQueue(setup, "q" + std::to_string(k), 3 + k);
        MediaServerProcess::Put(server.url() + "/_control/doc?path=" + path, document);
        shared.playQueues.push_back(path);
    }
    shared.playQueues.push_back("/playQueues/missing");
    shared.devices = {"", "default", "chaos_null_a", "chaos_null_b", "no-such-device"};

    // Allocated and never freed; the callback and the watchdog hold plain references to it.
    static StateWatch& state = *new StateWatch(); // a record in flight may arrive during exit
    shared.player->setStateChangeMaxInterval(1);
    shared.player->setStateChangeCallback(&StateWatch::Callback, &state);

    // One slot per worker plus a last one, so the watchdog times the shutdown like any other call.
    std::vector<CallSlot> slots(static_cast<size_t>(threads) + 1);
    {
        // Limits in ms: 10000 for a call and 5000 for state silence, each multiplied by the
        // slowdown.
        Watchdog watchdog(slots, state, seed, 10000 * slowdown, 5000 * slowdown);
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        std::vector<std::thread> workers;
        for (int i = 0; i < threads; ++i)
            workers.emplace_back(Work, std::ref(shared), std::ref(slots[static_cast<size_t>(i)]), seed, i, end);
        for (auto& worker : workers)
            worker.join();
        // What process exit does in node: the shutdown must return too.
        watchdog.ignoreState();
        // By now the workers have joined and their Call closures are destroyed. Resetting main's
        // pointer below therefore leaves the shutdown as the only remaining step.
        CallSlot& last = slots.back();
        last.begin("AudioPlayer::ShutdownIfCreated()");
        shared.player->setStateChangeCallback(nullptr, &state);
        shared.player.reset();
        AudioPlayer::ShutdownIfCreated();
        last.end();
    }
    printf("chaos_driver: passed (seed %u)\n", seed);
    return 0;
}
