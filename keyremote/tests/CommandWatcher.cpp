/*
 * Runs mosquitto_sub on the command topic and a probe topic for tests, and collects each command
 * line it prints. start returns true only once a probe published through the given client has come
 * back, which shows the subscription stands. waitForCount then waits until enough commands have
 * arrived.
 */
#include "CommandWatcher.h"

#include "MqttClient.h"

#include <QTest>

namespace {

const QString CommandTopic = QStringLiteral("Norvale/Controller/remote_control/v4/Control/command");
const QString ProbeTopic = QStringLiteral("Norvale/test/probe");

} // namespace

CommandWatcher::~CommandWatcher()
{
    m_process.terminate();
    m_process.waitForFinished(5000);
}

bool CommandWatcher::start(quint16 port, MqttClient& prober)
{
    // Connected before the process starts so that no early output is missed.
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readLines(); });
    m_process.start(QStringLiteral("mosquitto_sub"),
        {"-h", "127.0.0.1", "-p", QString::number(port), "-V", "mqttv5", "--retain-as-published", "-q", "2", "-t",
            CommandTopic, "-t", ProbeTopic, "-F", "%q %r %t %p"});
    if (!m_process.waitForStarted(5000))
        return false;
    // mosquitto_sub does not say when its subscription stands; a probe that comes back does.
    for (int attempt = 0; attempt < 50 && !m_probed; ++attempt) {
        prober.publish(ProbeTopic, "probe", 0);
        if (QTest::qWaitFor([this] { return m_probed; }, 200))
            break;
    }
    return m_probed;
}

bool CommandWatcher::waitForCount(int count, int timeoutMs)
{
    return QTest::qWaitFor([&] { return m_commands.size() >= count; }, timeoutMs);
}

void CommandWatcher::readLines()
{
    m_pending += m_process.readAllStandardOutput();
    int end;
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QByteArray line = m_pending.left(end);
        m_pending.remove(0, end + 1);
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 4)
            continue;
        if (fields.at(2) == ProbeTopic.toUtf8()) {
            m_probed = true;
            continue;
        }
        // The payload is the rest of the line after three fields and their spaces, so spaces
        // inside it survive, and "0 0 t a b" gives "a b".
        m_commands.append({fields.at(0).toInt(), fields.at(1) == "1",
            line.mid(fields.at(0).size() + fields.at(1).size() + fields.at(2).size() + 3)});
    }
}
