/*
 * Keeps the numbered list of output devices: entry 0 is no sound, entry 1 the ALSA "default" PCM,
 * and later entries are output PCMs found through ALSA name hints or added by name. Entries are
 * only appended, so an index stays tied to its device. Each entry creates its OutputDevice on
 * first request, and the list remembers which index is current.
 */
#include "DeviceList.h"

#include "AlsaDefaultTarget.h"
#include "OutputDevice.h"

#include <alsa/asoundlib.h>

namespace audiolib {

namespace {

// ALSA's standard PCM names for digital outputs say what they are.
DWORD TypeOf(const std::string& alsaName)
{
    // rfind from position 0 works as a prefix test.
    if (alsaName.rfind("hdmi:", 0) == 0)
        return BASS_DEVICE_TYPE_HDMI;
    if (alsaName.rfind("iec958:", 0) == 0)
        return BASS_DEVICE_TYPE_SPDIF;
    return 0;
}

} // namespace

DeviceList& DeviceList::Shared()
{
    static DeviceList* list = new DeviceList();
    return *list;
}

DeviceList::DeviceList()
{
    m_entries.push_back(Entry {"No sound", "", BASS_DEVICE_ENABLED, nullptr});
    // Always present, whatever the hints say.
    m_entries.push_back(Entry {"Default", "default", BASS_DEVICE_ENABLED | BASS_DEVICE_DEFAULT, nullptr});
}

void DeviceList::refresh()
{
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0)
        return;
    for (void** hint = hints; *hint; ++hint) {
        char* name = snd_device_name_get_hint(*hint, "NAME");
        char* desc = snd_device_name_get_hint(*hint, "DESC");
        char* ioid = snd_device_name_get_hint(*hint, "IOID");
        // A hint with no IOID serves both directions and counts as an output; "default" is skipped
        // because entry 1 stands for it.
        bool output = !ioid || std::string(ioid) == "Output";
        if (name && output && std::string(name) != "default") {
            bool known = false;
            // PCMs already listed are not added again, so existing indexes stay put.
            for (auto& e : m_entries)
                known = known || e.driver == name;
            if (!known) {
                std::string description = desc ? desc : name;
                auto newline = description.find('\n');
                // Only the first newline in a description becomes a space.
                if (newline != std::string::npos)
                    description[newline] = ' ';
                m_entries.push_back(Entry {description, name, BASS_DEVICE_ENABLED | TypeOf(name), nullptr});
            }
        }
        ::free(name);
        ::free(desc);
        ::free(ioid);
    }
    snd_device_name_free_hint(hints);
    markDefault();
}

void DeviceList::markDefault()
{
    std::vector<std::string> names;
    // Entries 0 and 1 are left alone; of the rest, only the one AlsaDefaultTarget picks gets the
    // DEFAULT flag and all others lose it.
    for (size_t i = 2; i < m_entries.size(); ++i)
        names.push_back(m_entries[i].driver);
    std::string target = AlsaDefaultTarget::Find(names);
    for (size_t i = 2; i < m_entries.size(); ++i) {
        Entry& e = m_entries[i];
        e.flags =
            (e.flags & ~DWORD(BASS_DEVICE_DEFAULT)) | (!target.empty() && e.driver == target ? BASS_DEVICE_DEFAULT : 0);
    }
}

bool DeviceList::info(DWORD index, BASS_DEVICEINFO* info)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A walk over the list starts low, and one that starts past the known entries (the default
    // device's search begins at 2) must not end before the PCMs are known: see new PCMs then.
    if (index <= 1 || index >= m_entries.size())
        refresh();
    if (index >= m_entries.size())
        return false;
    Entry& e = m_entries[index];
    info->name = e.name.c_str();
    info->driver = e.driver.c_str();
    // INIT comes from the live device object, not from the stored flags.
    info->flags = e.flags | ((e.device && e.device->initialized()) ? BASS_DEVICE_INIT : 0);
    return true;
}

DWORD DeviceList::add(const std::string& alsaName, const std::string& description)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The search starts at 1, so "default" maps to entry 1 and an empty name never matches entry
    // 0.
    for (size_t i = 1; i < m_entries.size(); ++i)
        if (m_entries[i].driver == alsaName)
            return DWORD(i);
    m_entries.push_back(Entry {description.empty() ? alsaName : description, alsaName, BASS_DEVICE_ENABLED, nullptr});
    return DWORD(m_entries.size() - 1);
}

std::shared_ptr<OutputDevice> DeviceList::device(DWORD index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (index >= m_entries.size())
        return nullptr;
    Entry& e = m_entries[index];
    // The device object is made on first request and kept, so later calls share it.
    if (!e.device)
        e.device = std::make_shared<OutputDevice>(index, e.driver);
    return e.device;
}

std::shared_ptr<OutputDevice> DeviceList::current()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_current < 0 || size_t(m_current) >= m_entries.size())
        return nullptr;
    auto& device = m_entries[size_t(m_current)].device;
    // A device that is not initialized does not count as current.
    return device && device->initialized() ? device : nullptr;
}

void DeviceList::setCurrent(DWORD index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_current = long(index);
}

bool DeviceList::hasCurrent()
{
    return current() != nullptr;
}

DWORD DeviceList::currentIndex()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return DWORD(m_current);
}

} // namespace audiolib
