/*
 * Builds script methods from one table whose rows pair a method name with an engine call taking no
 * argument or one int32, double, bool or string. Install finds a row by name and registers the
 * shared Call function with the row's address as its data. When the script calls the method, Call
 * recovers the row, converts the first argument to the kind the row's function pointer expects,
 * and invokes it. Rows either call the engine directly, write fields of the shared settings, or
 * queue a lambda on the player's command thread.
 */
#include "binding/NodeSetters.h"

#include "audio/StreamRecorder.h"
#include "binding/NodeArguments.h"
#include "binding/NodeChecks.h"
#include "cache/DiskCacheManager.h"
#include "net/NetworkRequest.h"
#include "player/AudioPlayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <variant>

namespace {

// The argument kind follows from the engine call's parameter.
using Apply =
    std::variant<void (*)(), void (*)(int32_t), void (*)(double), void (*)(bool), void (*)(const std::string&)>;

// One table row: the name Install matches, and the engine call whose pointer type alone decides
// how Call converts the argument.
struct Setter {
    const char* name;
    Apply apply;
};

std::shared_ptr<AudioPlayer> Player()
{
    return AudioPlayer::GetShared();
}

// A call that may wait for the output, a decoder or the network runs on the player's command thread.
void Command(std::function<void(AudioPlayer&)> call)
{
    Player()->command(std::move(call));
}

// Rows that use this assign settings fields directly on the calling thread, without passing
// through the command thread as the Command rows do.
std::shared_ptr<Settings> EngineSettings()
{
    return AudioPlayer::GetShared()->settings();
}

// The unary + turns each capture-free lambda into a plain function pointer so it fits one
// alternative of Apply; rows that need the value later capture it in the inner Command lambda
// instead.
const Setter kSetters[] = {
    {"setCertPath", +[](const std::string& path) { NetworkRequest::setCertPath(path); }},
    {"setPluginPath", +[](const std::string& path) { AudioPlayer::SetPluginPath(path); }},
    {"setStateChangeMaxInterval", +[](int32_t seconds) { Player()->setStateChangeMaxInterval(seconds); }},
    // In order with the calls before them: a record forced by enabling shows what they changed.
    {"enableStateChanges", +[]() { Command([](AudioPlayer& p) { p.enableStateChanges(); }); }},
    {"disableStateChanges", +[]() { Command([](AudioPlayer& p) { p.disableStateChanges(); }); }},
    {"playPause", +[]() { Command([](AudioPlayer& p) { p.playPause(); }); }},
    {"setDynamicBoost", +[](bool on) { Command([on](AudioPlayer& p) { p.setDynamicBoost(on); }); }},
    {"setSilenceCompression", +[](bool on) { Command([on](AudioPlayer& p) { p.setSilenceCompression(on); }); }},
    {"setRate", +[](double rate) { Command([rate](AudioPlayer& p) { p.setRate(static_cast<float>(rate)); }); }},
    {"setLooping", +[](bool looping) { Command([looping](AudioPlayer& p) { p.setLooping(looping); }); }},
    {"setVolume",
        +[](double volume) { Command([volume](AudioPlayer& p) { p.setVolume(static_cast<float>(volume)); }); }},
    {"setTranscodeBitrateThresholdWiFi", +[](int32_t kbps) { EngineSettings()->transcodeBitrateThresholdWiFi = kbps; }},
    {"setTranscodeBitrateThresholdCellular",
        +[](int32_t kbps) { EngineSettings()->transcodeBitrateThresholdCellular = kbps; }},
    {"setCachingLimitWiFi", +[](int32_t count) { Command([count](AudioPlayer& p) { p.setCachingLimitWiFi(count); }); }},
    {"setCachingLimitCellular",
        +[](int32_t count) { Command([count](AudioPlayer& p) { p.setCachingLimitCellular(count); }); }},
    {"setCacheMaxSize", +[](int32_t size) { DiskCacheManager::GetShared()->setCacheMaxSize(size); }},
    {"setPreamp", +[](double dB) { EngineSettings()->preamp = static_cast<float>(dB); }},
    {"setDsdGain",
        +[](double gain) {
            // Truncated toward zero; out-of-range values must not reach an integer cast.
            const int value = static_cast<int>(std::clamp(std::trunc(gain), -2147483648.0, 2147483647.0));
            // For example 3.9 becomes 3, -2.7 becomes -2, and 1e12 clamps to 2147483647 before the
            // value is queued.
            Command([value](AudioPlayer& p) { p.setDsdGain(value); });
        }},
    {"setSampleRateQuality",
        +[](int32_t quality) { Command([quality](AudioPlayer& p) { p.setSampleRateQuality(quality); }); }},
    {"setEqualizerPreamp",
        +[](double dB) { Command([dB](AudioPlayer& p) { p.setEqualizerPreampGain(static_cast<float>(dB)); }); }},
    {"setLimiter", +[](bool on) { Command([on](AudioPlayer& p) { p.setLimiter(on); }); }},
    {"setConversionBitrate", +[](int32_t kbps) { EngineSettings()->conversionBitrate = kbps; }},
    {"setConversionMixdownToStereo", +[](bool enabled) { EngineSettings()->conversionMixdownToStereo = enabled; }},
    {"setMixdownToStereo", +[](bool enabled) { EngineSettings()->mixdownToStereo = enabled; }},
    {"setPrecacheNetworkSpeed", +[](int32_t mbits) { Player()->setPrecacheNetworkSpeed(mbits); }},
    {"setPreferDownloadedMedia", +[](int32_t mode) { EngineSettings()->preferDownloadedMedia = mode; }},
    {"setHighQualityVisualizers", +[](bool enabled) { EngineSettings()->highQualityVisualizers = enabled; }},
    {"onNetworkChanged", +[](int32_t type) { Command([type](AudioPlayer& p) { p.onNetworkSwitch(type); }); }},
    {"setSourceMatchingMode", +[](int32_t mode) { EngineSettings()->sourceMatchingMode = mode; }},
};

// The single native body behind every table method: the External data attached by Install
// identifies the row, so no per-method function is needed.
NAN_METHOD(Call)
{
    const auto* setter = static_cast<const Setter*>(info.Data().As<v8::External>()->Value());
    // Only the first argument is read; when the script passes none, V8 yields undefined here, and
    // rows without a parameter ignore it.
    const v8::Local<v8::Value> value = info[0];
    // if constexpr compiles only the branch matching the held pointer type, so each branch calls
    // apply with exactly the argument type that alternative accepts.
    std::visit(
        [&](auto apply) {
            using Function = decltype(apply);
            if constexpr (std::is_same_v<Function, void (*)()>) {
                apply();
            } else if constexpr (std::is_same_v<Function, void (*)(int32_t)>) {
                apply(NodeArguments::ToInt(value));
            } else if constexpr (std::is_same_v<Function, void (*)(double)>) {
                const double number = NodeArguments::ToDouble(value);
                // The engine call is skipped when NodeChecks::Finite rejects the number; int, bool
                // and string arguments get no such check here.
                if (NodeChecks::Finite(number, setter->name))
                    apply(number);
            } else if constexpr (std::is_same_v<Function, void (*)(bool)>) {
                apply(NodeArguments::ToBool(value));
            } else {
                apply(NodeArguments::ToString(value));
            }
        },
        setter->apply);
}

} // namespace

// Linear search with strcmp; the first matching row is installed, and false leaves names the table
// lacks to the caller.
bool NodeSetters::Install(v8::Local<v8::FunctionTemplate> tpl, const char* name)
{
    for (const Setter& setter : kSetters) {
        if (std::strcmp(setter.name, name) != 0)
            continue;
        // The table is never freed, so the method may keep a plain pointer to its row.
        Nan::SetPrototypeMethod(tpl, name, Call, Nan::New<v8::External>(const_cast<Setter*>(&setter)));
        return true;
    }
    return false;
}
