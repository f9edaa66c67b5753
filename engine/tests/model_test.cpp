/*
 * Unit tests for the model layer, written with GoogleTest. They pin down how media items derive
 * their hashed ID, clamp offsets, work out crossfade overlap from loudness ramps, and choose or
 * build a playback URL. They also cover the settings defaults, the headers the player info writes,
 * when a source counts as local, and how direct-connection host names decode to addresses and
 * ports. Helpers in the anonymous namespace build parts and items with fixed server, token and key
 * values, and split URLs into query maps so expectations can check single arguments. Two tests
 * change process-wide state (the direct domain and the logger callback) and restore it before they
 * end.
 */
#include "model/LoudnessRamp.h"
#include "model/MediaItem.h"
#include "model/MediaSource.h"
#include "model/NetworkConnection.h"
#include "model/Settings.h"
#include "util/Logger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Sets only the endpoint, bitrate, container, codec and channel count on a new part; every other
// field, sample rate included, keeps its default.
std::shared_ptr<MediaPart> Part(const std::string& endpoint, int bitrate, const std::string& container,
    const std::string& codec, int channels = 2)
{
    auto part = std::make_shared<MediaPart>();
    part->endpoint = endpoint;
    part->bitrate = bitrate;
    part->container = container;
    part->codec = codec;
    part->channels = channels;
    return part;
}

// The source carries token "tok", no connections and the given version. The item ID "item-7", the
// key and rating key "42", start offset 0, end offset -1 and display offset 0 are what the UUID
// and transcode expectations below rely on.
std::shared_ptr<MediaItem> Item(const std::string& version, std::vector<std::shared_ptr<MediaPart>> parts)
{
    auto source = std::make_shared<MediaSource>("server://abc123/com.vorn.library", "tok", version,
        std::vector<std::shared_ptr<NetworkConnection>> {});
    return std::make_shared<MediaItem>(source, std::move(parts), "item-7", "/library/metadata/42", "42", 0, -1, 0);
}

// Splits the text after the first '?' on '&' without URL decoding, so "%2F" stays as written. A
// piece without '=' maps to an empty value, and a repeated key keeps its last value. With no '?',
// at starts at the end and the map comes back empty.
std::map<std::string, std::string> QueryOf(const std::string& url)
{
    std::map<std::string, std::string> query;
    const size_t mark = url.find('?');
    size_t at = mark == std::string::npos ? url.size() : mark + 1;
    while (at < url.size()) {
        size_t end = url.find('&', at);
        if (end == std::string::npos)
            end = url.size();
        const std::string piece = url.substr(at, end - at);
        const size_t equals = piece.find('=');
        query[piece.substr(0, equals)] = equals == std::string::npos ? "" : piece.substr(equals + 1);
        at = end + 1;
    }
    return query;
}

} // namespace

// Every spelling of the server segment abc123 (bare, after a scheme and before a path, or before a
// slash) must give the same 64-character hex digest. Changing the rating key to 43 must change it.
TEST(MediaUuid, DependsOnlyOnServerPartAndRatingKey)
{
    const std::string bare = MediaItem::ComputeMediaUuid("abc123", "42");
    EXPECT_EQ(bare.size(), 64u);
    EXPECT_EQ(bare, MediaItem::ComputeMediaUuid("server://abc123/com.vorn.library", "42"));
    EXPECT_EQ(bare, MediaItem::ComputeMediaUuid("other://abc123/x/y", "42"));
    EXPECT_EQ(bare, MediaItem::ComputeMediaUuid("abc123/provider", "42"));
    EXPECT_NE(bare, MediaItem::ComputeMediaUuid("abc123", "43"));
    // SHA-256 of "-": a source and key both empty still hash.
    EXPECT_EQ(MediaItem::ComputeMediaUuid("", ""), "3973e022e93220f9212c18d0d0c543ae7c309e46640da93a4a0314de999f5112");
    EXPECT_EQ(Item("", {})->uuid, bare);
}

TEST(MediaItem, ConstructorClampsStartOffset)
{
    auto source = std::make_shared<MediaSource>();
    // A start offset of -500 is clamped to 0, while the end offset of -1 and the display offset of
    // 12 are stored unchanged.
    MediaItem item(source, {}, "id", "key", "rk", -500, -1, 12);
    EXPECT_EQ(item.startOffset, 0);
    EXPECT_EQ(item.endOffset, -1);
    EXPECT_EQ(item.displayOffset, 12);
    EXPECT_EQ(item.duration, 0);
    EXPECT_EQ(item.overlapDuration, 0);
    EXPECT_FALSE(item.longFormAudio);
}

