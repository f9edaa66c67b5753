/*
 * Builds queue items, derives their identity hash from server and rating key, turns loudness ramps
 * into crossfade timings, and picks how a track is fetched. selectPart walks the parts in order
 * and hands the first fitting one to takePart, which copies it and adds the token, client headers
 * and a download flag. When none fits, it asks transcodePart for a server-side opus transcode
 * request built from the settings. Both read the client identity from the settings' PlayerInfo.
 */
#include "model/MediaItem.h"

#include "model/LoudnessRamp.h"
#include "model/Settings.h"
#include "util/Logger.h"
#include "util/Utils.h"

#include <openssl/evp.h>

#include <map>

namespace {

// Ramp level in dB at which the overlap is measured, shifted by each item's gain.
constexpr float kOverlapThreshold = -16.0f;
constexpr int kMaxOverlapMs = 15000;

// EVP_Digest sets `length` to the digest size, 32 for SHA-256. Each byte becomes two lowercase hex
// digits, high nibble first, so the result has 64 characters.
std::string Sha256Hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string result;
    result.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        result += hex[digest[i] >> 4];
        result += hex[digest[i] & 0x0f];
    }
    return result;
}

float RampLength(const std::string& ramp, float gain)
{
    // Example: a gain of 4 dB reads the ramp at -20, and a NaN gain keeps -16.
    const float threshold = std::isnan(gain) ? kOverlapThreshold : kOverlapThreshold - gain;
    return LoudnessRamp::TimeAtLevel(LoudnessRamp::Parse(ramp), threshold);
}

int CappedMilliseconds(float seconds)
{
    // Example: 2.5 s gives 2500 ms, and 15 s or more gives 15000. Negative seconds pass through as
    // negative milliseconds.
    if (seconds < 15.0f)
        return static_cast<int>(seconds * 1000.0f);
    return kMaxOverlapMs; // also for NaN, which fails the comparison above
}

} // namespace

MediaItem::MediaItem(std::shared_ptr<MediaSource> source, std::vector<std::shared_ptr<MediaPart>> parts,
    const std::string& identifier, const std::string& key, const std::string& ratingKey, int startOffset, int endOffset,
    int displayOffset)
    : source(std::move(source))
    , parts(std::move(parts))
    , identifier(identifier)
    , key(key)
    , startOffset(startOffset < 0 ? 0 : startOffset)
    , endOffset(endOffset)
    , displayOffset(displayOffset)
{
    // Reads the member, since the parameter `source` has been moved from by now; a null source
    // hashes an empty server part.
    uuid = ComputeMediaUuid(this->source ? this->source->source : std::string(), ratingKey);
}

std::string MediaItem::ComputeMediaUuid(const std::string& source, const std::string& ratingKey)
{
    std::string server = source;
    const size_t scheme = server.find("://");
    if (scheme != std::string::npos)
        server.erase(0, scheme + 3);
    const size_t slash = server.find('/');
    if (slash != std::string::npos)
        server.erase(slash);
    return Sha256Hex(server + "-" + ratingKey);
}

void MediaItem::ComputeOverlap(const std::shared_ptr<MediaItem>& previous, const std::shared_ptr<MediaItem>& next,
    int& overlapOut, int& rampInOut)
{
    // Both ramps are needed; otherwise the caller's values stay as they were.
    if (!previous || !next || previous->endRamp.empty() || next->startRamp.empty())
        return;
    const float endLength = RampLength(previous->endRamp, previous->gain);
    const float startLength = RampLength(next->startRamp, next->gain);
    const float total = endLength + startLength;
    Logger::Log(LogInfo, "RAMP: End ramp length: %.2f Start ramp length: %.2f Total overlap: %.2f.", endLength,
        startLength, total);
    // The overlap covers both ramps and the ramp-in only the start of `next`, each capped
    // separately. Ramps of 10 s and 8 s give an overlap of 15000 and a ramp-in of 8000.
    overlapOut = CappedMilliseconds(total);
    rampInOut = CappedMilliseconds(startLength);
}

bool MediaItem::isDirectPlayable(const MediaPart& part)
{
    // These codec names must match exactly, while "dsd…" codecs, and "pcm…" codecs inside wav or
    // aiff containers, match by prefix.
    static const char* const playable[] = {"aac", "mp3", "flac", "alac", "ape", "vorbis", "opus"};
    for (const char* codec : playable) {
        if (part.codec == codec)
            return true;
    }
    if (Utils::StartsWith(part.codec, "dsd"))
        return true;
    if (part.container != "wav" && part.container != "aiff")
        return false;
    return Utils::StartsWith(part.codec, "pcm");
}

