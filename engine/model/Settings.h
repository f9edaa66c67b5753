#pragma once

#include "model/NetworkType.h"
#include "model/PlayerInfo.h"
#include "util/RankedMutex.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

// The script's playback preferences, shared by every part of the engine. Scalars are atomics that
// any thread reads and writes; the equalizer lists and the device uuid sit behind the settings mutex.
class Settings {
public:
    Settings();

    std::atomic<bool> dynamicBoost {false};
    std::atomic<bool> silenceCompression {false};
    std::atomic<int> transcodeBitrateThresholdWiFi {160};
    std::atomic<int> transcodeBitrateThresholdCellular {128};
    std::atomic<int> cachingLimitWiFi {15};
    std::atomic<int> cachingLimitCellular {5};
    std::atomic<int> precacheNetworkSpeed {0};
    std::atomic<float> preamp {4.0f};
    std::atomic<float> equalizerPreampGain {0.0f};
    std::atomic<bool> limiter {true};
    std::atomic<int> conversionBitrate {128};
    std::atomic<bool> conversionMixdownToStereo {true};
    // No initial value is prescribed; false keeps the channel count the device or source asks for.
    std::atomic<bool> mixdownToStereo {false};
    std::atomic<float> rate {1.0f};
    std::atomic<bool> highQualityVisualizers {false};
    std::atomic<int> preferDownloadedMedia {0};
    std::atomic<int> networkType {NetworkTypeNone};
    std::atomic<int> sourceMatchingMode {0};

    const std::shared_ptr<PlayerInfo>& playerInfo() const { return m_playerInfo; }

    // kbps, 0 meaning no limit; `local`: the stream's first connection is local and the network not cellular.
    int getTranscodeBitrateThreshold(bool local) const;
    int getCacheAheadCount() const;

    // False (nothing stored) when the lists differ in length.
    bool setEqualizerValues(const std::vector<int>& frequencies, const std::vector<float>& gains);
    // True when any gain is non-zero.
    bool getEqualizerValues(std::vector<int>& frequencies, std::vector<float>& gains) const;
    bool isEqualizerActive() const;

    void setAudioDevice(const std::string& uuid);
    void getAudioDevice(std::string& uuid) const;

private:
    const std::shared_ptr<PlayerInfo> m_playerInfo;
    mutable RankedMutex m_mutex {LockRank::Settings, "settings"};
    std::vector<int> m_equalizerFrequencies;
    std::vector<float> m_equalizerGains;
    std::string m_audioDevice;
};
