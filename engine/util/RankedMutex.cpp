#include "util/RankedMutex.h"

#ifdef TOLVAR_LOCK_ORDER_CHECKS

#include <cstdio>
#include <cstdlib>

namespace {

// Deeper nesting than this is a bug of its own.
constexpr int kMaxHeld = 32;

struct HeldLock {
    const void* lock;
    int rank;
    const char* name;
    int depth; // re-entries of a recursive mutex
};

// Plain arrays: no allocation and no constructor, so any thread may lock at any time (even at exit).
thread_local HeldLock t_held[kMaxHeld];
thread_local int t_count = 0;

HeldLock* Find(const void* lock)
{
    for (int i = 0; i < t_count; ++i) {
        if (t_held[i].lock == lock)
            return &t_held[i];
    }
    return nullptr;
}

// Not through the logger: it has locks of its own, and the order is already broken.
[[noreturn]] void Fail()
{
    std::fputs("  locks held by this thread, first taken first:", stderr);
    for (int i = 0; i < t_count; ++i)
        std::fprintf(stderr, " '%s' (rank %d)", t_held[i].name, t_held[i].rank);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::abort();
}

} // namespace

void LockOrder::BeforeLock(const void* lock, LockRank rank, const char* name, bool recursive)
{
    const int wanted = static_cast<int>(rank);
    if (Find(lock)) {
        if (recursive)
            return;
        std::fprintf(stderr, "Lock order violated: taking '%s' (rank %d), which this thread already holds\n", name,
            wanted);
        Fail();
    }
    const HeldLock* highest = nullptr;
    for (int i = 0; i < t_count; ++i) {
        if (t_held[i].rank >= wanted && (!highest || t_held[i].rank > highest->rank))
            highest = &t_held[i];
    }
    if (highest) {
        std::fprintf(stderr, "Lock order violated: taking '%s' (rank %d) while holding '%s' (rank %d)\n", name, wanted,
            highest->name, highest->rank);
        Fail();
    }
}

void LockOrder::Acquired(const void* lock, LockRank rank, const char* name)
{
    if (HeldLock* held = Find(lock)) {
        ++held->depth;
        return;
    }
    if (t_count == kMaxHeld) {
        std::fprintf(stderr, "Lock order record full: taking '%s' with %d locks held\n", name, t_count);
        Fail();
    }
    t_held[t_count++] = HeldLock {lock, static_cast<int>(rank), name, 1};
}

void LockOrder::Released(const void* lock, const char* name)
{
    // By identity: unique_lock juggling releases locks in any order.
    for (int i = t_count - 1; i >= 0; --i) {
        if (t_held[i].lock != lock)
            continue;
        if (--t_held[i].depth > 0)
            return;
        for (int j = i + 1; j < t_count; ++j)
            t_held[j - 1] = t_held[j];
        --t_count;
        return;
    }
    std::fprintf(stderr, "Lock order record broken: releasing '%s', which this thread does not hold\n", name);
    Fail();
}

int LockOrder::HeldCount()
{
    return t_count;
}

bool LockOrder::Holds(const void* lock)
{
    return Find(lock) != nullptr;
}

#endif
