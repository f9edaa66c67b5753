#pragma once

#include <QProcess>

#include <sys/types.h>

// A child process that the kernel ends (SIGTERM) when keyremote dies without ending
// it itself, after a crash or SIGKILL, so that the child never runs on alone.
class ChildProcess : public QProcess {
    Q_OBJECT

public:
    explicit ChildProcess(QObject* parent = nullptr);

protected:
    void setupChildProcess() override;

private:
    pid_t m_parent;
};
