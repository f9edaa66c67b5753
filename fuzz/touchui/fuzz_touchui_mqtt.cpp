// MQTT messages to the display, dispatched by topic into its models without a broker, window or
// running event loop: the topic and the payload are both outside input.
#include "Mqtt.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

const char* const kTopics[] = {
    "Norvale/State/v1/",
    "Norvale/Settings/v2/",
    "Norvale/Controller/remote_control/v4/connected",
    "Norvale/Controller/remote_control/v4/Control/command",
    "Norvale/Controller/remote_control/v4/roon/Zones/available",
    "Norvale/Controller/remote_control/v4/roon/Zones/",
    "Norvale/Controller/remote_control/v4/roon/Roon/",
    "Norvale/Controller/remote_control/v4/spotify/",
};

void Quiet(QtMsgType, const QMessageLogContext&, const QString&)
{
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QTemporaryDir dataDir;
    static QTemporaryDir backlightDir;
    if (!dataDir.isValid() || !backlightDir.isValid() || !QDir(backlightDir.path()).mkpath(QStringLiteral("panel")))
        std::abort();
    // No broker listens on port 9; the client's reconnect timer never runs without an event loop.
    qputenv("NORVALE_MQTT_PORT", "9");
    qputenv("NORVALE_TOUCHUI_DATA_DIR", dataDir.path().toUtf8());
    qputenv("NORVALE_TOUCHUI_BACKLIGHT_DIR", backlightDir.path().toUtf8());
    qInstallMessageHandler(Quiet);
    new QCoreApplication(*argc, *argv);
    Mqtt::instance();
    return 0;
}

// Input: a byte choosing the topic's stem, the rest of the topic up to the first newline, then
// the payload.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
    const int newline = rest.indexOf('\n');
    const QByteArray topicTail = newline >= 0 ? rest.left(newline) : rest;
    const QByteArray payload = newline >= 0 ? rest.mid(newline + 1) : QByteArray();
    const int stems = sizeof(kTopics) / sizeof(kTopics[0]);
    const QString topic = QString::fromLatin1(kTopics[data[0] % stems]) + QString::fromUtf8(topicTail);
    Mqtt::instance()->processMessageApi(payload, topic);
    QCoreApplication::processEvents();
    return 0;
}