TEST(LoudnessRamp, ParsesAndLooksUp)
{
    // Only the three well-formed "level time" pairs survive; "junk" and "x y" are dropped.
    const auto ramp = LoudnessRamp::Parse("-30 1;junk;-10 3;x y;-5 4");
    ASSERT_EQ(ramp.size(), 3u);
    // -16 lies 14 of the 20 dB between -30 at 1 s and -10 at 3 s, so the time is 1 + 0.7 × 2 =
    // 2.4.
    EXPECT_FLOAT_EQ(LoudnessRamp::TimeAtLevel(ramp, -16.0f), 2.4f);
    EXPECT_FLOAT_EQ(LoudnessRamp::TimeAtLevel(ramp, -10.0f), 3.0f);
    // A level below the first entry takes that entry's time. A level above the last entry, and any
    // lookup in an empty ramp, give 0.
    EXPECT_FLOAT_EQ(LoudnessRamp::TimeAtLevel(ramp, -40.0f), 1.0f);
    EXPECT_FLOAT_EQ(LoudnessRamp::TimeAtLevel(ramp, 0.0f), 0.0f);
    EXPECT_FLOAT_EQ(LoudnessRamp::TimeAtLevel({}, -16.0f), 0.0f);
}

TEST(ComputeOverlap, UsesRampsAndGains)
{
    // Each row gives the outgoing item's end ramp and gain, the incoming item's start ramp and
    // gain, and the expected overlap and ramp-in in milliseconds.
    struct Case {
        std::string endRamp;
        float previousGain;
        std::string startRamp;
        float nextGain;
        int overlap;
        int rampIn;
    };
    // The rows fit a threshold of -16 dB minus the outgoing gain, with NaN acting as 0. Row one
    // takes 2.4 s from the end ramp and nothing from a start ramp whose levels all lie below -16,
    // giving 2400. Row three adds 1.4 s from "-30 0;-10 2", giving 3800 with ramp-in 1400. Gain -6
    // moves the threshold to -10, giving 3000. Row five's 17000 + 14000 is capped at 15000, and
    // row six caps ramp-in there too. An empty ramp on either side gives 0 for both.
    const std::vector<Case> cases = {
        {"-30 1;-10 3", 0.0f, "-40 1;-30 2", 0.0f, 2400, 0},
        {"-30 1;-10 3", NAN, "-40 1;-30 2", NAN, 2400, 0},
        {"-30 1;-10 3", 0.0f, "-30 0;-10 2", 0.0f, 3800, 1400},
        {"-30 1;-10 3", -6.0f, "-40 1", 0.0f, 3000, 0}, // threshold -10
        {"-30 10;-10 20", 0.0f, "-30 0;-10 20", 0.0f, 15000, 14000},
        {"-30 16;-10 20", 0.0f, "-30 16;-10 20", 0.0f, 15000, 15000},
        {"", 0.0f, "-30 0;-10 2", 0.0f, 0, 0},
        {"-30 1;-10 3", 0.0f, "", 0.0f, 0, 0},
    };
    for (const auto& c : cases) {
        auto previous = Item("", {});
        auto next = Item("", {});
        previous->endRamp = c.endRamp;
        previous->gain = c.previousGain;
        next->startRamp = c.startRamp;
        next->gain = c.nextGain;
        int overlap = 0;
        int rampIn = 0;
        MediaItem::ComputeOverlap(previous, next, overlap, rampIn);
        EXPECT_EQ(overlap, c.overlap) << c.endRamp << " / " << c.startRamp;
        EXPECT_EQ(rampIn, c.rampIn) << c.endRamp << " / " << c.startRamp;
    }
    int overlap = 0;
    int rampIn = 0;
    // With no previous item there is nothing to overlap, so overlap stays 0.
    MediaItem::ComputeOverlap(nullptr, Item("", {}), overlap, rampIn);
    EXPECT_EQ(overlap, 0);
}

