#include "CommandWatcher.h"
#include "KeyremoteProcess.h"
#include "MqttClient.h"
#include "TestBroker.h"

#include <QTest>

#include <memory>

namespace {

// The settings and zone topics that the tests publish to, as the appliance would. keyremote's log
// lines confirm it has processed each one.
const QString ZonesTopic = QStringLiteral("Norvale/Controller/remote_control/v4/roon/Zones/available");
const QString ControlZoneTopic = QStringLiteral("Norvale/Settings/v2/remote_control_zone");
const QString FollowDisplayTopic = QStringLiteral("Norvale/Settings/v2/remote_follow_display");
const QString DisplayZoneTopic = QStringLiteral("Norvale/touch_ui/v3/Display/zone");

// Two zones, so each command's zone_id shows which zone keyremote picked.
const QByteArray TwoZones = R"([{"id":"zone-1","name":"Kitchen"},{"id":"zone-2","name":"Living Room"}])";

// A log line of keyremote's own format, whatever its source line number.
QRegularExpression LogLine(const QString& level, const QString& unit, const QString& text)
{
    // Matches at a line start: the level, a blank, the unit with a source line number in brackets,
    // a blank, then text. The text is escaped so its quotes and brackets match literally.
    // LogLine("INFO", "main", "Goodbye") matches "INFO [main(123)] Goodbye ...", because text is
    // only a prefix.
    return QRegularExpression(QStringLiteral("^%1 \\[%2\\(\\d+\\)\\] %3")
                                  .arg(level, unit, QRegularExpression::escape(text)),
        QRegularExpression::MultilineOption);
}

QByteArray Command(const QString& command, const QString& zone)
{
    // Builds the exact bytes the watcher should see, with keys in this order and no spaces, since
    // the comparisons are byte for byte.
    return QStringLiteral(R"({"command":"%1","zone_id":"%2"})").arg(command, zone).toUtf8();
}

QByteArray Volume(int step, const QString& zone)
{
    // The first arg fills %1 with the step and the second fills %2 with the zone. Volume(-1,
    // "zone-2") gives {"command":"set_volume","how":"relative","value":-1,"zone_id":"zone-2"}.
    return QStringLiteral(R"({"command":"set_volume","how":"relative","value":%1,"zone_id":"%2"})")
        .arg(step)
        .arg(zone)
        .toUtf8();
}

QByteArray Press(const QString& key)
{
    // A full key stroke, a pressed line followed by a released line. Only the press is expected to
    // produce a command.
    return KeyremoteProcess::KeyLine(key, QStringLiteral("pressed"))
        + KeyremoteProcess::KeyLine(key, QStringLiteral("released"));
}

} // namespace

class KeyremoteTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestBroker> m_broker;
    std::unique_ptr<MqttClient> m_appliance;
    std::unique_ptr<CommandWatcher> m_watcher;
    std::unique_ptr<KeyremoteProcess> m_keyremote;

    // The appliance's settings service publishes retained, as keyremote expects.
    bool publishRetained(const QString& topic, const QByteArray& payload)
    {
        // QoS 1 with retain set, so a keyremote started later still receives the message. A result
        // above zero is taken as success.
        return m_appliance->publish(topic, payload, 1, true) > 0;
    }

    bool startKeyremote()
    {
        // A new process object each time, so every start gets its own temporary directory, FIFO
        // and socket.
        m_keyremote = std::make_unique<KeyremoteProcess>();
        // Both log lines must appear, each within its own default 10 s wait.
        return m_keyremote->start(m_broker->port())
            && m_keyremote->waitForLog(LogLine("INFO", "libinput", "LibInput::started()"))
            && m_keyremote->waitForLog(LogLine("INFO", "mqtt", "Mqtt::connectedToBroker()"));
    }

    // Starts keyremote once the broker holds the zone list and the controlled zone.
    bool startWithZones(const QByteArray& zones, const QByteArray& controlledBase64)
    {
        // Both retained messages are in place before keyremote starts. The last two waits make
        // sure both were processed before any key is sent.
        return publishRetained(ZonesTopic, zones) && publishRetained(ControlZoneTopic, controlledBase64)
            && startKeyremote() && m_keyremote->waitForLog(LogLine("INFO", "mqtt", "Mqtt::processMessage() zones: "))
            && m_keyremote->waitForLog(LogLine("INFO", "mqtt", "Mqtt::processMessage() controlled zone: "));
    }

    bool connectAppliance()
    {
        m_appliance = std::make_unique<MqttClient>();
        m_appliance->setHostname(QStringLiteral("127.0.0.1"));
        m_appliance->setPort(m_broker->port());
        // The short reconnect interval brings the client back quickly after a broker restart.
        m_appliance->setReconnectInterval(100);
        m_appliance->connectToHost();
        // Waits up to 10 s for the connection.
        return QTest::qWaitFor([this] { return m_appliance->state() == MqttClient::Connected; }, 10000);
    }

    // The payloads of the watched commands, in arrival order, for direct comparison with expected
    // lists.
    QList<QByteArray> payloads() const
    {
        QList<QByteArray> result;
        for (const CommandWatcher::Command& command : m_watcher->commands())
            result.append(command.payload);
        return result;
    }

