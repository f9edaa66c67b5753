// The watcher under keyremote's log convention (its own prefix, troubles as warnings)
// and under touchui's (a message handler adds the prefix, troubles at debug level).
#include "UnixSignalWatcher.h"
#include "ProcessLog.h"

#include <QDir>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Each call expects one "Caught signal" debug line for SIGUSR1 or SIGUSR2, which is named by its
// number 1 or 2, under the own-prefix format with a number in parentheses. Each raise therefore
// needs its own call.
void ExpectCaught(int userSignal)
{
    QTest::ignoreMessage(QtDebugMsg,
        QRegularExpression(QStringLiteral("^DEBUG \\[sigwatch\\(\\d+\\)\\] "
                                          "Caught signal:\"User defined signal %1\"$")
                               .arg(userSignal)));
}

int OpenDescriptors()
{
    // Entries of /proc/self/fd stand for open descriptors; QDir::System makes sockets and pipes
    // count too. Only differences between counts are compared.
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

} // namespace

class UnixSignalWatcherTest : public QObject {
    Q_OBJECT

private slots:
    // Every test runs under the own-prefix convention; the last test switches to the
    // message-handler convention and back.
    void initTestCase() { ProcessLog::Use(ProcessLog::OwnPrefix); }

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
        // raise runs the handler before it returns, yet nothing is emitted until the event loop
        // runs.
        QCOMPARE(spy.count(), 0); // delivered by the event loop, not inside the handler
        QTRY_COMPARE(spy.count(), 3);
        // Emissions keep the order of the raises: USR1, USR2, USR1.
        QCOMPARE(spy.at(0).at(0).toInt(), SIGUSR1);
        QCOMPARE(spy.at(1).at(0).toInt(), SIGUSR2);
        QCOMPARE(spy.at(2).at(0).toInt(), SIGUSR1);
    }

    void everyWatcherHearsItsSignalsUntilItGoes()
    {
        auto first = std::make_unique<UnixSignalWatcher>();
        UnixSignalWatcher second;
        UnixSignalWatcher other;
        first->watchForSignal(SIGUSR1);
        second.watchForSignal(SIGUSR1);
        other.watchForSignal(SIGUSR2);
        QSignalSpy firstSpy(first.get(), &UnixSignalWatcher::unixSignal);
        QSignalSpy secondSpy(&second, &UnixSignalWatcher::unixSignal);
        QSignalSpy otherSpy(&other, &UnixSignalWatcher::unixSignal);
        ExpectCaught(1);
        ::raise(SIGUSR1);
        QTRY_COMPARE(firstSpy.count(), 1);
        QTRY_COMPARE(secondSpy.count(), 1);
        // other watches only SIGUSR2, so a SIGUSR1 reaches first and second but not other.
        QCOMPARE(otherSpy.count(), 0); // only what a watcher asked for

        // The watcher that came first goes; the others still hear.
        first.reset();
        ExpectCaught(1);
        ExpectCaught(2);
        ::raise(SIGUSR1);
        ::raise(SIGUSR2);
        // The count reaches 2: one from the first raise and one from the second.
        QTRY_COMPARE(secondSpy.count(), 2);
        QTRY_COMPARE(otherSpy.count(), 1);
        QCOMPARE(otherSpy.at(0).at(0).toInt(), SIGUSR2);
    }

    void theLastWatcherClosesThePairAndGivesSignalsBack()
    {
        // SIGUSR2 is set to ignored first, so afterwards the test can tell a restored disposition
        // from the default one, which ends the process.
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        struct sigaction saved = {};
        QVERIFY(::sigaction(SIGUSR2, &ignore, &saved) == 0);
        const int before = OpenDescriptors();
        // Three rounds show that the pair is made and closed again each time without leaking
        // descriptors.
        for (int round = 0; round < 3; ++round) {
            auto a = std::make_unique<UnixSignalWatcher>();
            auto b = std::make_unique<UnixSignalWatcher>();
            a->watchForSignal(SIGUSR2);
            b->watchForSignal(SIGUSR2);
            // Two watchers add only two descriptors, so a single socket pair serves both.
            QCOMPARE(OpenDescriptors(), before + 2); // one pair for all of them
            a.reset();
            // b still holds the pair after a is gone.
            QCOMPARE(OpenDescriptors(), before + 2);
        }
        // b is destroyed at the end of each round, so the count returns to the baseline.
        QCOMPARE(OpenDescriptors(), before);
        struct sigaction now = {};
        QVERIFY(::sigaction(SIGUSR2, nullptr, &now) == 0);
        QVERIFY(now.sa_handler == SIG_IGN); // what the signal did before the watchers took it
        ::sigaction(SIGUSR2, &saved, nullptr);
    }

    // Watching SIGHUP (signal 1) a second time gives one warning, printed here without a space
    // before the number.
    void watchingTwiceWarnsOnce()
    {
        UnixSignalWatcher watcher;
        watcher.watchForSignal(SIGHUP);
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^WARN \\[sigwatch\\(\\d+\\)\\] Already watching for signal1$")));
        watcher.watchForSignal(SIGHUP);
    }

    // SIGKILL cannot be caught, so sigaction fails and its error text is logged in quotes.
    void impossibleSignalIsReported()
    {
        UnixSignalWatcher watcher;
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^WARN \\[sigwatch\\(\\d+\\)\\] UnixSignalWatcher: sigaction: \".+\"$")));
        watcher.watchForSignal(SIGKILL);
    }

    void socketPairFailureIsReported()
    {
        // With no descriptor left below the limit the pair cannot be made.
        rlimit saved = {};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &saved) == 0);
        // dup returns the lowest free descriptor; if that is 5, then 0 to 4 are all in use, and a
        // soft limit of 5 leaves no room for a new descriptor.
        const int lowestFree = ::dup(0);
        QVERIFY(lowestFree >= 0);
        ::close(lowestFree);
        rlimit tight = saved;
        tight.rlim_cur = rlim_t(lowestFree);
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &tight) == 0);
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(
                QStringLiteral("^WARN \\[sigwatch\\(\\d+\\)\\] UnixSignalWatcher: socketpair: \".+\"$")));
        {
            // The watcher is built under the tight limit; the limit is restored before
            // watchForSignal runs.
            UnixSignalWatcher watcher;
            ::setrlimit(RLIMIT_NOFILE, &saved);
            watcher.watchForSignal(SIGUSR2);
        }
        // The limit is restored again and the call must succeed, so later tests run with the
        // normal limit.
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    }

    void touchuiConventionLeavesThePrefixToTheHandler()
    {
        ProcessLog::Use(ProcessLog::MessageHandler);
        UnixSignalWatcher watcher;
        watcher.watchForSignal(SIGUSR1);
        QSignalSpy spy(&watcher, &UnixSignalWatcher::unixSignal);
        // Under this convention a repeated watch is logged at debug level with no prefix, and
        // SIGUSR1 shows as signal 10.
        QTest::ignoreMessage(QtDebugMsg, "Already watching for signal 10");
        watcher.watchForSignal(SIGUSR1);
        QTest::ignoreMessage(QtDebugMsg, "Caught signal: \"User defined signal 1\"");
        ::raise(SIGUSR1);
        QTRY_COMPARE(spy.count(), 1);
        // The own-prefix convention is restored for any test that runs after this one.
        ProcessLog::Use(ProcessLog::OwnPrefix);
    }
};

QTEST_GUILESS_MAIN(UnixSignalWatcherTest)
#include "UnixSignalWatcherTest.moc"