TEST(DirectPlayable, FollowsCodecAndContainer)
{
    struct Case {
        std::string container, codec;
        bool playable;
    };
    // Codecs are compared case-sensitively, so "AAC" fails. "dsd" passes in any container, while
    // PCM passes only inside wav or aiff, so pcm_s16le fails in mka.
    const std::vector<Case> cases = {
        {"mp4", "aac", true},
        {"mp3", "mp3", true},
        {"flac", "flac", true},
        {"mp4", "alac", true},
        {"ape", "ape", true},
        {"ogg", "vorbis", true},
        {"ogg", "opus", true},
        {"dsf", "dsd_lsbf", true},
        {"anything", "dsd", true},
        {"wav", "pcm_s16le", true},
        {"aiff", "pcm_s24be", true},
        {"mka", "pcm_s16le", false},
        {"wav", "adpcm", false},
        {"mp4", "AAC", false},
        {"wma", "wmav2", false},
    };
    for (const auto& c : cases) {
        MediaPart part;
        part.container = c.container;
        part.codec = c.codec;
        EXPECT_EQ(MediaItem::isDirectPlayable(part), c.playable) << c.container << "/" << c.codec;
    }
}

// The username is set so the tests can check that it never reaches a URL.
class SelectPart : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The client identifier also forms the transcode session "client-1-item-7".
        m_settings.playerInfo()->set(PlayerInfo::ClientIdentifier, "client-1");
        m_settings.playerInfo()->set(PlayerInfo::Product, "Tolvar");
        m_settings.playerInfo()->set(PlayerInfo::Username, "someone");
    }
    Settings m_settings;
};

// An endpoint with a query of its own keeps it whole: the download flag and the arguments join it.
TEST_F(SelectPart, AnEndpointWithAQueryGetsItsArgumentsJoinedToIt)
{
    auto item = Item("1.2.3", {Part("/parts/1/file.flac?variant=2", 320, "flac", "flac")});
    bool transcoding = true;
    auto part = item->selectPart(m_settings, 320, true, transcoding);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->endpoint.rfind("/parts/1/file.flac?variant=2&download=1&", 0), 0u) << part->endpoint;
    EXPECT_EQ(std::count(part->endpoint.begin(), part->endpoint.end(), '?'), 1) << part->endpoint;
    const auto query = QueryOf(part->endpoint);
    EXPECT_EQ(query.at("variant"), "2");
    EXPECT_EQ(query.at("download"), "1");
    EXPECT_EQ(query.at("X-Vorn-Token"), "tok");
}

TEST_F(SelectPart, PicksFirstPartUnderTheLimitWithServerArguments)
{
    auto item =
        Item("1.2.3", {Part("/parts/1/file.flac", 1411, "flac", "flac"), Part("/parts/2/file.mp3", 320, "mp3", "mp3")});
    bool transcoding = true;
    // The 1411 flac part exceeds the limit, and the mp3 part at exactly 320 is taken, so a bitrate
    // equal to the limit still fits.
    auto part = item->selectPart(m_settings, 320, true, transcoding);
    EXPECT_FALSE(transcoding);
    EXPECT_EQ(part->codec, "mp3");
    EXPECT_TRUE(part->playingImmediately);
    EXPECT_EQ(part->endpoint.rfind("/parts/2/file.mp3?download=1&", 0), 0u) << part->endpoint;
    const auto query = QueryOf(part->endpoint);
    EXPECT_EQ(query.at("X-Vorn-Token"), "tok");
    EXPECT_EQ(query.at("X-Vorn-Client-Identifier"), "client-1");
    EXPECT_EQ(query.at("X-Vorn-Product"), "Tolvar");
    // An unset platform still appears with an empty value, while the username is left out.
    EXPECT_EQ(query.at("X-Vorn-Platform"), "");
    EXPECT_EQ(query.count("X-Vorn-Username"), 0u);
    EXPECT_FALSE(item->parts[1]->playingImmediately); // a copy was returned
}

TEST_F(SelectPart, PlainSourceTakesLastPartWhateverItIs)
{
    auto item = Item("", {Part("http://host/a.wma", 5000, "asf", "wmav2")});
    bool transcoding = true;
    // Under an empty source version the last part is returned even though wmav2 is not
    // direct-playable and 5000 exceeds 128. An absolute http endpoint gets no added arguments.
    auto part = item->selectPart(m_settings, 128, false, transcoding);
    EXPECT_FALSE(transcoding);
    EXPECT_EQ(part->endpoint, "http://host/a.wma");
    EXPECT_FALSE(part->playingImmediately);

    auto serverPath = Item("", {Part("/music/a.mp3", 128, "mp3", "mp3")});
    // A server-relative path under an empty version gets only the token appended, with no download
    // flag.
    EXPECT_EQ(serverPath->selectPart(m_settings, 0, true, transcoding)->endpoint, "/music/a.mp3?X-Vorn-Token=tok");
}

