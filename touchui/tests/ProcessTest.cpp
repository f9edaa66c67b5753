// The real program under Xvfb: readiness and watchdog on a notify socket,
// subscriptions seen by the broker, retained announcements, orderly exit.
#include "MqttProbe.h"
#include "NotifySocket.h"
#include "TestBroker.h"
#include "TestWait.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// Runs the binary named by TOUCHUI_BINARY as a child process. The cases share one QProcess, broker
// and temporary directory, and cleanup kills any run a failed case left behind before the next
// case starts the process again.
class ProcessTest : public QObject {
    Q_OBJECT

private:
    // Started once in initTestCase and used by the first and last cases; the late-broker case
    // brings its own.
    TestBroker broker;
    // Serves as the program's data directory and backlight root, and holds the notify socket
    // files.
    QTemporaryDir dir;
    QProcess touchui;
    // readAllStandardError drains the pipe, so stderr is kept here in full to be searched more
    // than once.
    QByteArray output;

    // The filters the broker must see first and in this order; cases compare only a prefix of that
    // length, so any later subscriptions do not fail the check.
    const QStringList Subscriptions {
        "Norvale/Settings/v2/#",
        "Norvale/State/v1/#",
        "Norvale/Controller/remote_control/v4/roon/Roon/#",
        "Norvale/Controller/remote_control/v4/roon/Zones/#",
        "Norvale/Controller/remote_control/v4/connected",
        "Norvale/Controller/remote_control/v4/Control/command",
        "Norvale/Controller/remote_control/v4/spotify/#",
    };

