/*
 * Checks that UnixSignalWatcher delivers raised signals through the event loop in the order they
 * were raised. It also checks the two warnings the watcher logs: one for watching a signal twice
 * and one for a signal sigaction refuses. Each expected log line is declared with
 * QTest::ignoreMessage before the call that logs it. The patterns assume the "LEVEL
 * [sigwatch(line)] " prefix.
 */
#include "UnixSignalWatcher.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <csignal>

namespace {

void ExpectCaught(int userSignal)
{
    // Matches the strsignal text for SIGUSR1 or SIGUSR2, so 1 expects "User defined signal 1".
    QTest::ignoreMessage(QtDebugMsg,
                         QRegularExpression(QStringLiteral("^DEBUG \\[sigwatch\\(\\d+\\)\\] "
                                                           "Caught signal:\"User defined signal %1\"$")
                                                .arg(userSignal)));
}

} // namespace

class UnixSignalWatcherTest : public QObject
{
    Q_OBJECT

private slots:
    void signalsArriveThroughTheEventLoopInOrder()
    {
        UnixSignalWatcher watcher;
        watcher.watchForSignal(SIGUSR1);
        watcher.watchForSignal(SIGUSR2);
        QSignalSpy spy(&watcher, &UnixSignalWatcher::unixSignal);
        ExpectCaught(1);
        ExpectCaught(2);
        ExpectCaught(1);
        ::raise(SIGUSR1);
        ::raise(SIGUSR2);
        ::raise(SIGUSR1);
        // The handler only writes into the socket pair. Nothing is emitted until the event loop
        // runs the notifier, so the count is still 0 right after raise().
        QCOMPARE(spy.count(), 0); // delivered by the event loop, not inside the handler
        // QTRY_COMPARE spins the event loop until the count reaches 3 or the default timeout
        // expires.
        QTRY_COMPARE(spy.count(), 3);
        QCOMPARE(spy.at(0).at(0).toInt(), SIGUSR1);
        QCOMPARE(spy.at(1).at(0).toInt(), SIGUSR2);
        QCOMPARE(spy.at(2).at(0).toInt(), SIGUSR1);
    }

    void watchingTwiceWarnsOnce()
    {
        UnixSignalWatcher watcher;
        watcher.watchForSignal(SIGHUP);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^WARN \\[sigwatch\\(\\d+\\)\\] Already watching for signal1$")));
        watcher.watchForSignal(SIGHUP);
    }

    void impossibleSignalIsReported()
    {
        UnixSignalWatcher watcher;
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^WARN \\[sigwatch\\(\\d+\\)\\] UnixSignalWatcher: sigaction: \".+\"$")));
        // sigaction refuses a handler for SIGKILL, so the warning carries the quoted strerror
        // text.
        watcher.watchForSignal(SIGKILL);
    }
};

QTEST_GUILESS_MAIN(UnixSignalWatcherTest)
#include "UnixSignalWatcherTest.moc"