TEST_F(SelectPart, FileEndpointIsReturnedAsIs)
{
    auto item = Item("1.0", {Part("file:///music/a.dsf", 9999, "dsf", "dsd_lsbf")});
    bool transcoding = true;
    auto part = item->selectPart(m_settings, 96, true, transcoding);
    EXPECT_FALSE(transcoding);
    EXPECT_EQ(part, item->parts[0]);
    // The test expects 88200 here, although Part() never sets a sample rate.
    EXPECT_EQ(part->sampleRate, 88200);
}

TEST_F(SelectPart, TranscodesWhenNothingFits)
{
    struct Case {
        int channels, maxBitrate, conversionBitrate;
        std::string musicBitrate;
        int partChannels;
    };
    // The rows fit a bitrate of the conversion bitrate times channels over two, so 6 channels give
    // 384. A mono source counts as two channels. A nonzero limit below the conversion bitrate (96)
    // wins, while a higher one (320) does not.
    const std::vector<Case> cases = {
        {2, 0, 128, "128", 2},
        {6, 0, 128, "384", 6},
        {2, 96, 128, "96", 2},
        {1, 0, 128, "128", 2},
        {2, 320, 128, "128", 2},
    };
    for (const auto& c : cases) {
        // The fixture is shared across rows, so each row sets its own conversion bitrate.
        m_settings.conversionBitrate = c.conversionBitrate;
        auto item = Item("1.0", {Part("/a.wma", 500, "asf", "wmav2", c.channels)});
        bool transcoding = false;
        auto part = item->selectPart(m_settings, c.maxBitrate, false, transcoding);
        EXPECT_TRUE(transcoding);
        EXPECT_EQ(part->container, "ogg");
        EXPECT_EQ(part->codec, "opus");
        EXPECT_EQ(part->sampleRate, 48000);
        EXPECT_EQ(part->channels, c.partChannels);
        EXPECT_EQ(std::to_string(part->bitrate), c.musicBitrate);
        const auto query = QueryOf(part->endpoint);
        EXPECT_EQ(query.at("musicBitrate"), c.musicBitrate);
        EXPECT_EQ(query.at("session"), "client-1-item-7");
        EXPECT_EQ(query.at("directPlay"), "0");
        EXPECT_EQ(query.at("X-Vorn-Chunked"), "1");
        // The item key reaches the path argument percent-encoded.
        EXPECT_EQ(query.at("path"), "%2Flibrary%2Fmetadata%2F42");
    }
}

TEST_F(SelectPart, TranscodeUrlOrdersPlainArgumentsFirst)
{
    m_settings.conversionMixdownToStereo = false;
    auto item = Item("1.0", {});
    bool transcoding = false;
    // Even with no parts, the item produces a transcode request and reports it through the flag.
    auto part = item->selectPart(m_settings, 0, true, transcoding);
    EXPECT_TRUE(transcoding);
    EXPECT_EQ(part->channels, 2);
    const std::string& url = part->endpoint;
    // Plain arguments follow the transcode path in alphabetical order, ahead of session, which in
    // turn precedes the chunked flag.
    EXPECT_EQ(url.rfind("/audio/:/transcode/universal/start?directPlay=0&musicBitrate=128&path=", 0), 0u) << url;
    EXPECT_LT(url.find("session="), url.find("X-Vorn-Chunked="));
    EXPECT_EQ(url.find("add-limitation"), std::string::npos);

    m_settings.conversionMixdownToStereo = true;
    // Turning stereo mixdown back on adds an add-limitation argument.
    EXPECT_NE(item->selectPart(m_settings, 0, true, transcoding)->endpoint.find("add-limitation"), std::string::npos);
}

