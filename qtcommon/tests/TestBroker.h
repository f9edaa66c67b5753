#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A real mosquitto on a free loopback port, logging every packet so that
// tests can read what clients did.
class TestBroker {
public:
    TestBroker();
    ~TestBroker();

    bool start();
    void stop();
    quint16 port() const { return m_port; }
    QString log() const;
    // Topic filters of every SUBSCRIBE the broker received, in order.
    QStringList subscriptions() const;

private:
    QTemporaryDir m_dir;
    quint16 m_port;
    QProcess m_process;
};
