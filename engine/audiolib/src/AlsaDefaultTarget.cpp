#include "AlsaDefaultTarget.h"

#include <alsa/asoundlib.h>

#include <algorithm>

namespace audiolib {

namespace {

constexpr int kMaxSteps = 4;

std::string StringOf(snd_config_t* node)
{
    const char* text = nullptr;
    if (snd_config_get_type(node) == SND_CONFIG_TYPE_STRING && snd_config_get_string(node, &text) == 0 && text)
        return text;
    return "";
}

// The PCM a definition hands its audio to: the alias itself, slave.pcm, slave (as a name)
// or, for asymmetric PCMs, playback.pcm.
std::string NextPcm(snd_config_t* definition)
{
    std::string alias = StringOf(definition);
    if (!alias.empty())
        return alias;
    if (snd_config_get_type(definition) != SND_CONFIG_TYPE_COMPOUND)
        return "";
    snd_config_t* node = nullptr;
    for (const char* key : {"slave.pcm", "slave", "playback.pcm", "playback"})
        if (snd_config_search(definition, key, &node) == 0 && !StringOf(node).empty())
            return StringOf(node);
    return "";
}

bool HasHint(const std::string& pcm)
{
    snd_config_t* definition = nullptr;
    snd_config_t* hint = nullptr;
    return snd_config_search(snd_config, ("pcm." + pcm).c_str(), &definition) == 0
        && snd_config_search(definition, "hint", &hint) == 0;
}

// The card id of the configured default card ("defaults.pcm.card": an index or an id).
std::string DefaultCardId()
{
    snd_config_t* node = nullptr;
    if (snd_config_search(snd_config, "defaults.pcm.card", &node) < 0)
        return "";
    long index = -1;
    std::string text = StringOf(node);
    if (!text.empty()) {
        index = snd_card_get_index(text.c_str());
        if (index < 0)
            return text;
    } else if (snd_config_get_integer(node, &index) < 0) {
        return "";
    }
    snd_ctl_t* ctl = nullptr;
    std::string id;
    if (snd_ctl_open(&ctl, ("hw:" + std::to_string(index)).c_str(), 0) == 0) {
        snd_ctl_card_info_t* info;
        snd_ctl_card_info_alloca(&info);
        if (snd_ctl_card_info(ctl, info) == 0)
            id = snd_ctl_card_info_get_id(info);
        snd_ctl_close(ctl);
    }
    return id;
}

std::string SystemDefault(const std::vector<std::string>& listed)
{
    const std::string prefix = "sysdefault:CARD=";
    std::vector<std::string> cards;
    for (auto& name : listed)
        if (name.compare(0, prefix.size(), prefix) == 0)
            cards.push_back(name);
    std::string id = DefaultCardId();
    for (auto& name : cards)
        if (!id.empty() && name == prefix + id)
            return name;
    return cards.size() == 1 ? cards.front() : "";
}

} // namespace

std::string AlsaDefaultTarget::Find(const std::vector<std::string>& listed)
{
    if (snd_config_update() < 0 || !snd_config)
        return "";
    // The first listed PCM along the chain that describes itself (a hint): a plain plug in the middle
    // is listed too, but plays into the next one. Without any hint, the first listed one.
    std::string firstListed;
    std::string name = "default";
    for (int step = 0; step < kMaxSteps; ++step) {
        snd_config_t* definition = nullptr;
        if (snd_config_search(snd_config, ("pcm." + name).c_str(), &definition) < 0)
            break;
        std::string next = NextPcm(definition);
        if (next.empty())
            break;
        // The stock configuration points "default" at the card's own default PCM.
        if (next.compare(0, 6, "cards.") == 0) {
            std::string card = SystemDefault(listed);
            return card.empty() ? firstListed : card;
        }
        name = next.substr(0, next.find(':')); // a PCM with arguments is listed by its plain name
        std::string candidate = std::find(listed.begin(), listed.end(), next) != listed.end() ? next
            : std::find(listed.begin(), listed.end(), name) != listed.end()                   ? name
                                                                                              : "";
        if (candidate.empty())
            continue;
        if (HasHint(name))
            return candidate;
        if (firstListed.empty())
            firstListed = candidate;
    }
    return firstListed;
}

} // namespace audiolib
