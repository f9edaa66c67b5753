#include "TestBroker.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace {
quint16 UnusedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}
} // namespace

TestBroker::TestBroker()
    : m_port(UnusedPort())
{
    // mosquitto drops root rights before opening a log file of its own, so its
    // log goes to stderr (unbuffered), which we open for it.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardOutputFile(m_dir.filePath(QStringLiteral("broker.log")), QIODevice::Append);
    // A sanitizer runtime preloaded for the test program is not meant for the uninstrumented broker.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("LD_PRELOAD"));
    m_process.setProcessEnvironment(env);
    QFile config(m_dir.filePath(QStringLiteral("broker.conf")));
    if (config.open(QIODevice::WriteOnly)) {
        config.write(QStringLiteral("listener %1 127.0.0.1\nallow_anonymous true\npersistence false\n"
                                    "log_dest stderr\nlog_type all\n")
                         .arg(m_port)
                         .toUtf8());
    }
}

TestBroker::~TestBroker()
{
    stop();
}

bool TestBroker::start()
{
    if (m_process.state() != QProcess::NotRunning)
        return true;
    m_process.start(QStringLiteral("mosquitto"), {QStringLiteral("-c"), m_dir.filePath(QStringLiteral("broker.conf"))});
    if (!m_process.waitForStarted(5000))
        return false;
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_port);
        if (probe.waitForConnected(200))
            return true;
        QThread::msleep(20);
    }
    return false;
}

void TestBroker::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString TestBroker::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("broker.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QStringList TestBroker::subscriptions() const
{
    // mosquitto logs each filter of a SUBSCRIBE as "<time>: \t<filter> (QoS n)".
    static const QRegularExpression filterLine(QStringLiteral("^\\d+: \\t(\\S+) \\(QoS \\d\\)$"),
        QRegularExpression::MultilineOption);
    QStringList filters;
    auto it = filterLine.globalMatch(log());
    while (it.hasNext())
        filters << it.next().captured(1);
    return filters;
}
