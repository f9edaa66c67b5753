#pragma once

#include "audiolib/audiolib.h"

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace audiolib {

class OutputDevice;

// Device 0: no sound; 1: ALSA's "default"; then the PCMs alsa-lib's name hints list,
// then PCMs added by name. Indexes stay fixed for the run. The device that "default"
// plays to is flagged default too.
class DeviceList {
public:
    static DeviceList& Shared();

    bool info(DWORD index, BASS_DEVICEINFO* info);
    DWORD add(const std::string& alsaName, const std::string& description);
    std::shared_ptr<OutputDevice> device(DWORD index); // nullptr when there is no such device
    std::shared_ptr<OutputDevice> current(); // the initialised device calls act on
    void setCurrent(DWORD index);
    bool hasCurrent();
    DWORD currentIndex();

private:
    DeviceList();
    void refresh();
    // Flags the device that "default" plays to, where that can be told.
    void markDefault();

    struct Entry {
        std::string name;
        std::string driver;
        DWORD flags;
        std::shared_ptr<OutputDevice> device;
    };
    std::mutex m_mutex;
    std::deque<Entry> m_entries;
    long m_current = -1;
};

} // namespace audiolib
