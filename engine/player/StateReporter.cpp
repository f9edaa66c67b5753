#include "player/StateReporter.h"

#include "util/Utils.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(200);
// A steadily playing item only moves its position, which is reported at the maximum interval: the
// thread then polls this seldom, and earlier when a record falls due.
constexpr auto kSteadyPollInterval = std::chrono::milliseconds(1000);
// Polls in a row, 200 ms apart, in which nothing but the position changed before polls grow sparse.
constexpr int kPollsBeforeSteady = 5;
// Near its end an item is polled every 200 ms again, so that the record that closes it carries a
// position from its last moments.
constexpr double kEndMarginSeconds = 1.0;

bool SameApartFromTime(const StateRecord& a, const StateRecord& b)
{
    return a.identifier == b.identifier && a.state == b.state && a.duration == b.duration && a.volume == b.volume
        && a.buffered == b.buffered && a.rate == b.rate && a.dynamicBoost == b.dynamicBoost
        && a.silenceCompression == b.silenceCompression && a.transcoding == b.transcoding && a.container == b.container
        && a.codec == b.codec && a.bitrate == b.bitrate && a.looping == b.looping;
}

// Playing, with nothing but the position moving, nothing being cached and its end not near.
bool Steady(const StateRecord& record, const StateRecord& previous)
{
    if (record.state != "playing" || !SameApartFromTime(record, previous))
        return false;
    if (record.buffered > 0.0 && record.buffered < 100.0)
        return false;
    const double rate = record.rate > 0.0 ? record.rate : 1.0;
    return record.duration <= 0.0 || (record.duration - record.time) / rate > kEndMarginSeconds;
}

} // namespace

StateReporter::StateReporter(Query query, Emitted emitted)
    : m_query(std::move(query))
    , m_emitted(std::move(emitted))
{
}

StateReporter::~StateReporter()
{
    stop();
}

void StateReporter::start()
{
    std::lock_guard<RankedMutex> lock(m_notifyLock);
    if (m_thread.joinable() || m_stopping)
        return;
    m_thread = std::thread([this] { run(); });
}

void StateReporter::stop()
{
    {
        std::lock_guard<RankedMutex> lock(m_notifyLock);
        m_stopping = true;
    }
    m_notifyCondition.notify_all();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void StateReporter::setCallback(StateChangeCallback callback, void* context)
{
    m_context = context;
    m_callback = callback;
}

void StateReporter::enable()
{
    std::lock_guard<RankedMutex> lock(m_callbackLock);
    m_enabled = true;
}

void StateReporter::disable()
{
    std::lock_guard<RankedMutex> lock(m_callbackLock);
    m_enabled = false;
}

void StateReporter::request(bool /*force*/)
{
    {
        std::lock_guard<RankedMutex> lock(m_notifyLock);
        m_pendingRequest = true;
    }
    m_notifyCondition.notify_one();
}

bool StateReporter::Changed(const StateRecord& record, const StateRecord& last, int maxInterval)
{
    return record.identifier != last.identifier || record.state != last.state || record.duration != last.duration
        || record.volume != last.volume || std::fabs(record.time - last.time) > maxInterval
        || std::fabs(record.buffered - last.buffered) > 2.0;
}

void StateReporter::deliver(const StateRecord& record)
{
    if (StateChangeCallback callback = m_callback.load()) {
        std::lock_guard<RankedMutex> lock(m_callbackLock);
        if (m_enabled)
            callback(m_context.load(), record);
    }
    if (m_emitted)
        m_emitted(record);
}

std::chrono::steady_clock::duration StateReporter::NextPollIn(const StateRecord& polled, const StateRecord& last,
    int steadyPolls, std::chrono::steady_clock::duration sinceEmission, int maxInterval)
{
    using namespace std::chrono;
    if (steadyPolls < kPollsBeforeSteady || maxInterval <= 0)
        return kPollInterval;
    // A record is due once more than the interval has passed since the last one (whole milliseconds),
    // or once the position has moved by more than the interval at the item's rate.
    const auto emissionDue = milliseconds(int64_t(maxInterval) * 1000 + 1) - sinceEmission;
    const double rate = polled.rate > 0.0 ? polled.rate : 1.0;
    const double positionLeft = (maxInterval - std::fabs(polled.time - last.time)) / rate;
    const auto positionDue =
        duration_cast<steady_clock::duration>(duration<double>(std::max(positionLeft, 0.0))) + milliseconds(1);
    const auto due = std::min<steady_clock::duration>({kSteadyPollInterval, emissionDue, positionDue});
    return std::max<steady_clock::duration>(due, steady_clock::duration::zero());
}

void StateReporter::run()
{
    Utils::SetThreadName("Player State Thread");
    StateRecord last;
    StateRecord polled;
    int steadyPolls = 0;
    auto lastEmission = std::chrono::steady_clock::now();
    double latestTime = 0.0;
    for (;;) {
        bool notified = false;
        {
            std::unique_lock<RankedMutex> lock(m_notifyLock);
            if (m_stopping)
                return;
            const auto wait = NextPollIn(polled, last, steadyPolls, std::chrono::steady_clock::now() - lastEmission,
                m_maxInterval.load());
            notified = m_notifyCondition.wait_for(lock, wait, [this] { return m_pendingRequest || m_stopping; });
            if (m_stopping)
                return;
            m_pendingRequest = false;
        }

        StateRecord record;
        m_query(record);
        steadyPolls = Steady(record, polled) ? steadyPolls + 1 : 0;
        polled = record;

        // Close the previous item with its last known position before reporting the next one.
        if (record.identifier != last.identifier && !last.identifier.empty()) {
            StateRecord closing = last;
            closing.time = latestTime;
            deliver(closing);
        }

        const int interval = m_maxInterval.load();
        const bool changed = notified || Changed(record, last, interval);
        const auto now = std::chrono::steady_clock::now();
        const auto sinceEmission = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastEmission).count();
        const bool emit = sinceEmission > static_cast<int64_t>(interval) * 1000
            || record.dynamicBoost != last.dynamicBoost || record.silenceCompression != last.silenceCompression
            || changed;
        latestTime = record.time;
        if (emit) {
            last = record;
            lastEmission = now;
            deliver(record);
        }
    }
}
