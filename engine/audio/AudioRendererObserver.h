#pragma once

// What a renderer may ask of the object that owns it (the player, which lives in a layer above).
//
//     class AudioPlayer : public AudioRendererObserver {
//         void onFlushRequested(double position) override; // drop what is buffered, go on from position
//         void onRendererFormatChanged() override;          // rebuild the mixer at the renderer's format
//     };
//     auto renderer = CreateAudioRenderer(this, "JACK", {});
class AudioRendererObserver {
public:
    virtual ~AudioRendererObserver() = default;

    // Position in seconds.
    virtual void onFlushRequested(double position) = 0;
    // What adjustSampleRateAndChannels answers has changed (a JACK server that came back at another
    // rate): the mixer built for the old format plays at the wrong speed. Called on the thread that
    // called the renderer (resume), with none of the renderer's locks held.
    virtual void onRendererFormatChanged() = 0;
};