private slots:
    void init()
    {
        // The order matters: the appliance needs the broker's port, and the watcher is started
        // with the appliance client as its prober.
        m_broker = std::make_unique<TestBroker>();
        QVERIFY2(m_broker->start(), "mosquitto did not start");
        QVERIFY(connectAppliance());
        m_watcher = std::make_unique<CommandWatcher>();
        QVERIFY(m_watcher->start(m_broker->port(), *m_appliance));
    }

    void cleanup()
    {
        // keyremote's output is dumped only for failed tests, and before it is reset.
        if (QTest::currentTestFailed() && m_keyremote)
            qInfo().noquote() << "keyremote said:\n" << m_keyremote->log();
        // Torn down in reverse order of construction, so keyremote ends while the broker is still
        // up.
        m_keyremote.reset();
        m_watcher.reset();
        m_appliance.reset();
        m_broker.reset();
    }

    void startsAsNotifyServiceAndEndsOnSigterm()
    {
        QVERIFY(startKeyremote());
        QVERIFY(m_keyremote->waitForNotification("READY=1"));
        QVERIFY(m_keyremote->waitForNotification("WATCHDOG=1"));
        // The real stdbuf ran the tool line-buffered with the event-dump arguments.
        QCOMPARE(m_keyremote->toolInvocation(),
            QStringLiteral("debug-events --show-keycodes --udev seat0 _STDBUF_O=L"));
        // With the default SIGTERM, exit code 0 means keyremote ended normally on it.
        QCOMPARE(m_keyremote->terminate(), 0);
        const QString log = m_keyremote->log();
        // The first output must be a main INFO line, so nothing is logged before it.
        QVERIFY2(log.startsWith(QStringLiteral("INFO [main(")), qPrintable(log));
        QVERIFY(LogLine("DEBUG", "sigwatch", "Caught signal:\"Terminated\"").match(log).hasMatch());
        QVERIFY(LogLine("INFO", "main", "Goodbye with exit code 0").match(log).hasMatch());
    }

    // Neither the broker nor the key tool is there at start: keyremote still reports ready,
    // keeps pinging, connects once the broker comes, and ends on SIGINT.
    void runsOnWithoutToolAndWaitsForTheBroker()
    {
        // The watcher goes before the broker is stopped.
        m_watcher.reset();
        m_broker->stop();
        m_keyremote = std::make_unique<KeyremoteProcess>();
        // This is the stopped broker's port, so every connection attempt fails until the broker is
        // started again.
        QVERIFY(m_keyremote->start(m_broker->port(), KeyremoteProcess::Tool::Missing));
        QVERIFY(m_keyremote->waitForLog(LogLine("WARN", "mqtt", "Mqtt::error()MqttClient::TransportInvalid")));
        QVERIFY(m_keyremote->waitForLog(LogLine("WARN", "mqtt", "Mqtt::brokerDisconnected()")));
        QVERIFY(m_keyremote->waitForNotification("READY=1"));
        QVERIFY(m_keyremote->waitForLog(QRegularExpression("libinput: not found")));
        QVERIFY(m_keyremote->waitForNotification("WATCHDOG=1"));
        QVERIFY(m_broker->start());
        // Pings go on; readiness is told once, not again on connecting.
        QVERIFY(m_keyremote->waitForNotification("WATCHDOG=1", 2));
        // A longer 20 s wait leaves room for keyremote's reconnect retries.
        QVERIFY(m_keyremote->waitForLog(LogLine("INFO", "mqtt", "Mqtt::connectedToBroker()"), 1, 20000));
        QVERIFY(m_keyremote->waitForLog(
            LogLine("INFO", "mqtt", "Mqtt::subscribe() to\"Norvale/touch_ui/v3/Display/zone\"")));
        // READY=1 must have been sent exactly once over the whole run.
        QCOMPARE(m_keyremote->notificationCount("READY=1"), 1);
        QCOMPARE(m_keyremote->terminate(SIGINT), 0);
        QVERIFY(LogLine("DEBUG", "sigwatch", "Caught signal:\"Interrupt\"").match(m_keyremote->log()).hasMatch());
        QVERIFY(LogLine("INFO", "main", "Goodbye with exit code 0").match(m_keyremote->log()).hasMatch());
    }

    // The key tool never outlives keyremote: an orderly end terminates and reaps it, a
    // sudden death of keyremote still ends it.
    void toolEndsWithKeyremote_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        // SIGKILL gives keyremote no chance to end the tool itself.
        QTest::newRow("SIGKILL") << int(SIGKILL);
    }

    void toolEndsWithKeyremote()
    {
        QFETCH(int, signal);
        QVERIFY(startKeyremote());
        // The script writes its pid shortly after it starts, so the test polls until the pid is
        // there.
        QVERIFY(QTest::qWaitFor([&] { return m_keyremote->toolPid() > 0; }, 10000));
        const qint64 tool = m_keyremote->toolPid();
        QCOMPARE(KeyremoteProcess::LifeOf(tool), KeyremoteProcess::Life::Running);
        // For SIGKILL, terminate returns -1, which this test does not check.
        const int code = m_keyremote->terminate(signal);
        if (signal == SIGKILL) {
            // Nobody of ours is left to reap it; it must at least have ended.
            QVERIFY(QTest::qWaitFor([&] { return KeyremoteProcess::LifeOf(tool) != KeyremoteProcess::Life::Running; },
                5000));
            return;
        }
        QCOMPARE(code, 0);
        // Zombie would mean the tool ended but was never reaped, so Gone is required.
        QCOMPARE(KeyremoteProcess::LifeOf(tool), KeyremoteProcess::Life::Gone);
        QVERIFY(LogLine("INFO", "libinput", "LibInput::stop() key tool ended").match(m_keyremote->log()).hasMatch());
    }

    void everyKeyDoesWhatItsRowSays()
    {
        QVERIFY(startWithZones(TwoZones, "TGl2aW5nIFJvb20=")); // "Living Room"
        struct Row {
            const char* key;
            QByteArray command; // empty: nothing is published
        };
        const QString zone = QStringLiteral("zone-2");
        // All rows run in order against one keyremote. Rows with no command add nothing to the
        // expected list, so any payload they caused would break the comparison.
        const QList<Row> rows = {
            {"KEY_DOWN", Volume(-1, zone)},
            {"KEY_MINUS", Volume(-1, zone)},
            {"KEY_VOLUMEDOWN", Volume(-1, zone)},
            {"KEY_UP", Volume(1, zone)},
            {"KEY_EQUAL", Volume(1, zone)},
            {"KEY_VOLUMEUP", Volume(1, zone)},
            {"KEY_LEFT", Command("previous", zone)},
            {"KEY_PREVIOUSSONG", Command("previous", zone)},
            {"KEY_Q", Command("previous", zone)},
            {"KEY_RIGHT", Command("next", zone)},
            {"KEY_NEXTSONG", Command("next", zone)},
            {"KEY_W", Command("next", zone)},
            {"KEY_PLAYPAUSE", Command("playpause", zone)},
            {"KEY_P", Command("playpause", zone)},
            {"KEY_L", {}},
            {"KEY_STOPCD", Command("stop", zone)},
            {"KEY_STOP", Command("stop", zone)},
            {"KEY_SPACE", Command("stop", zone)},
            {"KEY_MUTE", Command("mute_volume", zone)},
            {"KEY_I", Command("toggle_standby", zone)},
            {"KEY_SLEEP", Command("toggle_standby", zone)},
            {"KEY_F2", {}},
            {"KEY_ENTER", {}},
            {"KEY_HOME", {}},
            {"KEY_BACK", {}},
            {"KEY_C", {}},
            {"KEY_F3", {}},
            {"key_p", {}},
            // Last, so that anything published by mistake would show up before it.
            {"KEY_P", Command("playpause", zone)},
        };
        QList<QByteArray> expected;
        for (const Row& row : rows) {
            // Each row is a full press and release, sent in one write.
            QVERIFY(m_keyremote->writeKeys(Press(row.key)));
            if (!row.command.isEmpty())
                expected.append(row.command);
        }
        // Waits for exactly as many commands as the rows expect, then checks them in row order.
        QVERIFY(m_watcher->waitForCount(expected.size()));
        QCOMPARE(payloads(), expected);
        for (const CommandWatcher::Command& command : m_watcher->commands()) {
            // Every command must go out at QoS 0 and must not be retained.
            QCOMPARE(command.qos, 0);
            QCOMPARE(command.retained, false);
        }

        // rows.size() counts every row, the repeated KEY_P included, since each press is logged.
        const int presses = rows.size();
        QCOMPARE(m_keyremote->logCount(LogLine("INFO", "main", "key pressedLibInput::")), presses);
        // Read together with the next check: the released text appears once per stroke, but never
        // directly after an INFO libinput prefix.
        QCOMPARE(m_keyremote->logCount(LogLine("INFO", "libinput", "with event: \"released\"")), 0);
        QCOMPARE(m_keyremote->logCount(QRegularExpression("with event: \"released\"")), presses);
        QVERIFY(m_keyremote->log().contains(QStringLiteral("key pressed counter: %1\n").arg(presses)));
        // These counts cover the log lines for the rows without a command, so adding or remapping
        // a key changes them.
        QCOMPARE(m_keyremote->logCount(LogLine("INFO", "main", "pause\n")), 1);
        QCOMPARE(m_keyremote->logCount(LogLine("WARN", "main", "LOW BATTERY")), 1);
        QCOMPARE(m_keyremote->logCount(LogLine("WARN", "main", "unmapped key!")), 4);
        QCOMPARE(m_keyremote->logCount(LogLine("WARN", "main", "unknown key!")), 2);
        QCOMPARE(m_keyremote->logCount(LogLine("INFO", "main", "key pressedLibInput::UNKNOWN")), 2);
    }

    void everyLineOfARead()
    {
        QVERIFY(startWithZones(TwoZones, "S2l0Y2hlbg==")); // "Kitchen"
        const QByteArray up = KeyremoteProcess::KeyLine("KEY_VOLUMEUP", "pressed");
        const QByteArray next = KeyremoteProcess::KeyLine("KEY_NEXTSONG", "pressed");
        const QByteArray mute = KeyremoteProcess::KeyLine("KEY_MUTE", "pressed");
        // Two presses delivered together, then a line cut in two.
        QVERIFY(m_keyremote->writeKeys(up + next + KeyremoteProcess::KeyLine("KEY_NEXTSONG", "released")));
        // The cut falls 20 bytes in, inside the event name (" event5   KEYBOARD_K"), so keyremote
        // must join the two writes before parsing.
        QVERIFY(m_keyremote->writeKeys(mute.left(20)));
        QVERIFY(m_keyremote->writeKeys(mute.mid(20)));
        // Three presses give three commands. The lone released line gives none.
        QVERIFY(m_watcher->waitForCount(3));
        QCOMPARE(payloads(),
            (QList<QByteArray> {Volume(1, "zone-1"), Command("next", "zone-1"), Command("mute_volume", "zone-1")}));
    }

    void linesThatAreNotKeyPressesEmitNothing()
    {
        QVERIFY(startWithZones(TwoZones, "S2l0Y2hlbg=="));
        // A device-added line, a pointer event, a release with no press, a key line cut short
        // after the event name, and an empty line.
        const QByteArray noise =
            "-event5   DEVICE_ADDED            Remote Control                    seat0 default group1  cap:k\n"
            " event7   POINTER_MOTION          +3.100s\t  1.00/  0.00 ( +1.00/ +0.00)\n"
            " event5   KEYBOARD_KEY            +3.200s\tKEY_VOLUMEUP (115) released\n"
            " event5   KEYBOARD_KEY\n"
            "\n";
        // The real key follows the noise in the same write, so its command shows the noise did not
        // stop parsing.
        QVERIFY(m_keyremote->writeKeys(noise + Press("KEY_STOP")));
        QVERIFY(m_watcher->waitForCount(1));
        QCOMPARE(payloads(), QList<QByteArray> {Command("stop", "zone-1")});
        // Non-key lines are not logged at all.
        QVERIFY(!m_keyremote->log().contains(QStringLiteral("DEVICE_ADDED")));
        QVERIFY(!m_keyremote->log().contains(QStringLiteral("POINTER_MOTION")));
        // Only the KEY_STOP press counts, because the noise line is a release.
        QCOMPARE(m_keyremote->logCount(LogLine("INFO", "main", "key pressed")), 1);
    }

    void followDisplay_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("zone");
        // Only "true", in any letter case and with nothing before a NUL, selects the display's
        // zone-2. Blanks or other words keep the controlled zone-1.
        QTest::newRow("true") << QByteArray("true") << "zone-2";
        QTest::newRow("True") << QByteArray("True") << "zone-2";
        QTest::newRow("TRUE") << QByteArray("TRUE") << "zone-2";
        QTest::newRow("tRuE") << QByteArray("tRuE") << "zone-2";
        QTest::newRow("true, NUL, rest") << QByteArray("true\0rest", 9) << "zone-2";
        QTest::newRow("false") << QByteArray("false") << "zone-1";
        QTest::newRow("1") << QByteArray("1") << "zone-1";
        QTest::newRow("yes") << QByteArray("yes") << "zone-1";
        QTest::newRow("blank after true") << QByteArray("true ") << "zone-1";
        QTest::newRow("blank before true") << QByteArray(" true") << "zone-1";
    }

    void followDisplay()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, zone);
        // Both retained settings are in place before keyremote starts.
        QVERIFY(publishRetained(DisplayZoneTopic, "Living Room"));
        QVERIFY(publishRetained(FollowDisplayTopic, payload));
        QVERIFY(startWithZones(TwoZones, "S2l0Y2hlbg==")); // controlled: "Kitchen"
        QVERIFY(
            m_keyremote->waitForLog(LogLine("INFO", "mqtt", "Mqtt::processMessage() display zone: \"Living Room\"")));
        QVERIFY(m_keyremote->waitForLog(LogLine("INFO", "mqtt", "Mqtt::processMessage() follow display: ")));
        QVERIFY(m_keyremote->writeKeys(Press("KEY_P")));
        QVERIFY(m_watcher->waitForCount(1));
        QCOMPARE(payloads(), QList<QByteArray> {Command("playpause", zone)});
    }

    void followDisplaySwitchesOnAndOffWhileRunning()
    {
        QVERIFY(startWithZones(TwoZones, "S2l0Y2hlbg=="));
        // Publishes a follow setting and waits for its count-th log line. logged is the form in
        // which keyremote reports the parsed value.
        const auto follow = [this](const QByteArray& payload, const char* logged, int count) {
            m_appliance->publish(FollowDisplayTopic, payload, 1, true);
            return m_keyremote->waitForLog(LogLine("INFO", "mqtt",
                                               QStringLiteral("Mqtt::processMessage() follow display: %1").arg(logged)),
                count);
        };
        m_appliance->publish(DisplayZoneTopic, "Living Room", 1, true);
        QVERIFY(m_keyremote->waitForLog(LogLine("INFO", "mqtt", "Mqtt::processMessage() display zone: ")));
        // "True" is logged as true.
        QVERIFY(follow("True", "true", 1));
        QVERIFY(m_keyremote->writeKeys(Press("KEY_P")));
        QVERIFY(m_watcher->waitForCount(1));
        // Any other word, such as "off", is read as false.
        QVERIFY(follow("off", "false", 1));
        QVERIFY(m_keyremote->writeKeys(Press("KEY_P")));
        QVERIFY(m_watcher->waitForCount(2));
        // The first press follows the display. The second, after following is switched off, goes
        // back to the controlled zone.
        QCOMPARE(payloads(), (QList<QByteArray> {Command("playpause", "zone-2"), Command("playpause", "zone-1")}));
    }

    void firstOfTwoZonesWithTheSameNameWins()
    {
        // Both zones carry the controlled name, so the lookup matches both.
        QVERIFY(startWithZones(R"([{"id":"first","name":"Den"},{"id":"second","name":"Den"}])", "RGVu"));
        QVERIFY(m_keyremote->writeKeys(Press("KEY_VOLUMEDOWN")));
        QVERIFY(m_watcher->waitForCount(1));
        // The id of the earlier array entry is used.
        QCOMPARE(payloads(), QList<QByteArray> {Volume(-1, "first")});
        QVERIFY(m_keyremote->log().contains(
            QStringLiteral("findZoneByName: found zone \"Den\", identified by ID: \"first\"")));
    }

    void keyBeforeAnyZoneMessageIsNotFound()
    {
        // No zone list or controlled zone has been published yet.
        QVERIFY(startKeyremote());
        QVERIFY(m_keyremote->writeKeys(Press("KEY_VOLUMEUP")));
        QVERIFY(m_keyremote->waitForLog(LogLine("WARN", "mqtt", "findZoneByName: zone \"\" not found")));
        // Nothing went out for it: the first command seen is the one after the zones came.
        m_appliance->publish(ZonesTopic, TwoZones, 1, true);
        m_appliance->publish(ControlZoneTopic, "S2l0Y2hlbg==", 1, true);
        QVERIFY(
            m_keyremote->waitForLog(LogLine("INFO", "mqtt", "Mqtt::processMessage() controlled zone: \"Kitchen\"")));
        QVERIFY(m_keyremote->writeKeys(Press("KEY_P")));
        // Only one command arrives, which shows the earlier press published nothing.
        QVERIFY(m_watcher->waitForCount(1));
        QCOMPARE(payloads(), QList<QByteArray> {Command("playpause", "zone-1")});
    }

    void controlledZoneBase64_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("name");
        // Each row must decode to the name in the second column. Blanks, line breaks, CR and tabs
        // are skipped, padding may sit inside the string or be missing, bytes are read as UTF-8,
        // and a NUL ends the name.
        QTest::newRow("plain") << QByteArray("TGl2aW5nIFJvb20=") << "Living Room";
        QTest::newRow("blanks") << QByteArray("TGl2 aW5n IFJv b20=") << "Living Room";
        QTest::newRow("line breaks") << QByteArray("TGl2aW5n\nIFJvb20=\n") << "Living Room";
        QTest::newRow("CRLF and tabs") << QByteArray("\tTGl2\r\naW5nIFJv\r\nb20=") << "Living Room";
        QTest::newRow("padding inside") << QByteArray("TGl2aW5n=IFJvb20") << "Living Room";
        QTest::newRow("no padding") << QByteArray("TGl2aW5nIFJvb20") << "Living Room";
        QTest::newRow("UTF-8 name") << QByteArray("S8O8\nY2hl") << QStringLiteral("K\u00fcche");
        QTest::newRow("NUL ends the name") << QByteArray("RGVuAFg=") << "Den";
    }

    void controlledZoneBase64()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, name);
        // The wanted zone comes second, after another, so matching the wrong entry would show up
        // as the wrong id.
        const QByteArray zones =
            QStringLiteral(R"([{"id":"other","name":"Other"},{"id":"wanted","name":"%1"}])").arg(name).toUtf8();
        QVERIFY(startWithZones(zones, payload));
        QVERIFY(m_keyremote->writeKeys(Press("KEY_VOLUMEUP")));
        QVERIFY(m_watcher->waitForCount(1));
        QCOMPARE(payloads(), QList<QByteArray> {Volume(1, "wanted")});
    }

    void zoneMissingFromTheListPublishesNothing()
    {
        QVERIFY(startWithZones(TwoZones, "R2FyYWdl")); // "Garage"
        QVERIFY(m_keyremote->writeKeys(Press("KEY_P")));
        // The name decodes but is not in the list, so nothing is published.
        QVERIFY(m_keyremote->waitForLog(LogLine("WARN", "mqtt", "findZoneByName: zone \"Garage\" not found")));
        // A list that is not a JSON array empties it.
        m_appliance->publish(ControlZoneTopic, "S2l0Y2hlbg==", 1, true);
        m_appliance->publish(ZonesTopic, R"({"id":"zone-1","name":"Kitchen"})", 1, true);
        // A payload that is not an array is logged as an empty array.
        QVERIFY(m_keyremote->waitForLog(LogLine("INFO", "mqtt", "Mqtt::processMessage() zones: QJsonArray()")));
        QVERIFY(m_keyremote->writeKeys(Press("KEY_P")));
        QVERIFY(m_keyremote->waitForLog(LogLine("WARN", "mqtt", "findZoneByName: zone \"Kitchen\" not found")));
        m_appliance->publish(ZonesTopic, TwoZones, 1, true);
        // The third zones log line, after the initial list and the lone object.
        QVERIFY(m_keyremote->waitForLog(LogLine("INFO", "mqtt", "Mqtt::processMessage() zones: "), 3));
        QVERIFY(m_keyremote->writeKeys(Press("KEY_STOP")));
        // Only the last press had a zone to go to.
        QVERIFY(m_watcher->waitForCount(1));
        QCOMPARE(payloads(), QList<QByteArray> {Command("stop", "zone-1")});
    }

    void reconnectsAfterBrokerRestart()
    {
        QVERIFY(startWithZones(TwoZones, "S2l0Y2hlbg=="));
        // The watcher goes before the broker stops.
        m_watcher.reset();
        m_broker->stop();
        QVERIFY(m_keyremote->waitForLog(LogLine("WARN", "mqtt", "Mqtt::brokerDisconnected()")));
        QVERIFY(m_broker->start());
        // Retries come every 5 s.
        QVERIFY(m_keyremote->waitForLog(LogLine("INFO", "mqtt", "Mqtt::connectedToBroker()"), 2, 20000));
        // The appliance must reconnect too before it can publish again.
        QVERIFY(QTest::qWaitFor([this] { return m_appliance->state() == MqttClient::Connected; }, 10000));
        // A new watcher, started against the restarted broker.
        m_watcher = std::make_unique<CommandWatcher>();
        QVERIFY(m_watcher->start(m_broker->port(), *m_appliance));
        // The restarted broker kept nothing; the settings service publishes again.
        QVERIFY(publishRetained(ZonesTopic, TwoZones));
        QVERIFY(publishRetained(ControlZoneTopic, "TGl2aW5nIFJvb20="));
        QVERIFY(m_keyremote->waitForLog(
            LogLine("INFO", "mqtt", "Mqtt::processMessage() controlled zone: \"Living Room\"")));
        QVERIFY(m_keyremote->writeKeys(Press("KEY_VOLUMEUP")));
        QVERIFY(m_watcher->waitForCount(1));
        QCOMPARE(payloads(), QList<QByteArray> {Volume(1, "zone-2")});
        // Getting back is no error.
        QCOMPARE(m_keyremote->logCount(QRegularExpression("Mqtt::error\\(\\)MqttClient::NoError")), 0);
    }
};

QTEST_GUILESS_MAIN(KeyremoteTest)
#include "KeyremoteTest.moc"
