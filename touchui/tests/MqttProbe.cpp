/*
 * Gives the tests their own MQTT client on loopback. Every received message is kept as a topic and
 * payload pair in arrival order until clear() is called. Tests subscribe, publish, and read
 * payloads per topic, usually after clearing the log first.
 */
#include "MqttProbe.h"

#include "TestWait.h"

MqttProbe::MqttProbe(quint16 port, QObject* parent)
    : QObject(parent)
{
    m_client.setHostname(QStringLiteral("127.0.0.1"));
    m_client.setPort(port);
    // A short reconnect interval lets the probe come back soon after the broker restarts.
    m_client.setReconnectInterval(200);
    connect(&m_client, &MqttClient::messageReceived, this, [this](const QByteArray& payload, const QString& topic) {
        m_messages.append({topic, payload});
    });
}

bool MqttProbe::connectAndWait()
{
    m_client.connectToHost();
    // Returns false if no connection is made within 10 seconds.
    return WaitFor([this] { return isConnected(); }, 10000);
}

QList<QByteArray> MqttProbe::payloadsOn(const QString& topic) const
{
    // Payloads come in arrival order, with duplicates kept, so tests can count repeats.
    QList<QByteArray> payloads;
    for (const auto& message : m_messages) {
        if (message.first == topic)
            payloads << message.second;
    }
    return payloads;
}
