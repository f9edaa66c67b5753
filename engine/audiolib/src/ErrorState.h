#pragma once

namespace audiolib {

// The calling thread's last error code (BASS_ErrorGetCode).
class ErrorState {
public:
    static void Set(int code);
    static int Get();
};

// Sets the error and answers value: `return Fail(BASS_ERROR_HANDLE, FALSE);`
template <typename T>
T Fail(int code, T value)
{
    ErrorState::Set(code);
    return value;
}

template <typename T>
T Succeed(T value)
{
    ErrorState::Set(0);
    return value;
}

} // namespace audiolib