    // Builds the child's environment from the test's own, pointing it at the given broker port,
    // the notify socket in the temporary directory and the backlight tree made in initTestCase. It
    // returns once the process has started, not once it is ready.
    bool startTouchui(quint16 brokerPort, const QString& notifyName)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NOTIFY_SOCKET"), dir.filePath(notifyName));
        env.insert(QStringLiteral("NORVALE_MQTT_PORT"), QString::number(brokerPort));
        env.insert(QStringLiteral("NORVALE_TOUCHUI_DATA_DIR"), dir.path());
        env.insert(QStringLiteral("NORVALE_TOUCHUI_BACKLIGHT_DIR"), dir.filePath(QStringLiteral("backlight")));
        env.insert(QStringLiteral("NORVALE_TOUCHUI_CONTROL_ZONE"), QStringLiteral("Living Room"));
        // Dropping the variable leaves debug logging at its default, which the first case expects
        // to be on.
        env.remove(QStringLiteral("TOUCHUI_DEBUG"));
        touchui.setProcessEnvironment(env);
        // Each run starts with an empty log so text from the previous run cannot satisfy a search.
        output.clear();
        touchui.start(qEnvironmentVariable("TOUCHUI_BINARY"), QStringList());
        return touchui.waitForStarted();
    }

    // Succeeds only if the program exits by itself within 10 s after terminate, normally and with
    // code 0.
    bool stopTouchui()
    {
        touchui.terminate();
        return touchui.waitForFinished(10000) && touchui.exitStatus() == QProcess::NormalExit
            && touchui.exitCode() == 0;
    }

    // Appends whatever stderr arrived since the last call and returns the whole run's text decoded
    // as Latin-1.
    QString stderrText()
    {
        output += touchui.readAllStandardError();
        return QString::fromLatin1(output);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(broker.start());
        // The program writes its backlight power state under this tree; the first case reads
        // bl_power from it.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("backlight/panel")));
    }

    // A case that failed half-way leaves no program behind.
    void cleanup()
    {
        // kill rather than terminate, because a case that failed may have left a program that no
        // longer reacts; the wait is bounded at 5 s.
        if (touchui.state() != QProcess::NotRunning) {
            touchui.kill();
            touchui.waitForFinished(5000);
        }
    }

    void runsAsNotifyServiceAndQuitsOnSigterm()
    {
        // Bound before the program starts, so no notify message sent early can be lost.
        NotifySocket notify(dir.filePath(QStringLiteral("notify")));
        QVERIFY(notify.isBound());
        QVERIFY(startTouchui(broker.port(), QStringLiteral("notify")));

        // Readiness first, then liveness pings.
        QVERIFY(WaitFor([&] { return notify.messages().contains(QStringLiteral("WATCHDOG=1")); }, 15000));
        const QStringList messages = notify.messages();
        // READY=1 must come first and only once, even though WATCHDOG=1 pings keep arriving.
        QCOMPARE(messages.first(), QStringLiteral("READY=1"));
        QCOMPARE(messages.count(QStringLiteral("READY=1")), 1);

        // The broker saw the seven subscriptions in their order.
        QVERIFY(WaitFor([&] { return broker.subscriptions().size() >= Subscriptions.size(); }));
        QCOMPARE(broker.subscriptions().mid(0, Subscriptions.size()), Subscriptions);

        // Retained announcements for whoever connects later.
        MqttProbe probe(broker.port());
        // The probe connects after the program has published, so only retained messages can reach
        // it.
        QVERIFY(probe.connectAndWait());
        probe.subscribe(QStringLiteral("Norvale/touch_ui/v3/Display/#"));
        // Comparing with a one-element list also proves each topic carried exactly one message,
        // e.g. brightness "150" and no second value.
        QVERIFY(WaitFor([&] {
            return probe.payloadsOn(QStringLiteral("Norvale/touch_ui/v3/Display/brightness"))
                == QList<QByteArray> {"150"}
            && probe.payloadsOn(QStringLiteral("Norvale/touch_ui/v3/Display/zone"))
                == QList<QByteArray> {"Living Room"};
        }));
        QFile blPower(dir.filePath(QStringLiteral("backlight/panel/bl_power")));
        QVERIFY(blPower.open(QIODevice::ReadOnly));
        // The program writes "0" to bl_power on start-up.
        QCOMPARE(blPower.readAll(), QByteArray("0"));

        touchui.terminate();
        QVERIFY(touchui.waitForFinished(10000));
        QCOMPARE(touchui.exitStatus(), QProcess::NormalExit);
        QCOMPARE(touchui.exitCode(), 0);

        // SkipEmptyParts drops the empty piece after the final newline, so last() is the final log
        // line.
        const QStringList lines = stderrText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(!lines.isEmpty());
        QVERIFY2(lines.last().startsWith(QStringLiteral("INFO  [main.cpp(")), qPrintable(lines.last()));
        QVERIFY(lines.last().endsWith(QStringLiteral("] Left main event loop with exit code 0")));
        // After exit no new stderr arrives, so these calls search the text already gathered.
        QVERIFY(stderrText().contains(QRegularExpression(QStringLiteral(
            "INFO  \\[main\\.cpp\\(\\d+\\)\\] Starting up revision: [0-9a-f]{40}, with Qt version: 5\\."))));
        // Debug output is on unless switched off.
        QVERIFY(stderrText().contains(QStringLiteral("DEBUG [Mqtt.cpp(")));
    }

    // On the appliance touchui may come up before mosquitto does.
    void startsBeforeTheBrokerAndConnectsWhenItComes()
    {
        // The broker's port is handed to the program before start() is called on it, so the first
        // connection attempts fail.
        TestBroker late;
        NotifySocket notify(dir.filePath(QStringLiteral("notify-late")));
        QVERIFY(notify.isBound());
        QVERIFY(startTouchui(late.port(), QStringLiteral("notify-late")));

        QVERIFY2(WaitFor([&] { return notify.messages().contains(QStringLiteral("READY=1")); }, 15000),
            qPrintable(stderrText().right(2000)));
        QVERIFY(WaitFor(
            [&] { return stderrText().contains(QStringLiteral("Mqtt::error() MqttClient::TransportInvalid")); }));
        // The welcome screen gives way to the connection failure screen.
        QVERIFY2(
            WaitFor([&] { return stderrText().contains(QStringLiteral("screenChanged() \"RoonConnectionFailure\"")); },
                15000),
            qPrintable(stderrText().right(2000)));

        // The broker stays down for 3 s after the failure screen, so the connection that follows
        // has to come from a later attempt.
        QTest::qWait(3000);
        QVERIFY(late.start());
        QVERIFY(WaitFor([&] { return late.subscriptions().size() >= Subscriptions.size(); }, 15000));
        QCOMPARE(late.subscriptions().mid(0, Subscriptions.size()), Subscriptions);
        QVERIFY(WaitFor([&] { return stderrText().contains(QStringLiteral("Mqtt::connectedToBroker()")); }));

        // What the appliance then reports brings the player screen.
        MqttProbe appliance(late.port());
        QVERIFY(appliance.connectAndWait());
        const QString remote = QStringLiteral("Norvale/Controller/remote_control/v4/");
        // The reported zone's name matches NORVALE_TOUCHUI_CONTROL_ZONE as set in startTouchui, so
        // the program finds its control zone in the list.
        appliance.publish(remote + QStringLiteral("roon/Zones/available"), R"([{"id":"z1","name":"Living Room"}])");
        appliance.publish(remote + QStringLiteral("roon/Zones/z1/name"), "Living Room");
        appliance.publish(remote + QStringLiteral("roon/Roon/coreDetected"), "true");
        appliance.publish(remote + QStringLiteral("connected"), "true");
        QVERIFY2(WaitFor([&] { return stderrText().contains(QStringLiteral("screenChanged() \"RoonPlayerWindow2\"")); },
                     10000),
            qPrintable(stderrText().right(2000)));
        QVERIFY(stopTouchui());
    }

    void debugSwitchedOffByEnvironment()
    {
        // The previous run's environment still carries the data and backlight directories; only
        // the port is reset to the shared broker.
        QProcessEnvironment env = touchui.processEnvironment();
        env.insert(QStringLiteral("NORVALE_MQTT_PORT"), QString::number(broker.port()));
        env.insert(QStringLiteral("TOUCHUI_DEBUG"), QStringLiteral("Debug"));
        // Without a notify socket the program runs with no readiness or watchdog messages, so
        // progress is read from the log instead.
        env.remove(QStringLiteral("NOTIFY_SOCKET"));
        touchui.setProcessEnvironment(env);
        output.clear();
        touchui.start(qEnvironmentVariable("TOUCHUI_BINARY"), QStringList());
        QVERIFY(touchui.waitForStarted());
        QVERIFY(WaitFor([&] { return stderrText().contains(QStringLiteral("Entering main event loop...")); }, 15000));
        touchui.terminate();
        QVERIFY(touchui.waitForFinished(10000));
        QCOMPARE(touchui.exitCode(), 0);
        // The trailing space matches the level column of a log line rather than the word elsewhere
        // in a message.
        QVERIFY(!stderrText().contains(QStringLiteral("DEBUG ")));
        QVERIFY(!stderrText().contains(QStringLiteral("Enabling DEBUG...")));
    }
};

QTEST_GUILESS_MAIN(ProcessTest)
#include "ProcessTest.moc"
