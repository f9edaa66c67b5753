// Callbacks on threads that a library cancels: with cancellation held off, the body runs to its end
// and the cancellation acts afterwards; without it, a cancellation inside a noexcept frame ends the
// process. The last case is the one that aborted node at exit: libjack cancelling its client thread
// from jack_client_close while our callback ran.
#include "util/WithoutCancellation.h"

#include "JackServerProcess.h"
#include "WaitFor.h"

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Stands for a callback's work: noexcept frames (destructors, lock guards) are everywhere in C++.
void Work(std::atomic<bool>& inside, const std::atomic<bool>& go, std::atomic<bool>& ended) noexcept
{
    inside = true;
    while (!go)
        usleep(1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ended = true;
}

struct CancelProbe {
    bool guarded = false;
    std::atomic<bool> inside {false};
    std::atomic<bool> go {false};
    std::atomic<bool> bodyEnded {false};
    std::atomic<bool> afterBody {false};
    std::atomic<bool> unwound {false};
};

// Runs the work, guarded or not, on a thread that takes cancellations at once (as libjack's do),
// and marks the frame's unwinding by a cancellation.
void* ProbeThread(void* data)
{
    auto* probe = static_cast<CancelProbe*>(data);
    pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
    struct UnwindMark {
        CancelProbe* probe;
        ~UnwindMark() { probe->unwound = true; }
    } mark {probe};
    if (probe->guarded)
        WithoutCancellation([&] { Work(probe->inside, probe->go, probe->bodyEnded); });
    else
        Work(probe->inside, probe->go, probe->bodyEnded);
    probe->afterBody = true;
    for (;;)
        usleep(1000);
}

// Starts a probe thread, cancels it in the middle of its body and joins it.
void CancelInsideBody(CancelProbe& probe)
{
    pthread_t thread {};
    ASSERT_EQ(0, pthread_create(&thread, nullptr, &ProbeThread, &probe));
    ASSERT_TRUE(WaitFor([&] { return probe.inside.load(); }));
    pthread_cancel(thread);
    probe.go = true;
    // Not the exit value: glibc 2.36 leaves it null for a cancellation acted on when the state is
    // restored. The probe's marks tell what happened.
    EXPECT_EQ(0, pthread_join(thread, nullptr));
}

TEST(WithoutCancellationDeathTest, ACancellationInsideANoexceptFrameEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            CancelProbe probe;
            CancelInsideBody(probe);
        },
        "terminate called without an active exception");
}

TEST(WithoutCancellation, TheBodyRunsToItsEndAndTheCancellationActsAfterIt)
{
    CancelProbe probe;
    probe.guarded = true;
    CancelInsideBody(probe);
    EXPECT_TRUE(probe.bodyEnded);
    EXPECT_FALSE(probe.afterBody); // cancelled as the body returned
    EXPECT_TRUE(probe.unwound);
}

TEST(WithoutCancellation, AnswersTheBodysResultAndRestoresTheState)
{
    for (int state : {PTHREAD_CANCEL_ENABLE, PTHREAD_CANCEL_DISABLE}) {
        int old = 0;
        pthread_setcancelstate(state, &old);
        int inside = -1;
        const int answer = WithoutCancellation([&] {
            pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &inside);
            return 42;
        });
        int after = -1;
        pthread_setcancelstate(old, &after);
        EXPECT_EQ(42, answer);
        EXPECT_EQ(PTHREAD_CANCEL_DISABLE, inside);
        EXPECT_EQ(state, after);
    }
}

// libjack's own threads: once the server has gone, closing the client cancels the thread that runs
// the shutdown callback, at once and even while the callback still runs. Guarded, the callback ends
// first. (The renderer also waits for that thread to end before it closes: see AudioRendererJACK.)
struct JackProbe {
    std::atomic<bool> inside {false};
    std::atomic<bool> closing {false};
    std::atomic<bool> bodyEnded {false};
    std::atomic<bool> returned {false};
};

void GuardedShutdown(void* data)
{
    auto* probe = static_cast<JackProbe*>(data);
    WithoutCancellation([&] { Work(probe->inside, probe->closing, probe->bodyEnded); });
    probe->returned = true;
}

void UnguardedShutdown(void* data)
{
    auto* probe = static_cast<JackProbe*>(data);
    Work(probe->inside, probe->closing, probe->bodyEnded);
    probe->returned = true;
}

// Stops the server under a client and closes the client while its shutdown callback runs.
void CloseDuringShutdownCallback(JackShutdownCallback callback, JackProbe& probe)
{
    JackServerProcess jack;
    jack_status_t status {};
    jack_client_t* client = jack_client_open("cancel-probe", JackNoStartServer, &status);
    ASSERT_NE(nullptr, client) << "status " << int(status);
    jack_on_shutdown(client, callback, &probe);
    ASSERT_EQ(0, jack_activate(client));
    jack.stop();
    ASSERT_TRUE(WaitFor([&] { return probe.inside.load(); }));
    probe.closing = true; // the callback holds on 50 ms more, during which the close cancels its thread
    jack_client_close(client);
}

TEST(WithoutCancellationDeathTest, AJackClientClosedWhileItsShutdownCallbackRunsEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            JackProbe probe;
            CloseDuringShutdownCallback(&UnguardedShutdown, probe);
        },
        "terminate called without an active exception");
}

TEST(WithoutCancellation, AJackClientClosedWhileItsShutdownCallbackRunsEndsCleanlyWhenGuarded)
{
    JackProbe probe;
    CloseDuringShutdownCallback(&GuardedShutdown, probe);
    EXPECT_TRUE(probe.bodyEnded);
    EXPECT_FALSE(probe.returned) << "the close did not cancel the callback's thread; the test shows nothing";
}

} // namespace
