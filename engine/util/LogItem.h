#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// One message on its way to the log file; made on the logging thread, written by the writer thread.
struct LogItem {
    int32_t level = 0;
    uint64_t thread = 0;
    std::string tag;
    std::string message;
    char timeText[32] = {};
    size_t timeTextLength = 0; // 0 until the writer fills timeText
    int64_t seconds = 0;
    int32_t milliseconds = 0;
};
