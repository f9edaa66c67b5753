#pragma once

#include "util/Logger.h"

#include <audiolib/audiolib.h>

// Logs a failed audio library call with its own source text and the library's error code.
inline void LogLibraryError(const char* call)
{
    Logger::Log(LogError, "BASS: Error [%s] - %d", call, BASS_ErrorGetCode());
}

// Evaluates a library call that answers a handle or BOOL and logs it when it answers 0.
#define LIBRARY_CHECK(call)                                                                                            \
    ([&]() {                                                                                                           \
        auto libraryResult_ = (call);                                                                                  \
        if (!libraryResult_)                                                                                           \
            LogLibraryError(#call);                                                                                    \
        return libraryResult_;                                                                                         \
    }())
