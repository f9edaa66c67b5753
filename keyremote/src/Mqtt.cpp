// Keeps keyremote's view of the appliance's zone settings, fed by broker messages, and turns each
// send call into one published command for the chosen zone. The constructor starts connecting, and
// each connection subscribes to four topics. processMessage stores their messages as the zone
// list, the controlled zone, the follow flag and the display zone. sendCommand takes the display
// zone when following is on and the controlled zone otherwise, looks up that zone's ID by name in
// the zone list, and publishes nothing when no zone matches.
#define LOG_UNIT "mqtt"
#include "Mqtt.h"

#include "Log.h"
#include "RemoteCommand.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

namespace {

// These are the four topics subscribed to on each connection, and processMessage compares incoming
// topics with them exactly.
const QString AvailableZonesTopic = QStringLiteral("Norvale/Controller/remote_control/v4/roon/Zones/available");
const QString ControlZoneTopic = QStringLiteral("Norvale/Settings/v2/remote_control_zone");
const QString FollowDisplayTopic = QStringLiteral("Norvale/Settings/v2/remote_follow_display");
const QString DisplayZoneTopic = QStringLiteral("Norvale/touch_ui/v3/Display/zone");

// A lost broker (a restart, say) would otherwise lose every later key press.
constexpr int ReconnectIntervalMs = 5000;

// Decodes as UTF-8 only the text before the first NUL, and takes bytes with no NUL whole, so
// "ab\0cd" gives "ab".
QString Utf8UpToNul(const QByteArray& bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}

} // namespace

Mqtt* Mqtt::instance()
{
    // Created on the first call, once, by the rules for function-local statics, and never deleted
    // here.
    static Mqtt* const s_instance = new Mqtt;
    return s_instance;
}

Mqtt::Mqtt()
    : m_client(new MqttClient(this))
{
    KR_DEBUG << "Mqtt::constructor in thread " << QThread::currentThreadId();
    m_client->setAutoKeepAlive(true);
    m_client->setHostname(QHostAddress(QHostAddress::LocalHost).toString());
    m_client->setPort(MqttClient::BrokerPortFromEnvironment());
    m_client->setReconnectInterval(ReconnectIntervalMs);
    connect(m_client, &MqttClient::connected, this, &Mqtt::connectedToBroker);
    connect(m_client, &MqttClient::disconnected, this, &Mqtt::brokerDisconnected);
    connect(m_client, &MqttClient::errorChanged, this, &Mqtt::error);
    connect(m_client, &MqttClient::messageReceived, this, &Mqtt::messageReceived);
    KR_DEBUG << "Mqtt::constructor: connecting...";
    m_client->connectToHost();
}

void Mqtt::connectionTimeout()
{
    KR_WARN << "Mqtt::connectionTimeout()";
}

void Mqtt::connectedToBroker()
{
    KR_INFO << "Mqtt::connectedToBroker()";
    // Subscribes on every connection rather than once, so each reconnect asks for all four topics
    // again.
    for (const QString& topic : {AvailableZonesTopic, ControlZoneTopic, FollowDisplayTopic, DisplayZoneTopic})
        subscribe(topic);
}

void Mqtt::brokerDisconnected()
{
    KR_WARN << "Mqtt::brokerDisconnected()";
}

void Mqtt::error(MqttClient::ClientError error)
{
    KR_WARN << "Mqtt::error()" << error;
}

void Mqtt::messageReceived(const QByteArray& payload, const QString& topic)
{
    processMessage(payload, topic);
}

void Mqtt::subscribe(const QString& topic)
{
    KR_INFO << "Mqtt::subscribe() to" << topic;
    m_client->subscribe(topic, 0);
}

void Mqtt::publish(const QString& topic, const QByteArray& payload, quint8 qos, bool retain)
{
    KR_INFO << "Mqtt::publish()";
    KR_DEBUG << "Mqtt::publish() topic" << topic;
    KR_DEBUG << "Mqtt::publish() payload" << payload;
    m_client->publish(topic, payload, qos, retain);
}

