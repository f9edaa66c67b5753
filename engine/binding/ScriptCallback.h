#pragma once

// The script functions that events are delivered to, one stored function each.
enum class ScriptCallback {
    StateChange,
    Log,
    AudioDeviceChange,
    NetworkCostChange,
    NetworkRequestProgress,
    NetworkRequestCompleted,
    NetworkRequestEventSourceMessage,
    HttpRequestReceived,
    Count
};
