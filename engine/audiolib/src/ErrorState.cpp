/*
 * Keeps the last error code per thread, so no thread overwrites another's.
 */
#include "ErrorState.h"

namespace audiolib {

namespace {
thread_local int g_error = 0;
}

void ErrorState::Set(int code)
{
    g_error = code;
}

int ErrorState::Get()
{
    return g_error;
}

} // namespace audiolib
