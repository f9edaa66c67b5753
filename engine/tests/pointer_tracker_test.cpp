// Live-object tracking for library callbacks: a callback finds only live objects, and destroying
// an object waits for a callback that holds it.
#include "audio/PointerTracker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// A second base first, so that the tracker is not at the object's own address.
struct Payload {
    virtual ~Payload() = default;
    int value = 7;
};

class Tracked : public Payload, public PointerTracker {
public:
    explicit Tracked(std::atomic<bool>* destroyed)
        : m_destroyed(destroyed)
    {
    }
    ~Tracked() override
    {
        stopTracking();
        m_destroyed->store(true);
    }

private:
    std::atomic<bool>* m_destroyed;
};

} // namespace

TEST(PointerTracker, CallbacksFindOnlyLiveObjects)
{
    std::atomic<bool> destroyed {false};
    auto* object = new Tracked(&destroyed);
    void* user = object;
    {
        auto locked = PointerTracker::Lock<Tracked>(user);
        ASSERT_TRUE(locked);
        EXPECT_EQ(locked.get(), object);
        EXPECT_EQ(locked->value, 7);
        // The tracker lock is recursive: a nested callback on the same thread gets through.
        auto nested = PointerTracker::Lock<Tracked>(user);
        EXPECT_TRUE(nested);
    }
    delete object;
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(PointerTracker::Lock<Tracked>(user));
    EXPECT_FALSE(PointerTracker::Lock<Tracked>(nullptr));
}

TEST(PointerTracker, DestructionWaitsForARunningCallback)
{
    std::atomic<bool> destroyed {false};
    auto* object = new Tracked(&destroyed);
    void* user = object;
    std::atomic<bool> holding {false};
    std::atomic<bool> release {false};
    std::atomic<bool> destroyedWhileHeld {false};

    std::thread callback([&] {
        auto locked = PointerTracker::Lock<Tracked>(user);
        ASSERT_TRUE(locked);
        holding = true;
        while (!release)
            std::this_thread::yield();
        destroyedWhileHeld = destroyed.load();
    });
    while (!holding)
        std::this_thread::yield();
    std::thread destroyer([object] { delete object; });
    // Give the destroyer every chance to run ahead; it must not get past the held lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release = true;
    callback.join();
    destroyer.join();
    EXPECT_FALSE(destroyedWhileHeld);
    EXPECT_TRUE(destroyed);
}

TEST(PointerTracker, ANestedCallbackWhileTheObjectIsBeingDestroyedDoesNotHang)
{
    std::atomic<bool> destroyed {false};
    auto* object = new Tracked(&destroyed);
    void* user = object;
    std::atomic<bool> holding {false};
    std::atomic<bool> destroyedDuringCallback {false};

    std::thread callback([&] {
        auto locked = PointerTracker::Lock<Tracked>(user);
        ASSERT_TRUE(locked);
        holding = true;
        // Let the destroyer start waiting for this callback, then call back in again from inside it:
        // the lookup answers (live or gone), it does not wait for the destroyer.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto nested = PointerTracker::Lock<Tracked>(user);
        destroyedDuringCallback = destroyed.load();
    });
    while (!holding)
        std::this_thread::yield();
    std::thread destroyer([object] { delete object; });
    callback.join();
    destroyer.join();
    EXPECT_FALSE(destroyedDuringCallback);
    EXPECT_TRUE(destroyed);
}
