#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QStringList>

#include "MqttClient.h"

class RoonZone;

// The broker connection of the display: subscribes to the appliance's topic
// trees, routes every message by its topic levels, and publishes commands.
class Mqtt : public QObject {
    Q_OBJECT
public:
    // Null once the instance has been deleted at quit.
    static Mqtt* instance();
    ~Mqtt() override;

    bool isConnected() const { return m_connected; }
    // Routes one message by its topic into the models; needs the singletons but no
    // broker, window or running event loop.
    void processMessageApi(const QByteArray& payload, const QString& topic);

    static constexpr int ReconnectIntervalMs = 5000;

signals:
    void connected();

public slots:
    void publish(const QString& topic, const QByteArray& payload, bool retain, quint8 qos = 0, bool cache = false);

private slots:
    void connectionTimeout();
    void connectedToBroker();
    void brokerDisconnected();
    void error(MqttClient::ClientError e);
    void messageReceived(const QByteArray& payload, const QString& topic);

private:
    Mqtt();
    void subscribe(const QString& topic);
    void processCommand(const QByteArray& payload);
    void processZones(const QStringList& levels, const QByteArray& payload);
    bool updateNorvaleState(const QStringList& levels, const QByteArray& payload);
    bool updateSettings(const QStringList& levels, const QByteArray& payload);
    bool updateRoon(const QStringList& levels, const QByteArray& payload);
    bool updateZone(RoonZone* zone, const QStringList& levels, const QByteArray& payload);
    bool updateSpotify(const QStringList& levels, const QByteArray& payload);
    static bool UpdateProperty(QObject* target, const QString& name, const QByteArray& payload, const char* prefix,
        bool infoLevel);

    MqttClient* m_client;
    QMap<QString, QByteArray> m_publishCache;
    bool m_connected = false;
};
