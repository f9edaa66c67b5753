#pragma once

#include "util/RankedMutex.h"

#include <atomic>
#include <set>

// Base of objects whose raw address is handed to audio-library callbacks. Such a callback may
// arrive after the object is gone; it first locks the object through the process-wide set of live
// trackers, and the object's destruction waits for a callback that holds it.
//
// Usage in a callback whose user value is `this` of a class T deriving from PointerTracker:
//     auto stream = PointerTracker::Lock<T>(user);
//     if (!stream)
//         return ...;       // the object is gone
//     stream->work();       // the tracker stays locked (and alive) until `stream` goes away
// A derived class calls stopTracking() first thing in its destructor, so no callback runs while
// its members are being torn down.
class PointerTracker {
public:
    // Holds a live tracker locked; empty when the address was not live.
    template <typename T>
    class Locked {
    public:
        Locked() = default;
        explicit Locked(T* object)
            : m_object(object)
        {
        }
        Locked(Locked&& other) noexcept
            : m_object(other.m_object)
        {
            other.m_object = nullptr;
        }
        Locked& operator=(Locked&&) = delete;
        Locked(const Locked&) = delete;
        ~Locked()
        {
            if (m_object)
                static_cast<PointerTracker*>(m_object)->m_mutex.unlock();
        }
        explicit operator bool() const { return m_object != nullptr; }
        T* get() const { return m_object; }
        T* operator->() const { return m_object; }

    private:
        T* m_object = nullptr;
    };

    PointerTracker();
    virtual ~PointerTracker();
    PointerTracker(const PointerTracker&) = delete;
    PointerTracker& operator=(const PointerTracker&) = delete;

    // Looks the callback's user value up among the live trackers and locks it.
    template <typename T>
    static Locked<T> Lock(void* user)
    {
        T* object = static_cast<T*>(user);
        return LockTracker(static_cast<PointerTracker*>(object)) ? Locked<T>(object) : Locked<T>();
    }

    static bool IsLive(const PointerTracker* tracker);

protected:
    // Removes this object from the live set, waiting for a callback that holds it. Idempotent.
    void stopTracking();

private:
    static bool LockTracker(PointerTracker* tracker);

    static RankedSharedMutex& LiveLock();
    static std::set<const PointerTracker*>& Live();

    RankedRecursiveMutex m_mutex {LockRank::PointerTracker, "pointerTracker"};
    std::atomic<int> m_arriving {0}; // callbacks that found this object live and are locking it
    bool m_tracked = true;
};
