#pragma once

// What a renderer may ask of the object that owns it (the player, which lives in a layer above).
//
//     class AudioPlayer : public AudioRendererObserver {
//         void onFlushRequested(double position) override; // drop what is buffered, go on from position
//     };
//     auto renderer = CreateAudioRenderer(this, "JACK", {});
class AudioRendererObserver {
public:
    virtual ~AudioRendererObserver() = default;

    // Position in seconds.
    virtual void onFlushRequested(double position) = 0;
};
