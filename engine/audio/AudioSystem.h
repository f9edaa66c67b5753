#pragma once

// The audio library's process-wide switches, for the player, which reaches the library only
// through this layer. Failures are logged as the library's errors.
class AudioSystem {
public:
    // The library's own codes, which the log prints.
    enum class Activity { Stopped = 0, Playing = 1, Paused = 3 };

    // The engine's library configuration, set once at start-up.
    static void ConfigureDefaults();
    static void ConfigureAfterPlugins();
    static void SetDsdGain(int gain);
    static void SetResamplingQuality(int quality);
    // Live handles of the library (for the log).
    static int HandleCount();

    // The output's transport.
    static bool Start();
    static bool Pause(bool logFailure = true);
    static Activity OutputActivity();
};
