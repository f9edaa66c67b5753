/*
 * Connects to the local MQTT broker, subscribes to a fixed set of Norvale topics whenever it
 * connects, and routes each incoming message by its topic levels to the matching singleton:
 * NorvaleState, Settings, Player, RoonZones and their zones, Roon or Spotify. Most values are
 * written through Qt's property system under a name taken from the topic, so that topic level must
 * match a declared property. Player::update runs after every message. Outgoing messages go through
 * publish, which can skip a payload identical to the last one sent on the same topic.
 */
#include "Mqtt.h"

#include "NavigationController.h"
#include "NorvaleState.h"
#include "Player.h"
#include "Roon.h"
#include "RoonZone.h"
#include "RoonZones.h"
#include "Settings.h"
#include "Spotify.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaProperty>
#include <QThread>
#include <QVariant>

namespace {
Mqtt* s_instance = nullptr;
// Once set by the destructor, instance() returns null instead of building a second client.
bool s_deleted = false;

// Subscribed at QoS 0 by connectedToBroker each time the client reports a connection, reconnects
// included.
const char* const SubscribedTopics[] = {
    "Norvale/Settings/v2/#",
    "Norvale/State/v1/#",
    "Norvale/Controller/remote_control/v4/roon/Roon/#",
    "Norvale/Controller/remote_control/v4/roon/Zones/#",
    "Norvale/Controller/remote_control/v4/connected",
    "Norvale/Controller/remote_control/v4/Control/command",
    "Norvale/Controller/remote_control/v4/spotify/#",
};

// Returns a null string for a missing level, so a short topic compares unequal to every name
// instead of indexing out of range.
QString Level(const QStringList& levels, int i)
{
    return i < levels.size() ? levels.at(i) : QString();
}

// Converts the raw bytes to a bool: empty, "0" or "false" gives false, anything else gives true.
bool ReadBool(const QByteArray& payload)
{
    return QVariant(payload).toBool();
}
} // namespace

Mqtt* Mqtt::instance()
{
    if (!s_instance && !s_deleted)
        s_instance = new Mqtt();
    return s_instance;
}

Mqtt::Mqtt()
    : m_client(new MqttClient(this))
{
    qDebug().nospace() << "Mqtt::constructor in thread " << QThread::currentThreadId();
    m_client->setAutoKeepAlive(true);
    m_client->setHostname(QStringLiteral("127.0.0.1"));
    // The broker host is fixed to localhost; only the port comes from the environment.
    m_client->setPort(MqttClient::BrokerPortFromEnvironment());
    // A refused or lost connection is tried again for as long as it lasts, so
    // the display recovers by itself after a broker restart.
    m_client->setReconnectInterval(ReconnectIntervalMs);
    connect(m_client, &MqttClient::connected, this, &Mqtt::connectedToBroker);
    connect(m_client, &MqttClient::disconnected, this, &Mqtt::brokerDisconnected);
    connect(m_client, &MqttClient::errorChanged, this, &Mqtt::error);
    connect(m_client, &MqttClient::messageReceived, this, &Mqtt::messageReceived);

    qDebug().nospace() << "Mqtt::constructor: connecting...";
    m_client->connectToHost();
}

Mqtt::~Mqtt()
{
    qDebug().nospace() << "Mqtt::destructor";
    m_client->disconnectFromHost();
    // Clearing the pointer and setting the flag makes every later instance() call return null.
    s_instance = nullptr;
    s_deleted = true;
}

void Mqtt::connectionTimeout()
{
    qWarning().nospace() << "Mqtt::connectionTimeout()";
}

void Mqtt::subscribe(const QString& topic)
{
    qInfo().nospace() << "Mqtt::subscribe() to " << topic;
    m_client->subscribe(topic, 0);
}

void Mqtt::connectedToBroker()
{
    qInfo().nospace() << "Mqtt::connectedToBroker()";
    for (const char* topic : SubscribedTopics)
        subscribe(QString::fromLatin1(topic));
    // Marked connected only after all subscribe calls have been issued, then connected is emitted.
    m_connected = true;
    emit connected();
}

void Mqtt::brokerDisconnected()
{
    qWarning().nospace() << "Mqtt::brokerDisconnected()";
    m_connected = false;
}

void Mqtt::error(MqttClient::ClientError e)
{
    qCritical().nospace() << "Mqtt::error() " << e;
    // Only a real error marks the player disconnected; NoError, reported when an error clears, is
    // only logged.
    if (e != MqttClient::NoError) {
        Player::instance()->connectionStateChanged(false);
    }
}

void Mqtt::messageReceived(const QByteArray& payload, const QString& topic)
{
    processMessageApi(payload, topic);
    // Runs for every message, including ones on unknown topics.
    Player::instance()->update();
}

