#include "MosquittoBroker.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

// m_dir is declared before m_port, so the temporary directory already exists when the constructor
// body writes into it.
MosquittoBroker::MosquittoBroker()
    : m_port(FreeLoopbackPort())
{
    QFile config(m_dir.filePath("mosquitto.conf"));
    if (config.open(QIODevice::WriteOnly)) {
        config.write(QStringLiteral("listener %1 127.0.0.1\nallow_anonymous true\n"
                                    "persistence false\n")
                         .arg(m_port)
                         .toUtf8());
    }
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // Append mode keeps the output of earlier runs when the broker is restarted, so log() shows
    // every run in order.
    m_process.setStandardOutputFile(m_dir.filePath("mosquitto.log"), QIODevice::Append);
}

MosquittoBroker::~MosquittoBroker()
{
    stop();
}

bool MosquittoBroker::start()
{
    // Calling start() while the broker runs is a no-op that reports success.
    if (m_process.state() != QProcess::NotRunning)
        return true;
    m_process.start(QStringLiteral("mosquitto"), {QStringLiteral("-c"), m_dir.filePath("mosquitto.conf")});
    if (!m_process.waitForStarted(5000))
        return false;
    const QDeadlineTimer deadline(10000);
    // Polls every 20 ms for up to 10 s, and gives up early if the process has exited, for example
    // on a bad config or a taken port.
    while (!deadline.hasExpired()) {
        if (m_process.state() == QProcess::NotRunning)
            return false;
        if (AcceptsConnections(m_port))
            return true;
        QThread::msleep(20);
    }
    return false;
}

void MosquittoBroker::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // Sends a terminate request first, and kills the process only if it is still running after 5
    // s.
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString MosquittoBroker::log() const
{
    QFile file(m_dir.filePath("mosquitto.log"));
    // Returns an empty string when the log file cannot be opened.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

quint16 MosquittoBroker::FreeLoopbackPort()
{
    QTcpServer probe;
    // Port 0 lets the system choose a free port; the probe closes that port again when it goes out
    // of scope.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool MosquittoBroker::AcceptsConnections(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(500);
}
