#pragma once

#include <string>

// One playable variant of a media item.
struct MediaPart {
    std::string endpoint; // URL, server path beginning with "/", or "file://" URL
    int bitrate = 0; // kbps, 0 when unknown
    std::string container; // "flac", "ogg", "wav", "aiff", "dsf", ...
    std::string codec; // "flac", "aac", "mp3", "opus", "pcm...", "dsd...", ...
    int sampleRate = 0; // Hz, 0 when unknown
    int channels = 0; // 0 when unknown
    bool playingImmediately = false; // on the selected copy: selected to play now rather than to pre-cache
};
