#pragma once

#include <cstdint>
#include <map>
#include <string>

// Small stateless helpers shared by every layer. None of them logs or throws.
class Utils {
public:
    // Percent-encodes a query value (the full stop is encoded too).
    static std::string UrlEncode(const std::string& text);

    // Appends the arguments as a query: plain keys first, then "X-Vorn-" keys, each group in map order.
    static std::string AddArgsToUrl(const std::string& url, const std::map<std::string, std::string>& args);

    // Overwrites every byte that is not part of well-formed UTF-8 (and every NUL) with '?'; the length never changes.
    static void CleanUtf8String(std::string& text);

    // Wall clock: seconds since the epoch and milliseconds within that second.
    static void GetMilliTime(int64_t& seconds, int& milliseconds);

    static uint64_t GetThreadID();

    // Names the calling thread (cut to the 15 characters the kernel keeps).
    static void SetThreadName(const std::string& name);

    static bool StartsWith(const std::string& text, const std::string& prefix);
    static bool EndsWith(const std::string& text, const std::string& suffix);
};
