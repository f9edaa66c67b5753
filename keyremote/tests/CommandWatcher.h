#pragma once

#include <QProcess>
#include <QStringList>

class MqttClient;

// Watches the command topic through mosquitto_sub, which reports each message's QoS and
// the publisher's retain flag (MQTT 5, retain as published).
class CommandWatcher {
public:
    struct Command {
        int qos;
        bool retained;
        QByteArray payload;
    };

    ~CommandWatcher();
    // Starts the watcher and returns once its subscription is known to be active.
    bool start(quint16 port, MqttClient& prober);
    QList<Command> commands() const { return m_commands; }
    bool waitForCount(int count, int timeoutMs = 10000);

private:
    void readLines();

    QProcess m_process;
    QByteArray m_pending;
    bool m_probed = false;
    QList<Command> m_commands;
};
