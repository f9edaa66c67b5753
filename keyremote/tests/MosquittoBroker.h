#pragma once

#include <QProcess>
#include <QTemporaryDir>

// A real mosquitto broker on a free loopback port, for as long as the object lives.
class MosquittoBroker
{
public:
    MosquittoBroker();
    ~MosquittoBroker();

    // Starts the broker (again, on the same port after stop()); false when it did not
    // accept connections in time.
    bool start();
    void stop();
    quint16 port() const { return m_port; }
    QString log() const;

private:
    static quint16 FreeLoopbackPort();
    static bool AcceptsConnections(quint16 port);

    QTemporaryDir m_dir;
    quint16 m_port = 0;
    QProcess m_process;
};
