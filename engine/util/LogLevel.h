#pragma once

// Levels of the engine log. Values that arrive from the script are passed on unchanged, whatever they are.
enum LogLevel : int {
    LogError = 0,
    LogWarning = 1,
    LogInfo = 2,
    LogDebug = 3,
};
