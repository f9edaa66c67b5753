// The watchdog proves that the event loop of the thread that made it still turns:
// while that thread hangs, systemd hears nothing.
#include "SystemdWatchdog.h"
#include "NotifySocket.h"

#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

class SystemdWatchdogTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;

    static int Pings(NotifySocket& notify) { return notify.messages().count(QStringLiteral("WATCHDOG=1")); }

private slots:
    void pingsOnlyWhileTheEventLoopTurns()
    {
        NotifySocket notify(dir.filePath(QStringLiteral("notify")));
        QVERIFY(notify.isBound());
        qputenv("NOTIFY_SOCKET", QFile::encodeName(dir.filePath(QStringLiteral("notify"))));

        SystemdWatchdog::instance()->notifyReady();
        QVERIFY(QTest::qWaitFor([&] { return Pings(notify) >= 1; }, 2 * SystemdWatchdog::PingIntervalMs));
        QCOMPARE(notify.messages().first(), QStringLiteral("READY=1"));

        // The thread hangs for more than two intervals: no ping may go out meanwhile.
        const int before = Pings(notify);
        QThread::msleep(2 * SystemdWatchdog::PingIntervalMs + 400);
        QCOMPARE(Pings(notify), before);

        // The loop turns again, and so do the pings.
        QVERIFY(QTest::qWaitFor([&] { return Pings(notify) >= before + 2; }, 3 * SystemdWatchdog::PingIntervalMs));
        QCOMPARE(notify.messages().count(QStringLiteral("READY=1")), 1);
    }
};

QTEST_GUILESS_MAIN(SystemdWatchdogTest)
#include "SystemdWatchdogTest.moc"
