#pragma once

#include "audiolib/audiolib.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace audiolib {

class Channel;

// Every live handle of the process. Handles are never reused within a run.
class Registry {
public:
    static Registry& Shared();

    DWORD newHandle();
    DWORD add(const std::shared_ptr<Channel>& channel);
    std::shared_ptr<Channel> channel(DWORD handle);
    std::shared_ptr<Channel> remove(DWORD handle);
    std::vector<std::shared_ptr<Channel>> channels();
    // Appends the channels that `keep` accepts to `out`, without allocating once `out` has room.
    template <typename Keep>
    void collectChannels(std::vector<std::shared_ptr<Channel>>& out, Keep keep)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& entry : m_channels)
            if (keep(*entry.second))
                out.push_back(entry.second);
    }
    size_t count();

    void addEffect(HFX fx, const std::shared_ptr<Channel>& owner);
    std::shared_ptr<Channel> effectOwner(HFX fx);
    void removeEffect(HFX fx);

private:
    std::mutex m_mutex;
    DWORD m_next = 0x10001;
    std::map<DWORD, std::shared_ptr<Channel>> m_channels;
    std::map<HFX, std::weak_ptr<Channel>> m_effects;
};

} // namespace audiolib
