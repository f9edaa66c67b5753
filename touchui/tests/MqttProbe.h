#pragma once

#include "MqttClient.h"

#include <QList>
#include <QObject>
#include <QPair>

// The test's own broker client: publishes as the appliance's services would
// and records what it hears.
class MqttProbe : public QObject {
    Q_OBJECT
public:
    explicit MqttProbe(quint16 port, QObject* parent = nullptr);

    bool connectAndWait();
    bool isConnected() const { return m_client.state() == MqttClient::Connected; }
    void subscribe(const QString& filter) { m_client.subscribe(filter, 1); }
    void publish(const QString& topic, const QByteArray& payload, bool retain = false)
    {
        m_client.publish(topic, payload, 1, retain);
    }
    QList<QByteArray> payloadsOn(const QString& topic) const;
    void clear() { m_messages.clear(); }

private:
    MqttClient m_client;
    QList<QPair<QString, QByteArray>> m_messages;
};
