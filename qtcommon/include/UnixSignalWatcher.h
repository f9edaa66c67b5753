#pragma once

#include <QObject>

class UnixSignalWatcherPrivate;

// Turns Unix signals into a Qt signal delivered by the event loop: the handler only
// writes the signal number into a socket pair, whose other end a socket notifier reads.
// Every watcher of the process shares that pair, which lives while any watcher does;
// each watcher hears the signals that it watches itself.
class UnixSignalWatcher : public QObject {
    Q_OBJECT

public:
    explicit UnixSignalWatcher(QObject* parent = nullptr);
    ~UnixSignalWatcher() override;

    void watchForSignal(int signal);

signals:
    void unixSignal(int signal);

private:
    UnixSignalWatcherPrivate* const d;
};