void Mqtt::processMessage(const QByteArray& payload, const QString& topic)
{
    KR_DEBUG << "Mqtt::processMessage() receiving msg " << topic;
    KR_DEBUG << "Mqtt::processMessage() payload " << QString::fromUtf8(payload);

    if (topic == AvailableZonesTopic) {
        // A payload that is not a JSON array yields an empty array, which drops every known zone
        // until a valid list arrives.
        m_availableZones = QJsonDocument::fromJson(payload).array();
        KR_INFO << "Mqtt::processMessage() zones: " << m_availableZones;
    } else if (topic == ControlZoneTopic) {
        m_controlledZone = ZoneNameFromBase64(payload);
        KR_INFO << "Mqtt::processMessage() controlled zone: " << m_controlledZone;
    } else if (topic == FollowDisplayTopic) {
        // The comparison ignores case, so "true" and "True" both turn following on, while any
        // other text, an empty payload included, turns it off.
        m_followDisplay = Utf8UpToNul(payload).toUpper() == QLatin1String("TRUE");
        KR_INFO << "Mqtt::processMessage() follow display: " << m_followDisplay;
    } else if (topic == DisplayZoneTopic) {
        m_displayZone = Utf8UpToNul(payload);
        KR_INFO << "Mqtt::processMessage() display zone: " << m_displayZone;
    } else {
        KR_WARN << "Mqtt::processMessage() unknown topic:" << topic;
    }
}

// A NUL in the decoded bytes ends the name there.
QString Mqtt::ZoneNameFromBase64(const QByteArray& payload)
{
    // Lenient decoding: anything outside the alphabet, line breaks included, is skipped.
    return Utf8UpToNul(QByteArray::fromBase64(payload, QByteArray::Base64Encoding));
}

QString Mqtt::findZoneByName(const QString& name) const
{
    const QJsonValue wanted(name);
    // The first zone whose "name" equals the wanted name wins; elements that are not objects
    // become empty objects and never match.
    for (const QJsonValue& zone : m_availableZones) {
        const QJsonObject object = zone.toObject();
        if (object.value(QLatin1String("name")) == wanted) {
            // Reading the ID through QVariant turns a numeric id into text as well, so 12 gives
            // "12".
            const QString id = object.value(QLatin1String("id")).toVariant().toString();
            KR_INFO << "findZoneByName: found zone " << name << ", identified by ID: " << id;
            return id;
        }
    }
    KR_WARN << "findZoneByName: zone " << name << " not found";
    return QString();
}

void Mqtt::sendCommand(const char* logText, const RemoteCommand& command)
{
    // When the chosen zone is unknown or the zone list is empty, the ID is empty and nothing is
    // published.
    const QString zoneId = findZoneByName(m_followDisplay ? m_displayZone : m_controlledZone);
    if (zoneId.isEmpty())
        return;
    KR_INFO << logText;
    // Members in name order, the order peers expect; the volume steps as integers.
    publish(QString::fromLatin1(RemoteCommand::Topic), command.text(zoneId).toUtf8(), 0, false);
}

RemoteCommand Mqtt::VolumeCommand(int step)
{
    // With step -1 this builds set_volume with how "relative" and value -1.
    return RemoteCommand(QStringLiteral("set_volume"))
        .addText(QStringLiteral("how"), QStringLiteral("relative"))
        .addInteger(QStringLiteral("value"), step);
}

void Mqtt::sendCommandPlayPause()
{
    sendCommand("sendCommandPlayPause()", RemoteCommand(QStringLiteral("playpause")));
}

void Mqtt::sendCommandStop()
{
    sendCommand("sendCommandStop()", RemoteCommand(QStringLiteral("stop")));
}

void Mqtt::sendCommandNext()
{
    sendCommand("sendCommandNext()", RemoteCommand(QStringLiteral("next")));
}

void Mqtt::sendCommandPrevious()
{
    sendCommand("sendCommandPrevious()", RemoteCommand(QStringLiteral("previous")));
}

void Mqtt::sendVolumeDown()
{
    sendCommand("sendCommandVolumeDown()", VolumeCommand(-1));
}

void Mqtt::sendVolumeUp()
{
    sendCommand("sendCommandVolumeUp()", VolumeCommand(1));
}

void Mqtt::sendVolumeMute()
{
    sendCommand("sendVolumeMute()", RemoteCommand(QStringLiteral("mute_volume")));
}

void Mqtt::sendCommandPower()
{
    sendCommand("sendCommandPower()", RemoteCommand(QStringLiteral("toggle_standby")));
}
