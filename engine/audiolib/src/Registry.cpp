/*
 * Keeps one process-wide table from numeric handles to live channels, and a second table from
 * effect handles to the channel that owns each effect. Every method takes the same mutex, so
 * lookups, additions and removals from any thread each see a consistent table. Handles come from
 * one increasing counter that `add` and `newHandle` share.
 */
#include "Registry.h"

#include "Channel.h"

namespace audiolib {

Registry& Registry::Shared()
{
    // Allocated on first use and never deleted, so it stays usable while static destructors run at
    // process exit.
    static Registry* registry = new Registry();
    return *registry;
}

DWORD Registry::newHandle()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Takes from the same counter as `add`, so a handle made here never equals a channel's handle.
    return m_next++;
}

DWORD Registry::add(const std::shared_ptr<Channel>& channel)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    DWORD handle = m_next++;
    // The handle is set before the entry is inserted, and both happen under the lock, so no lookup
    // can find the channel without its handle.
    channel->setHandle(handle);
    m_channels[handle] = channel;
    return handle;
}

std::shared_ptr<Channel> Registry::channel(DWORD handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_channels.find(handle);
    // The returned shared_ptr keeps the channel alive even if another thread removes it right
    // after.
    return it == m_channels.end() ? nullptr : it->second;
}

std::shared_ptr<Channel> Registry::remove(DWORD handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_channels.find(handle);
    if (it == m_channels.end())
        return nullptr;
    auto channel = it->second;
    m_channels.erase(it);
    // The entry is handed back so the caller can tear the channel down after the lock is released.
    return channel;
}

std::vector<std::shared_ptr<Channel>> Registry::channels()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::shared_ptr<Channel>> all;
    // std::map iterates in key order, so the snapshot is in ascending handle order.
    for (auto& entry : m_channels)
        all.push_back(entry.second);
    return all;
}

size_t Registry::count()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_channels.size();
}

void Registry::addEffect(HFX fx, const std::shared_ptr<Channel>& owner)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A repeated fx replaces its owner. Only a weak reference is stored, so the table never keeps
    // a channel alive.
    m_effects[fx] = owner;
}

std::shared_ptr<Channel> Registry::effectOwner(HFX fx)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_effects.find(fx);
    // Answers nullptr both for an unknown fx and for one whose owning channel is already gone.
    return it == m_effects.end() ? nullptr : it->second.lock();
}

void Registry::removeEffect(HFX fx)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_effects.erase(fx);
}

} // namespace audiolib
