// The controlled-zone setting as it arrives over MQTT: Base64 text to a zone name.
#include "Mqtt.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray payload(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QString name = Mqtt::ZoneNameFromBase64(payload);
    if (name.contains(QChar(0)))
        __builtin_trap();
    return 0;
}
