#include "player/StateReporter.h"

#include "util/Utils.h"

#include <cmath>

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(200);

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

void StateReporter::run()
{
    Utils::SetThreadName("Player State Thread");
    StateRecord last;
    auto lastEmission = std::chrono::steady_clock::now();
    double latestTime = 0.0;
    for (;;) {
        bool notified = false;
        {
            std::unique_lock<RankedMutex> lock(m_notifyLock);
            if (m_stopping)
                return;
            if (m_pendingRequest)
                notified = true;
            else
                notified = m_notifyCondition.wait_for(lock, kPollInterval) == std::cv_status::no_timeout;
            if (m_stopping)
                return;
            m_pendingRequest = false;
        }

        StateRecord record;
        m_query(record);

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
