#pragma once

#include <QObject>

class UnixSignalWatcherPrivate;

// Turns Unix signals into a Qt signal delivered by the event loop: the handler only
// writes the signal number into a socket pair, whose other end a socket notifier reads.
class UnixSignalWatcher : public QObject {
    Q_OBJECT

public:
    explicit UnixSignalWatcher(QObject* parent = nullptr);
    ~UnixSignalWatcher() override;

    void watchForSignal(int signal);

signals:
    void unixSignal(int signal);

private slots:
    void _q_onNotify(int fd);

private:
    UnixSignalWatcherPrivate* const d;
};
