#pragma once

#include <QMutex>
#include <QObject>
#include <QThread>
#include <QWaitCondition>

// Tells systemd that the service is up and keeps pinging its watchdog from a
// thread of its own.
class SystemdWatchdog : public QObject
{
    Q_OBJECT
public:
    static SystemdWatchdog *instance();
    ~SystemdWatchdog() override;

    class WorkerThread : public QThread
    {
    public:
        void stop();

    protected:
        void run() override;

    private:
        QMutex m_stopLock;
        QWaitCondition m_stopped;
        bool m_stopRequested = false;
    };

public slots:
    void notifyReady();

private:
    SystemdWatchdog();
    WorkerThread *m_worker;
};