void Mqtt::publish(const QString& topic, const QByteArray& payload, bool retain, quint8 qos, bool cache)
{
    // With cache on, a payload equal to the last one stored for the topic is not sent. An empty
    // payload never counts as a match, so it is always sent.
    if (cache) {
        const QByteArray cached = m_publishCache.value(topic);
        if (!cached.isEmpty() && cached == payload) {
            qDebug().nospace() << "Mqtt::publish() cached value, bail out";
            return;
        }
        m_publishCache.insert(topic, payload);
    }
    // The client takes qos before retain, the reverse of this method's parameter order.
    m_client->publish(topic, payload, qos, retain);
}

void Mqtt::processMessageApi(const QByteArray& payload, const QString& topic)
{
    qDebug().nospace() << "Mqtt::processMessageApi() receiving msg " << topic;
    // Example: "Norvale/Controller/remote_control/v4/roon/Zones/abc/nowPlaying/song" splits into
    // levels 0 to 8, where level 4 is "roon", level 5 is "Zones" and level 6 is "abc".
    const QStringList levels = topic.split(QLatin1Char('/'));

    // The order of the checks matters. Level 1 picks out the State and Settings trees, then levels
    // 4 and 5 tell the Controller topics apart.
    if (Level(levels, 1) == QLatin1String("State")) {
        updateNorvaleState(levels, payload);
    } else if (Level(levels, 1) == QLatin1String("Settings")) {
        updateSettings(levels, payload);
    } else if (Level(levels, 4) == QLatin1String("connected")) {
        Player::instance()->setRemoteConnected(ReadBool(payload));
    } else if (Level(levels, 4) == QLatin1String("Control")) {
        processCommand(payload);
    } else if (Level(levels, 5) == QLatin1String("Zones")) {
        processZones(levels, payload);
    } else if (Level(levels, 5) == QLatin1String("Roon")) {
        updateRoon(levels, payload);
    } else if (Level(levels, 4) == QLatin1String("spotify")) {
        updateSpotify(levels, payload);
    } else {
        qWarning().nospace() << "Mqtt::processMessageApi() unknown topic: " << topic;
    }
}

void Mqtt::processCommand(const QByteArray& payload)
{
    qInfo().nospace() << "Mqtt::processMessageApi() received remote control command: " << payload;
    // Invalid JSON or a non-object payload yields an empty object, which then fails the contains
    // check below.
    const QJsonObject object = QJsonDocument::fromJson(payload).object();
    const QString command = object.value(QStringLiteral("command")).toString();
    if (!object.contains(QStringLiteral("command"))) {
        qWarning().nospace() << "Mqtt::processMessageApi() ignore unsupported command: " << command;
        return;
    }
    // The display hears its own and the key remote's commands here too; only
    // the standby toggle is meant for it.
    if (command == QLatin1String("toggle_standby")) {
        qInfo().nospace() << "Mqtt::processMessageApi() received 'toggle_standby' command";
        NavigationController::instance()->cycleDisplayOutput();
    }
}

void Mqtt::processZones(const QStringList& levels, const QByteArray& payload)
{
    // "Zones/available" carries the list of zones, not data for one zone.
    if (Level(levels, 6) == QLatin1String("available")) {
        qDebug().nospace() << "Mqtt::processMessageApi() received 'available' message " << payload;
        RoonZones::instance()->updateAvailableZones(payload);
        return;
    }
    qDebug().nospace() << "Mqtt::processMessageApi() receiving Roon zones update ("
                       << levels.join(QStringLiteral(", ")).toUtf8().constData() << ")";
    // Level 6 is the zone id. A zone object is created the first time an id appears.
    const QString id = Level(levels, 6);
    RoonZones* zones = RoonZones::instance();
    RoonZone* zone = nullptr;
    if (zones->hasZone(id)) {
        zone = zones->zone(id);
        if (!zone) {
            qWarning().nospace() << "Mqtt::processMessageApi() received Roon zone data, but no zone object found!";
            return;
        }
    } else {
        zone = new RoonZone(id);
        if (zones->add(zone)) {
            qDebug().nospace() << "Mqtt::processMessageApi() adding Roon zone completed!";
        } else {
            // Nothing else refers to a zone that add refused, so it is deleted here.
            delete zone;
            qWarning().nospace() << "Mqtt::processMessageApi() something went wrong while inserting Roon zone";
            return;
        }
    }
    updateZone(zone, levels, payload);
}

// Sets the property named by the topic from the payload. The payload becomes a QString, or stays
// raw bytes when the property is a QByteArray, and is then converted to the property's current
// type. For example, payload "42" for a uint property becomes 42. An unknown name or an impossible
// conversion leaves the target untouched and returns false.
bool Mqtt::UpdateProperty(QObject* target, const QString& name, const QByteArray& payload, const char* prefix,
    bool infoLevel)
{
    const QByteArray propertyName = name.toUtf8();
    if (target->metaObject()->indexOfProperty(propertyName.constData()) < 0) {
        qWarning().nospace() << prefix << "unknown property: " << name;
        return false;
    }
    // The target type is read from the property's current value, not from its declared metadata.
    const int type = target->property(propertyName.constData()).userType();
    QVariant value(QString::fromUtf8(payload));
    if (type == QMetaType::QByteArray)
        value = payload;
    if (!value.canConvert(type)) {
        qWarning().nospace() << prefix << "can't set type for property: " << name;
        return false;
    }
    value.convert(type);
    if (infoLevel)
        qInfo().nospace() << prefix << "setting property " << name << " to value: " << value;
    else
        qDebug().nospace() << prefix << "setting property " << name << " to value: " << value;
    target->setProperty(propertyName.constData(), value);
    return true;
}

