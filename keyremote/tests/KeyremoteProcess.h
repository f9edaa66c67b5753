#pragma once

#include <QByteArrayList>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <memory>

class NotifySocket;

// The real keyremote program, run against a broker port with a stand-in `libinput` first
// on PATH (the real stdbuf still starts it) and a NOTIFY_SOCKET of our own. Key lines
// written with writeKeys() reach keyremote as the tool's output.
class KeyremoteProcess {
public:
    KeyremoteProcess();
    ~KeyremoteProcess();

    // How the stand-in tool behaves: it passes on what writeKeys() sends, or it fails at
    // once the way a missing tool does under stdbuf.
    enum class Tool { Keys, Missing };
    bool start(quint16 brokerPort, Tool tool = Tool::Keys);
    // Sends `signal`; returns the exit code, or -1 when it did not end normally.
    int terminate(int signal = SIGTERM);

    // One write, so that everything in `bytes` arrives together.
    bool writeKeys(const QByteArray& bytes);
    static QByteArray KeyLine(const QString& key, const QString& state);

    QString log() const { return m_log; }
    int logCount(const QRegularExpression& pattern) const;
    bool waitForLog(const QRegularExpression& pattern, int count = 1, int timeoutMs = 10000);
    // Waits until `message` has come `count` times from keyremote to its NOTIFY_SOCKET.
    bool waitForNotification(const QByteArray& message, int count = 1, int timeoutMs = 10000);
    int notificationCount(const QByteArray& message);
    // The arguments the stand-in tool was started with, and stdbuf's output mode.
    QString toolInvocation() const;
    // The process id of the running stand-in tool (0 before it started).
    qint64 toolPid() const;

    enum class Life { Running, Zombie, Gone };
    static Life LifeOf(qint64 pid);

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_log;
    int m_keysFd = -1;
    std::unique_ptr<NotifySocket> m_notify;
};
