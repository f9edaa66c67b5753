#include "audio/LibraryMessages.h"

#include "util/Logger.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

std::string WithoutTrailingBreaks(const char* text)
{
    std::string result = text ? text : "";
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r'))
        result.pop_back();
    return result;
}

void LogAlsa(const char* file, int line, const char* function, int error, const char* text)
{
    // Probes of absent cards and PCMs are expected on a device without them; the engine logs real failures itself.
    const std::string reason = error != 0 ? std::string(": ") + snd_strerror(error) : std::string();
    Logger::Log(LogDebug, "ALSA lib: %s:%d:(%s) %s%s", file ? file : "?", line, function ? function : "?",
        WithoutTrailingBreaks(text), reason);
}

void LogJack(bool error, const char* text)
{
    // libjack reports each failed connection attempt; the renderer logs the outcome at its own level.
    Logger::Log(error ? LogInfo : LogDebug, "JACK lib: %s", WithoutTrailingBreaks(text));
}

void OnAlsaMessage(const char* file, int line, const char* function, int error, const char* format, ...)
{
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof(text), format ? format : "", arguments);
    va_end(arguments);
    LogAlsa(file, line, function, error, text);
}

void OnJackError(const char* text)
{
    LogJack(true, text);
}

void OnJackInfo(const char* text)
{
    LogJack(false, text);
}

} // namespace

void LibraryMessages::RouteToLogger()
{
    static std::once_flag once;
    std::call_once(once, [] {
        snd_lib_error_set_handler(&OnAlsaMessage);
        jack_set_error_function(&OnJackError);
        jack_set_info_function(&OnJackInfo);
    });
}
