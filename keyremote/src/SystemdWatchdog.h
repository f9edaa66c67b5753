#pragma once

#include <QObject>

class QTimer;

// Tells systemd that keyremote is ready, then pings its watchdog from the event loop,
// so the pings stop when the loop hangs.
class SystemdWatchdog : public QObject
{
    Q_OBJECT

public:
    static SystemdWatchdog *instance();

public slots:
    void notifyReady();

private slots:
    void timeout();

private:
    SystemdWatchdog();

    QTimer *m_timer;
};
