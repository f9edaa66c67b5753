#pragma once

#include <pthread.h>

#include <type_traits>
#include <utility>

// Runs body with the calling thread's cancellation held off, and answers what body answers.
//
// For callbacks on threads that a C library owns and cancels itself: libjack cancels its client
// threads (asynchronously) from jack_client_close, possibly while one is inside our callback. A
// cancellation is a forced unwind, and one that meets a noexcept frame (a destructor, a lock guard,
// std::function) ends the process with "terminate called without an active exception". Held off, a
// cancellation waits until body returns and then acts where no frame of ours needs unwinding.
//
//     static int OnJackProcessFrames(jack_nframes_t frames, void* self)
//     {
//         return WithoutCancellation([&] { return static_cast<Renderer*>(self)->process(frames); });
//     }
//
// body must not throw: a C caller cannot take an exception either.
template <typename Body>
auto WithoutCancellation(Body&& body) -> decltype(std::forward<Body>(body)())
{
    using Result = decltype(std::forward<Body>(body)());
    // A cancellation that acts when the state is restored unwinds this frame: nothing here may need
    // a destructor then.
    static_assert(std::is_void_v<Result> || std::is_trivially_destructible_v<Result>,
        "the result outlives the restored cancellation state");
    int previous = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
    if constexpr (std::is_void_v<Result>) {
        std::forward<Body>(body)();
        pthread_setcancelstate(previous, nullptr);
    } else {
        const Result result = std::forward<Body>(body)();
        pthread_setcancelstate(previous, nullptr);
        return result;
    }
}
