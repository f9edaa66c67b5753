/*
 * Derives the network-dependent limits from the atomic fields and guards the equalizer lists and
 * the audio device with the settings mutex. Each getter copies its values out under the lock.
 */
#include "model/Settings.h"

Settings::Settings()
    : m_playerInfo(std::make_shared<PlayerInfo>())
{
}

int Settings::getTranscodeBitrateThreshold(bool local) const
{
    // Local streams are never limited. Any type other than cellular, NetworkTypeNone included,
    // takes the Wi-Fi threshold.
    if (local)
        return 0;
    if (networkType.load() == NetworkTypeCellular)
        return transcodeBitrateThresholdCellular.load();
    return transcodeBitrateThresholdWiFi.load();
}

int Settings::getCacheAheadCount() const
{
    const int type = networkType.load();
    if (type == NetworkTypeWiFi || type == NetworkTypeEthernet)
        return cachingLimitWiFi.load();
    if (type == NetworkTypeCellular)
        return cachingLimitCellular.load();
    // With no network reported yet, two items are cached ahead.
    return 2;
}

bool Settings::setEqualizerValues(const std::vector<int>& frequencies, const std::vector<float>& gains)
{
    // Checked before locking, so mismatched lists change nothing.
    if (frequencies.size() != gains.size())
        return false;
    std::lock_guard<RankedMutex> lock(m_mutex);
    m_equalizerFrequencies = frequencies;
    m_equalizerGains = gains;
    return true;
}

bool Settings::getEqualizerValues(std::vector<int>& frequencies, std::vector<float>& gains) const
{
    std::lock_guard<RankedMutex> lock(m_mutex);
    frequencies = m_equalizerFrequencies;
    gains = m_equalizerGains;
    // Empty lists and all-zero gains report false, though the lists are still copied out.
    for (float gain : gains) {
        if (gain != 0.0f)
            return true;
    }
    return false;
}

bool Settings::isEqualizerActive() const
{
    std::vector<int> frequencies;
    std::vector<float> gains;
    // Copies both lists only to reuse the non-zero test.
    return getEqualizerValues(frequencies, gains);
}

void Settings::setAudioDevice(const std::string& uuid)
{
    std::lock_guard<RankedMutex> lock(m_mutex);
    m_audioDevice = uuid;
}

void Settings::getAudioDevice(std::string& uuid) const
{
    std::lock_guard<RankedMutex> lock(m_mutex);
    uuid = m_audioDevice;
}
