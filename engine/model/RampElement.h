#pragma once

// One point of a loudness ramp.
struct RampElement {
    float level = 0.0f; // dB
    float time = 0.0f; // seconds
};
