#pragma once

#include <memory>
#include <mutex>

// The process-wide instance of T, made once by `factory` on first use from any thread. It is never
// destroyed: engine threads may still use it while the process exits.
template <typename T>
std::shared_ptr<T> ProcessSingleton(std::shared_ptr<T> (*factory)())
{
    static std::once_flag once;
    static std::shared_ptr<T>* instance = nullptr;
    std::call_once(once, [factory] { instance = new std::shared_ptr<T>(factory()); });
    return *instance;
}
