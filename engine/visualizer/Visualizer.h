#pragma once

// What the script's current visualizer needs from the host.
struct Visualizer {
    bool history = false;
    bool keepFrequencies = false;
    bool peaks = false;
    float smoothing = 0.3f;
};