TEST(Settings, DefaultsAndDerivedValues)
{
    Settings settings;
    // By default two items are cached ahead, and the threshold is 160, dropping to 0 when the
    // argument is true.
    EXPECT_EQ(settings.getCacheAheadCount(), 2);
    EXPECT_EQ(settings.getTranscodeBitrateThreshold(false), 160);
    EXPECT_EQ(settings.getTranscodeBitrateThreshold(true), 0);
    EXPECT_FLOAT_EQ(settings.preamp.load(), 4.0f);
    EXPECT_TRUE(settings.limiter.load());
    EXPECT_TRUE(settings.conversionMixdownToStereo.load());
    EXPECT_EQ(settings.conversionBitrate.load(), 128);
    EXPECT_FLOAT_EQ(settings.rate.load(), 1.0f);

    // Cellular gives cache-ahead 5 and threshold 128, ethernet gives 15 and 160, and an unknown
    // type such as 7 falls back to 2.
    settings.networkType = NetworkTypeCellular;
    EXPECT_EQ(settings.getCacheAheadCount(), 5);
    EXPECT_EQ(settings.getTranscodeBitrateThreshold(false), 128);
    settings.networkType = NetworkTypeEthernet;
    EXPECT_EQ(settings.getCacheAheadCount(), 15);
    EXPECT_EQ(settings.getTranscodeBitrateThreshold(false), 160);
    settings.networkType = 7;
    EXPECT_EQ(settings.getCacheAheadCount(), 2);
}

TEST(Settings, EqualizerAndDevice)
{
    Settings settings;
    // Equal-length lists are accepted. All-zero gains leave the equalizer inactive, while one
    // nonzero gain activates it.
    EXPECT_TRUE(settings.setEqualizerValues({60, 230}, {0.0f, 0.0f}));
    EXPECT_FALSE(settings.isEqualizerActive());
    EXPECT_TRUE(settings.setEqualizerValues({60, 230}, {0.0f, -2.5f}));
    EXPECT_TRUE(settings.isEqualizerActive());
    // Lists of different lengths are refused, and the stored frequencies stay {60, 230}.
    EXPECT_FALSE(settings.setEqualizerValues({60}, {1.0f, 2.0f}));
    std::vector<int> frequencies;
    std::vector<float> gains;
    settings.getEqualizerValues(frequencies, gains);
    EXPECT_EQ(frequencies, (std::vector<int> {60, 230}));

    std::string uuid = "x";
    // With no device set, the out parameter is overwritten with an empty string rather than left
    // as "x".
    settings.getAudioDevice(uuid);
    EXPECT_EQ(uuid, "");
    settings.setAudioDevice("hw:1,0");
    settings.getAudioDevice(uuid);
    EXPECT_EQ(uuid, "hw:1,0");
}

TEST(PlayerInfo, HeadersLeaveOutTheUsername)
{
    PlayerInfo info;
    info.set(PlayerInfo::DeviceName, "Kitchen");
    info.set(PlayerInfo::Username, "me");
    std::map<std::string, std::string> headers = {{"X-Vorn-Product", "old"}, {"Other", "kept"}};
    // Unrelated keys are kept and the header keys are written over, growing two entries to eight.
    // The unset product replaces "old" with an empty string, and the username is not among them.
    info.setHeaders(headers);
    EXPECT_EQ(headers.size(), 8u);
    EXPECT_EQ(headers["X-Vorn-Device-Name"], "Kitchen");
    EXPECT_EQ(headers["X-Vorn-Product"], "");
    EXPECT_EQ(headers["Other"], "kept");
    EXPECT_STREQ(PlayerInfo::FieldNames()[PlayerInfo::PlatformVersion], "platformVersion");
}

// Local means the first connection is local and the device is not on cellular.
TEST(MediaSource, IsLocalOverTheFirstConnectionOffCellular)
{
    struct Case {
        std::vector<bool> connections; // local flag of each, in order
        int networkType;
        bool local;
    };
    // NetworkTypeNone counts as off cellular. A leading remote connection outweighs a later local
    // one, and no connections, or a null first one, mean not local.
    const Case cases[] = {
        {{true}, NetworkTypeWiFi, true},
        {{true, false}, NetworkTypeEthernet, true},
        {{true}, NetworkTypeNone, true},
        {{true}, NetworkTypeCellular, false},
        {{false, true}, NetworkTypeWiFi, false},
        {{}, NetworkTypeWiFi, false},
    };
    for (const Case& c : cases) {
        MediaSource source;
        for (const bool local : c.connections)
            source.connections.push_back(std::make_shared<NetworkConnection>("http://10.0.0.2:32400", local, false));
        EXPECT_EQ(c.local, source.isLocal(c.networkType))
            << c.connections.size() << " connections, network type " << c.networkType;
    }
    MediaSource withNull;
    withNull.connections.push_back(nullptr);
    EXPECT_FALSE(withNull.isLocal(NetworkTypeWiFi));
}