std::shared_ptr<MediaPart> MediaItem::selectPart(const Settings& settings, int maxBitrate, bool playingImmediately,
    bool& transcodingOut)
{
    for (auto& part : parts) {
        // Every stored DSF part is given 88200 Hz before selection, whatever rate it reported.
        if (part->container == "dsf")
            part->sampleRate = 88200;
    }
    // For a local file the stored first part itself is returned, with no arguments added and
    // playingImmediately left as it was.
    if (!parts.empty() && Utils::StartsWith(parts.front()->endpoint, "file://")) {
        transcodingOut = false;
        return parts.front();
    }

    const bool versionEmpty = !source || source->sourceVersion.empty();
    for (size_t i = 0; i < parts.size(); ++i) {
        const MediaPart& part = *parts[i];
        // A source without a version cannot transcode, so its last part is taken even when it is
        // too big or not direct-playable. With any parts present, this loop then always returns.
        const bool lastOfPlainSource = versionEmpty && i + 1 == parts.size();
        // A part with unknown bitrate 0 passes any limit.
        const bool fits = (maxBitrate == 0 || part.bitrate <= maxBitrate) && isDirectPlayable(part);
        if (lastOfPlainSource || fits) {
            transcodingOut = false;
            return takePart(part, settings, maxBitrate, playingImmediately);
        }
        Logger::Log(LogInfo, "Media: Passing on an item with bitrate %d and codec '%s'.", part.bitrate, part.codec);
    }

    transcodingOut = true;
    return transcodePart(settings, maxBitrate, playingImmediately);
}

std::shared_ptr<MediaPart> MediaItem::takePart(const MediaPart& part, const Settings& settings, int maxBitrate,
    bool playingImmediately) const
{
    // Works on a copy, so the stored part keeps its endpoint for later selections.
    auto taken = std::make_shared<MediaPart>(part);
    taken->playingImmediately = playingImmediately;

    const bool server = source && !source->sourceVersion.empty();
    std::map<std::string, std::string> arguments;
    // The token goes to server sources and to bare server paths; with no source it is sent empty.
    if (server || Utils::StartsWith(part.endpoint, "/"))
        arguments["X-Vorn-Token"] = source ? source->token : std::string();
    if (server) {
        settings.playerInfo()->setHeaders(arguments);
        // An endpoint that has a query already gets one more argument, not a second '?'.
        taken->endpoint += taken->endpoint.find('?') == std::string::npos ? "?download=1" : "&download=1";
    }
    // For a plain URL from a versionless source nothing is added, and the endpoint stays
    // unchanged.
    if (!arguments.empty())
        taken->endpoint = Utils::AddArgsToUrl(taken->endpoint, arguments);

    Logger::Log(LogInfo, "Media: Found an item (%d channels) to direct play with bitrate under %d (it was %d kbps).",
        part.channels, maxBitrate, part.bitrate);
    return taken;
}

std::shared_ptr<MediaPart> MediaItem::transcodePart(const Settings& settings, int maxBitrate,
    bool playingImmediately) const
{
    const std::string session = settings.playerInfo()->clientIdentifier() + "-" + identifier;
    // The channel count comes from the first part and is at least 2, also when it is unknown (0)
    // or there are no parts.
    int channels = parts.empty() ? 2 : parts.front()->channels;
    if (channels < 2)
        channels = 2;
    const int half = settings.conversionBitrate.load() / 2;
    // Per channel, the lower of half the conversion bitrate and half the limit. With conversion
    // 128, a limit of 96 gives 2 × 48 = 96, a limit of 160 gives 2 × 64 = 128, and no limit gives
    // channels × 64.
    const int bitrate = (maxBitrate != 0 && half >= maxBitrate / 2) ? channels * (maxBitrate / 2) : channels * half;

    std::string profile = "add-transcode-target(replace=true&type=musicProfile&context=streaming&protocol=http"
                          "&container=ogg&audioCodec=opus)";
    // Adds a stereo channel cap to the transcode profile, applied only to transcodes.
    if (settings.conversionMixdownToStereo.load())
        profile += "+add-limitation(scope=musicCodec&scopeName=opus&type=upperBound&name=audio.channels&value=2"
                   "&onlyTranscodes=true&replace=true)";

    const std::string token = source ? source->token : std::string();
    std::map<std::string, std::string> arguments = {
        {"path", key},
        {"musicBitrate", std::to_string(bitrate)},
        {"directPlay", "0"},
        {"session", session},
        {"X-Vorn-Session-Identifier", session},
        {"X-Vorn-Token", token},
        {"X-Vorn-Chunked", "1"},
        {"X-Vorn-Client-Profile-Extra", profile},
    };
    // The client identity entries join the same map and so end up as URL arguments too.
    settings.playerInfo()->setHeaders(arguments);

    auto part = std::make_shared<MediaPart>();
    // Every argument is appended to the transcode path, and the returned part describes the
    // expected 48 kHz ogg/opus stream.
    part->endpoint = Utils::AddArgsToUrl("/audio/:/transcode/universal/start", arguments);
    part->bitrate = bitrate;
    part->container = "ogg";
    part->codec = "opus";
    part->sampleRate = 48000;
    part->channels = channels;
    part->playingImmediately = playingImmediately;
    Logger::Log(LogInfo,
        "Media: Couldn't find item with supported codec and bitrate under %d, transcoding with %d channels and "
        "bitrate %d kbps.",
        maxBitrate, channels, bitrate);
    return part;
}
