#pragma once

#include <functional>

// What the output's helpers (OutputRouter, IdleController) need of the player that owns them. They
// call it with none of their own locks held, except where a method says otherwise.
class OutputHost {
public:
    virtual ~OutputHost() = default;

    // The format the output is built for: the current stream's part, else 44100 Hz stereo.
    virtual void currentStreamFormat(int& rate, int& channels) = 0;
    // The mixer was rebuilt or the output came back: the current stream's successor is scheduled again.
    virtual void rescheduleCurrentStream() = 0;
    // Takes the streams fading out when the mixer is rebuilt (called inside the rebuild); the answer
    // gets rid of them and runs after the rebuild's locks are released.
    virtual std::function<void()> takeDyingStreams() = 0;
    // The script paused playback (the output stays paused when it comes back).
    virtual bool isPausedByScript() const = 0;
    // A stream in the list is still opening (the device must not be suspended under it).
    virtual bool anyStreamOpening() = 0;
    // Position of the current stream in seconds, -1 without one.
    virtual double currentStreamPosition() = 0;
    // Moves the current stream to ms without stopping the renderer (after a renderer switch).
    virtual void seekCurrentStream(int ms) = 0;
    // Builds the output pipeline and starts the player's threads once; true only on the call that did it.
    virtual bool initializeOutput(bool startPaused) = 0;
    // The output should play again (a new renderer while not paused); done on the player's command thread.
    virtual void resumeOutput() = 0;
};
