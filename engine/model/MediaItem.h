#pragma once

#include "model/MediaPart.h"
#include "model/MediaSource.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

class Settings;

// One entry of a play queue: a track with its playable parts, the server it comes from and the hints
// that shape its playback. Treated as immutable once built, except by its owners (see `source`).
class MediaItem {
public:
    MediaItem(std::shared_ptr<MediaSource> source, std::vector<std::shared_ptr<MediaPart>> parts,
        const std::string& identifier, const std::string& key, const std::string& ratingKey, int startOffset,
        int endOffset, int displayOffset);

    // SHA-256 (hex) of "<server part of source>-<ratingKey>".
    static std::string ComputeMediaUuid(const std::string& source, const std::string& ratingKey);

    // Overlap and ramp-in (ms) of `next` behind `previous`; outputs untouched when either ramp is missing.
    static void ComputeOverlap(const std::shared_ptr<MediaItem>& previous, const std::shared_ptr<MediaItem>& next,
        int& overlapOut, int& rampInOut);

    static bool isDirectPlayable(const MediaPart& part);

    // The part to play (or pre-cache), or a transcode request when no part fits; maxBitrate 0 = no limit.
    std::shared_ptr<MediaPart> selectPart(const Settings& settings, int maxBitrate, bool playingImmediately,
        bool& transcodingOut);

    std::shared_ptr<MediaSource> source; // the play queue may replace it before pre-caching
    std::vector<std::shared_ptr<MediaPart>> parts;
    std::string uuid;
    std::string identifier;
    std::string key;
    int duration = 0; // ms, 0: take the decoder's
    float gain = 0.0f; // dB, NaN: no gain information
    std::string startRamp;
    std::string endRamp;
    int overlapDuration = 0; // ms, 0: gapless
    int rampInDuration = 0; // ms
    bool longFormAudio = false;
    int startOffset = 0; // ms
    int endOffset = -1; // ms, -1: none
    int displayOffset = 0; // ms

private:
    std::shared_ptr<MediaPart> takePart(const MediaPart& part, const Settings& settings, int maxBitrate,
        bool playingImmediately) const;
    std::shared_ptr<MediaPart> transcodePart(const Settings& settings, int maxBitrate, bool playingImmediately) const;
};