bool Mqtt::updateRoon(const QStringList& levels, const QByteArray& payload)
{
    const QString name = Level(levels, 6);
    if (!UpdateProperty(Roon::instance(), name, payload, "Mqtt::updateRoon() ", true))
        return false;
    // After the generic write, coreDetected is also passed to setCoreDetected as a bool.
    if (name == QLatin1String("coreDetected"))
        Roon::instance()->setCoreDetected(ReadBool(payload));
    return true;
}

bool Mqtt::updateZone(RoonZone* zone, const QStringList& levels, const QByteArray& payload)
{
    QString name = Level(levels, 7);
    // Example: ".../Zones/abc/nowPlaying/song" gives "nowPlaying_song". Any other level 7 is used
    // as the property name on its own.
    if (name == QLatin1String("settings") || name == QLatin1String("nowPlaying") || name == QLatin1String("volume"))
        name += QLatin1Char('_') + Level(levels, 8);
    // Outputs bypass the property system and go to setOutputs as raw bytes.
    if (name == QLatin1String("outputs")) {
        zone->setOutputs(payload);
        return true;
    }
    return UpdateProperty(zone, name, payload, "Mqtt::updateZone() ", false);
}

bool Mqtt::updateSpotify(const QStringList& levels, const QByteArray& payload)
{
    QString name = Level(levels, 5);
    // Example: ".../v4/spotify/nowPlaying/song" maps to nowPlaying_song, while
    // ".../v4/spotify/state" maps to state.
    if (name == QLatin1String("nowPlaying"))
        name = QStringLiteral("nowPlaying_") + Level(levels, 6);
    qInfo().nospace() << "Mqtt::updateSpotify() " << Level(levels, 5);
    qDebug().nospace() << "Mqtt::updateSpotify() " << payload;
    return UpdateProperty(Spotify::instance(), name, payload, "Mqtt::updateSpotify() ", false);
}

bool Mqtt::updateSettings(const QStringList& levels, const QByteArray& payload)
{
    // Level 3 is the setting key, as in "Norvale/Settings/v2/touchscreen_clock24".
    const QString key = Level(levels, 3);
    qDebug().nospace() << "Mqtt::updateSettings() " << key;
    Settings* settings = Settings::instance();
    const bool flag = ReadBool(payload);
    const QString text = QString::fromUtf8(payload);
    // Unknown keys fall through without effect, and true is returned either way.
    if (key == QLatin1String("touchscreen_blankscreen"))
        settings->setBlankScreen(flag);
    else if (key == QLatin1String("touchscreen_scrolling"))
        settings->setScrolling(flag);
    else if (key == QLatin1String("touchscreen_clock24"))
        settings->setTimeFormat(flag);
    else if (key == QLatin1String("touchscreen_clockcolor"))
        settings->setLcdClockColor(text);
    else if (key == QLatin1String("touchscreen_custom_clockcolor"))
        settings->setLcdCustomClockColor(text);
    else if (key == QLatin1String("touchscreen_screensaver_time"))
        settings->setScreenSaverTime(QVariant(text).toUInt());
    else if (key == QLatin1String("touchscreen_hide_power_button"))
        settings->setHidePowerButton(flag);
    else if (key == QLatin1String("touchscreen_hide_option_buttons"))
        settings->setHideOptionsButtons(flag);
    else if (key == QLatin1String("touchscreen_show_blur_image"))
        settings->setShowBlurBackground(flag);
    return true;
}

bool Mqtt::updateNorvaleState(const QStringList& levels, const QByteArray& payload)
{
    // Level 3 of "Norvale/State/v1/<name>" names the NorvaleState property.
    const QString name = Level(levels, 3);
    qInfo().nospace() << "Mqtt::updateNorvaleState() " << name;
    NorvaleState* state = NorvaleState::instance();
    const QByteArray propertyName = name.toUtf8();
    if (state->metaObject()->indexOfProperty(propertyName.constData()) < 0) {
        qWarning().nospace() << "Mqtt::updateNorvaleState() unknown property: " << name;
        return false;
    }
    // Every State property is written as a bool, whatever its declared type.
    const bool value = ReadBool(payload);
    qDebug().nospace() << "Mqtt::updateNorvaleState() setting property " << name
                       << " to value: " << (value ? "true" : "false");
    state->setProperty(propertyName.constData(), value);
    return true;
}
