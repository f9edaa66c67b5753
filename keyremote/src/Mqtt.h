#pragma once

#include "MqttClient.h"

#include <QJsonArray>
#include <QObject>

class RemoteCommand;

// keyremote's broker connection: learns the zones and which one to control from the
// appliance's topics and publishes one remote-control command per send call.
class Mqtt : public QObject {
    Q_OBJECT

public:
    // The first call creates the client and starts connecting.
    static Mqtt* instance();

    // The zone name of the controlled-zone setting: Base64, read leniently, UTF-8 up to a NUL.
    static QString ZoneNameFromBase64(const QByteArray& payload);

public slots:
    void sendCommandPlayPause();
    void sendCommandStop();
    void sendCommandNext();
    void sendCommandPrevious();
    void sendVolumeDown();
    void sendVolumeUp();
    void sendVolumeMute();
    void sendCommandPower();

private slots:
    void connectionTimeout();
    void connectedToBroker();
    void brokerDisconnected();
    void error(MqttClient::ClientError error);
    void messageReceived(const QByteArray& payload, const QString& topic);

private:
    Mqtt();

    void subscribe(const QString& topic);
    void publish(const QString& topic, const QByteArray& payload, quint8 qos, bool retain);
    QString findZoneByName(const QString& name) const;
    void processMessage(const QByteArray& payload, const QString& topic);
    void sendCommand(const char* logText, const RemoteCommand& command);
    static RemoteCommand VolumeCommand(int step);

    MqttClient* m_client;
    QJsonArray m_availableZones;
    QString m_controlledZone;
    bool m_followDisplay = false;
    QString m_displayZone;
};
