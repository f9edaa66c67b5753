#pragma once

#include <QObject>

class QTimer;

// Tells systemd that the service is up, then pings its watchdog from the event loop
// of the thread that created it (the GUI or main thread): when that loop hangs the
// pings stop, and systemd restarts the service.
class SystemdWatchdog : public QObject {
    Q_OBJECT
public:
    static constexpr int PingIntervalMs = 2800;

    static SystemdWatchdog* instance();
    ~SystemdWatchdog() override;

public slots:
    void notifyReady();

private slots:
    void timeout();

private:
    SystemdWatchdog();
    QTimer* m_timer;
};
