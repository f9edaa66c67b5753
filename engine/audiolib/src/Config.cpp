/*
 * Keeps a process-wide table of numeric options with their defaults behind one mutex. The set of
 * keys is fixed when the table is built, so Set refuses and Get answers 0 for any option not in
 * it.
 */
#include "Config.h"

#include "audiolib/audiolib.h"

#include <map>
#include <mutex>

namespace audiolib {

namespace {

std::mutex g_configMutex;

std::map<uint32_t, uint32_t>& Options()
{
    // Built on first use; nothing adds keys later.
    static std::map<uint32_t, uint32_t> options {
        {BASS_CONFIG_BUFFER, 500},
        {BASS_CONFIG_UPDATEPERIOD, 10},
        {BASS_CONFIG_UPDATETHREADS, 1},
        {BASS_CONFIG_DEV_PERIOD, 10},
        {BASS_CONFIG_DEV_BUFFER, 0},
        {BASS_CONFIG_DEV_DEFAULT, 0},
        {BASS_CONFIG_UNICODE, 1},
        {BASS_CONFIG_SRC, 2},
        {BASS_CONFIG_ASYNCFILE_BUFFER, 65536},
        {BASS_CONFIG_DSD_GAIN, 0},
        {BASS_CONFIG_MIXER_BUFFER, 200},
        {BASS_CONFIG_SESSION_OPTION, 0},
    };
    return options;
}

} // namespace

bool Config::Known(uint32_t option)
{
    std::lock_guard<std::mutex> lock(g_configMutex);
    return Options().count(option) > 0;
}

bool Config::Set(uint32_t option, uint32_t value)
{
    std::lock_guard<std::mutex> lock(g_configMutex);
    auto it = Options().find(option);
    if (it == Options().end())
        return false;
    // The resampling option is clamped to 4 rather than refused.
    if (option == BASS_CONFIG_SRC && value > 4)
        value = 4;
    it->second = value;
    return true;
}

uint32_t Config::Get(uint32_t option)
{
    std::lock_guard<std::mutex> lock(g_configMutex);
    auto it = Options().find(option);
    return it == Options().end() ? 0 : it->second;
}

} // namespace audiolib