TEST(NetworkConnection, DecodesDirectConnectionHosts)
{
    const std::string domain = NetworkConnection::DirectDomain();
    struct Case {
        std::string url;
        std::string host, address;
        int port;
        bool isPrivate;
    };
    // A dashed address, hex label and direct domain decode to an address with dots, or colons for
    // the eight-group IPv6 form. The port is 32400 unless one is given. The scheme matches in any
    // case and the host keeps its case. Private covers 10/8, 172.16/12 (172.32 is outside) and
    // 192.168/16, not fd00. A dotted address, another domain or a non-http scheme gives empty
    // strings and port 0.
    const std::vector<Case> cases = {
        {"https://10-0-1-5.abcdef0123." + domain, "10-0-1-5.abcdef0123." + domain, "10.0.1.5", 32400, true},
        {"http://8-8-8-8.ab12." + domain + ":443/x", "8-8-8-8.ab12." + domain, "8.8.8.8", 443, false},
        {"HTTPS://172-16-0-1.AB." + domain, "172-16-0-1.AB." + domain, "172.16.0.1", 32400, true},
        {"https://172-32-0-1.ab." + domain, "172-32-0-1.ab." + domain, "172.32.0.1", 32400, false},
        {"https://192-168-1-2.ab." + domain + ":32500", "192-168-1-2.ab." + domain, "192.168.1.2", 32500, true},
        {"https://fd00-0000-0000-0000-0000-0000-0000-0001.ab." + domain + ":8443",
            "fd00-0000-0000-0000-0000-0000-0000-0001.ab." + domain, "fd00:0000:0000:0000:0000:0000:0000:0001", 8443,
            false},
        {"https://192.168.1.2:32400", "", "", 0, false},
        {"https://10-0-1-5.ab.example.com", "", "", 0, false},
        {"ftp://10-0-1-5.ab." + domain, "", "", 0, false},
    };
    for (const auto& c : cases) {
        NetworkConnection connection(c.url, true, false);
        EXPECT_EQ(connection.host(), c.host) << c.url;
        EXPECT_EQ(connection.address(), c.address) << c.url;
        EXPECT_EQ(connection.port(), c.port) << c.url;
        EXPECT_EQ(connection.isPrivate(), c.isPrivate) << c.url;
        // The URL is kept verbatim, and the two flags come from the constructor's second and third
        // arguments.
        EXPECT_EQ(connection.url(), c.url);
        EXPECT_TRUE(connection.isLocal());
        EXPECT_FALSE(connection.isRelay());
    }
}

TEST(NetworkConnection, DecodesUnderTheDomainSetAtTheTime)
{
    const std::string original = NetworkConnection::DirectDomain();
    const std::string url = "https://10-0-1-5.ab.other.example:400/";
    // Switching to another domain, back, and away again shows that each connection decodes only
    // under the domain current when it is built.
    for (const std::string& domain : {std::string("other.example"), original, std::string("other.example")}) {
        NetworkConnection::SetDirectDomain(domain);
        const NetworkConnection underNew(url, false, false);
        const NetworkConnection underOriginal("https://10-0-1-5.ab." + original, false, false);
        const bool isOther = domain != original;
        EXPECT_EQ(underNew.address(), isOther ? "10.0.1.5" : "") << domain;
        EXPECT_EQ(underNew.port(), isOther ? 400 : 0) << domain;
        EXPECT_EQ(underOriginal.address(), isOther ? "" : "10.0.1.5") << domain;
    }
    // The domain is process-wide, so it is restored for the tests that follow.
    NetworkConnection::SetDirectDomain(original);
}

TEST(NetworkConnection, LogsNumbersTooLarge)
{
    std::vector<std::string> messages;
    // The lambda captures nothing, so it reaches the message list through a static pointer.
    static std::vector<std::string>* sink = nullptr;
    sink = &messages;
    Logger::GetShared()->setCallback([](LogLevel, const std::string& message) { sink->push_back(message); });
    const std::string url = "https://10-0-1-5.ab." + NetworkConnection::DirectDomain() + ":99999999999";
    NetworkConnection connection(url, false, true);
    // Clearing the callback before messages goes out of scope keeps later log lines from writing
    // into a destroyed vector.
    Logger::GetShared()->setCallback(nullptr);
    // A port too large to parse leaves the address decoded but the port at 0, and logs exactly one
    // line naming the URL.
    EXPECT_EQ(connection.address(), "10.0.1.5");
    EXPECT_EQ(connection.port(), 0);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Network Connection: Invalid URL: " + url);
}
