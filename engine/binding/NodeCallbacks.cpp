/*
 * Keeps one persistent script function per ScriptCallback kind in a fixed array indexed by the
 * enum value, beside an atomic flag array that other threads can read without touching V8 handles.
 */
#include "binding/NodeCallbacks.h"

#include <array>
#include <atomic>

namespace {

constexpr size_t kCount = static_cast<size_t>(ScriptCallback::Count);

// Allocated once and never freed: the handles must not be torn down after the host's VM at exit.
std::array<Nan::Persistent<v8::Function>, kCount>& Slots()
{
    static auto* slots = new std::array<Nan::Persistent<v8::Function>, kCount>();
    return *slots;
}

// Mirrors whether each slot holds a function; IsStored reads only this, never the handles.
std::array<std::atomic<bool>, kCount> g_stored {};

size_t Index(ScriptCallback kind)
{
    return static_cast<size_t>(kind);
}

} // namespace

void NodeCallbacks::Store(ScriptCallback kind, v8::Local<v8::Function> function)
{
    Slots()[Index(kind)].Reset(function);
    g_stored[Index(kind)] = true;
}

v8::Local<v8::Function> NodeCallbacks::Get(ScriptCallback kind)
{
    auto& slot = Slots()[Index(kind)];
    if (slot.IsEmpty())
        return v8::Local<v8::Function>();
    return Nan::New(slot);
}

bool NodeCallbacks::IsStored(ScriptCallback kind)
{
    return g_stored[Index(kind)].load();
}

void NodeCallbacks::Reset(ScriptCallback kind)
{
    // The flag drops first, so other threads stop reporting the function as stored before its
    // handle is released.
    g_stored[Index(kind)] = false;
    Slots()[Index(kind)].Reset();
}

void NodeCallbacks::ResetAll()
{
    for (size_t i = 0; i < kCount; ++i)
        Reset(static_cast<ScriptCallback>(i));
}
