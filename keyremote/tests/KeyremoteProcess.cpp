#include "KeyremoteProcess.h"

#include "NotifySocket.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

KeyremoteProcess::KeyremoteProcess()
{
    // stderr is merged with stdout, so every log line lands in m_log in the order written,
    // whichever stream keyremote uses.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // Output is appended as it arrives, so waitForLog can poll m_log while the event loop runs.
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput,
        [this] { m_log += QString::fromUtf8(m_process.readAllStandardOutput()); });
}

KeyremoteProcess::~KeyremoteProcess()
{
    terminate();
    // Closing our end lets the stand-in's cat see the end of its input and leave.
    if (m_keysFd >= 0)
        ::close(m_keysFd);
}

bool KeyremoteProcess::start(quint16 brokerPort, Tool kind)
{
    const QString bin = m_dir.filePath("bin");
    const QString keys = m_dir.filePath("keys");
    // mkfifo fails when the path already exists, so a second start on the same object returns
    // false here. On any early false return keyremote is not started.
    if (!QDir().mkpath(bin) || ::mkfifo(QFile::encodeName(keys).constData(), 0600) != 0)
        return false;
    // Read-write, so that opening does not wait for the reader.
    m_keysFd = ::open(QFile::encodeName(keys).constData(), O_RDWR | O_CLOEXEC);

    QFile tool(bin + "/libinput");
    if (!tool.open(QIODevice::WriteOnly))
        return false;
    // With Keys, cat streams the FIFO to stdout. With Missing, the script prints an error and
    // exits 127, the shell's status for a command not found.
    const QString body = kind == Tool::Keys ? QStringLiteral("exec cat '%1'\n").arg(keys)
                                            : QStringLiteral("echo 'libinput: not found' >&2\nexit 127\n");
    // The tool's pid stays that of its exec'ed cat, which is what keyremote must end.
    tool.write(QStringLiteral("#!/bin/sh\n"
                              "printf '%s _STDBUF_O=%s\\n' \"$*\" \"$_STDBUF_O\" > '%1'\n"
                              "echo $$ > '%2'\n")
                   .arg(m_dir.filePath("invocation"), m_dir.filePath("tool.pid"))
                   .toUtf8()
        + body.toUtf8());
    tool.close();
    // Owner read, write and execute, so the script can be run when found on PATH.
    tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QString notifyPath = m_dir.filePath("notify");
    m_notify = std::make_unique<NotifySocket>(notifyPath);
    if (!m_notify->isBound())
        return false;

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", bin + ":" + env.value("PATH"));
    env.insert("NORVALE_MQTT_PORT", QString::number(brokerPort));
    env.insert("NOTIFY_SOCKET", notifyPath);
    m_process.setProcessEnvironment(env);
    // QStringLiteral requires KEYREMOTE_BINARY to expand to a string literal.
    m_process.start(QStringLiteral(KEYREMOTE_BINARY), QStringList());
    // This only waits for the process to exist. Readiness is checked later, through the log and
    // the notifications.
    return m_process.waitForStarted(5000);
}

int KeyremoteProcess::terminate(int signal)
{
    // If the process has already ended, its earlier result is reported without sending a signal,
    // so the destructor's call after a test's own terminate does nothing more.
    if (m_process.state() == QProcess::NotRunning)
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    ::kill(pid_t(m_process.processId()), signal);
    // After 10 s without an exit the process is killed and reported as -1.
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
        return -1;
    }
    // Picks up any output still unread when the process exited.
    m_log += QString::fromUtf8(m_process.readAllStandardOutput());
    // A crash or a death by signal, such as SIGKILL, counts as -1.
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

bool KeyremoteProcess::writeKeys(const QByteArray& bytes)
{
    // Returns true only when every byte went out in this single write call.
    return ::write(m_keysFd, bytes.constData(), bytes.size()) == bytes.size();
}

// Every generated line carries code 115 and a blank before the newline, whatever key is named. For
// example, KeyLine("KEY_Q", "pressed") yields " event5 ... KEY_Q (115) pressed \n".
QByteArray KeyremoteProcess::KeyLine(const QString& key, const QString& state)
{
    // The shape of the tool's key lines: device, event, time, name, (code), state.
    return QStringLiteral(" event5   KEYBOARD_KEY            +12.345s\t%1 (115) %2 \n").arg(key, state).toUtf8();
}

int KeyremoteProcess::logCount(const QRegularExpression& pattern) const
{
    int count = 0;
    // globalMatch walks the non-overlapping matches over the whole log. With ^-anchored multiline
    // patterns this counts matching lines.
    for (auto it = pattern.globalMatch(m_log); it.hasNext(); it.next())
        ++count;
    return count;
}

bool KeyremoteProcess::waitForLog(const QRegularExpression& pattern, int count, int timeoutMs)
{
    // qWaitFor keeps processing events while it polls, so output keeps arriving. It returns false
    // once timeoutMs has passed.
    return QTest::qWaitFor([&] { return logCount(pattern) >= count; }, timeoutMs);
}

int KeyremoteProcess::notificationCount(const QByteArray& message)
{
    // Returns 0 before start has created the socket. Otherwise it counts the received messages
    // equal to message.
    return m_notify ? m_notify->messages().count(QString::fromUtf8(message)) : 0;
}

bool KeyremoteProcess::waitForNotification(const QByteArray& message, int count, int timeoutMs)
{
    return QTest::qWaitFor([&] { return notificationCount(message) >= count; }, timeoutMs);
}

QString KeyremoteProcess::toolInvocation() const
{
    QFile file(m_dir.filePath("invocation"));
    // Empty until the script has run. Trimming drops the newline that printf wrote.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

qint64 KeyremoteProcess::toolPid() const
{
    QFile file(m_dir.filePath("tool.pid"));
    bool ok = false;
    // Returns 0 when the file is missing, or when it does not yet hold a whole number, for example
    // while the script is still writing it.
    const qint64 pid = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong(&ok) : 0;
    return ok ? pid : 0;
}

KeyremoteProcess::Life KeyremoteProcess::LifeOf(qint64 pid)
{
    // /proc/PID/stat: "PID (name) STATE ..."; the name may hold blanks or brackets.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // With no stat file, there is no such process.
    if (!stat.open(QIODevice::ReadOnly))
        return Life::Gone;
    const QByteArray text = stat.readAll();
    // Searching from the end skips any ')' inside the name, and the state letter sits two bytes
    // past it. For "42 (cat) Z 1 ...", close is 7 and mid(9, 1) is "Z".
    const int close = text.lastIndexOf(')');
    // Any state other than Z, sleeping or stopped included, counts as Running.
    return close >= 0 && text.mid(close + 2, 1) == "Z" ? Life::Zombie : Life::Running;
}
