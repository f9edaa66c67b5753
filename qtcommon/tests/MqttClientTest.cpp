/*
 * Runs the MQTT client against a real mosquitto broker on loopback and checks it end to end: state
 * changes while connecting, delivery of payloads at each QoS level, retained messages, publishing
 * from inside a receive slot, refused connections, requested disconnects, reconnection after the
 * broker restarts, and reading the broker port from the environment. ConnectedClient and
 * SubscribeAndSettle produce a client that is connected and whose subscription the broker has
 * already handled. Most tests share m_broker, which initTestCase starts once. Tests that need a
 * broker stopped or absent make their own.
 */
#include "MqttClient.h"
#include "TestBroker.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// Upper bound in milliseconds for every wait on the broker or the network.
constexpr int WaitMs = 10000;

// Returns a client whose state reached Connected within WaitMs, or null otherwise, so callers only
// need QVERIFY(client).
std::unique_ptr<MqttClient> ConnectedClient(quint16 port)
{
    auto client = std::make_unique<MqttClient>();
    client->setHostname(QStringLiteral("127.0.0.1"));
    client->setPort(port);
    client->connectToHost();
    if (!QTest::qWaitFor([&] { return client->state() == MqttClient::Connected; }, WaitMs))
        client.reset();
    return client;
}

// Subscriptions take effect once the broker has handled them; a message published to
// ourselves afterwards proves it has.
bool SubscribeAndSettle(MqttClient& client, const QString& filter)
{
    // A subscribe refused up front ends the settling at once with false.
    if (!client.subscribe(filter, 1))
        return false;
    // The spy exists before the probe is published, so an echo that arrives quickly is still
    // counted.
    QSignalSpy spy(&client, &MqttClient::messageReceived);
    // The probe topic holds the client object's address, so each client settles on a topic of its
    // own.
    const QString probe = QStringLiteral("settle/%1").arg(reinterpret_cast<quintptr>(&client));
    client.subscribe(probe, 1);
    client.publish(probe, "x", 1);
    // Any received message ends the wait, not only the probe.
    return QTest::qWaitFor([&] { return !spy.isEmpty(); }, WaitMs);
}

} // namespace

// m_broker lives for the whole run, so its port stays the same for every slot.
class MqttClientTest : public QObject {
    Q_OBJECT

private:
    TestBroker m_broker;

private slots:
    void initTestCase() { QVERIFY2(m_broker.start(), "mosquitto did not start"); }

    void connectsThroughConnectingToConnected()
    {
        MqttClient client;
        client.setHostname(QStringLiteral("127.0.0.1"));
        client.setPort(m_broker.port());
        // Both spies are attached before connectToHost, so no transition is missed.
        QSignalSpy states(&client, &MqttClient::stateChanged);
        QSignalSpy connected(&client, &MqttClient::connected);
        client.connectToHost();
        QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, WaitMs);
        // Exactly two changes, Connecting then Connected, with nothing before or between them.
        QCOMPARE(states.count(), 2);
        QCOMPARE(states.at(0).at(0).value<MqttClient::ClientState>(), MqttClient::Connecting);
        QCOMPARE(states.at(1).at(0).value<MqttClient::ClientState>(), MqttClient::Connected);
        QCOMPARE(client.error(), MqttClient::NoError);
    }

    // Covers QoS 0, 1 and 2, an empty payload, raw bytes and one payload large enough to need
    // several socket writes.
    void deliversMessagesWithTopicAndPayload_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<int>("qos");
        QTest::newRow("text qos0") << QByteArray("hello") << 0;
        QTest::newRow("text qos1") << QByteArray("{\"a\":1}") << 1;
        QTest::newRow("qos2") << QByteArray("exactly once") << 2;
        QTest::newRow("empty") << QByteArray() << 0;
        // The explicit length 4 keeps 'a', NUL, 'b' and 0xff; without it the literal would end at
        // the NUL.
        QTest::newRow("binary with NUL") << QByteArray("a\0b\xff", 4) << 1;
        // Larger than a socket buffer: needs several writable notifications.
        QTest::newRow("4 MiB") << QByteArray(4 * 1024 * 1024, 'z') << 1;
    }

    void deliversMessagesWithTopicAndPayload()
    {
        QFETCH(QByteArray, payload);
        QFETCH(int, qos);
        auto receiver = ConnectedClient(m_broker.port());
        QVERIFY(receiver);
        auto sender = ConnectedClient(m_broker.port());
        QVERIFY(sender);
        // The multi-level wildcard matches the two-level subtopic one/two that is published below.
        QVERIFY(SubscribeAndSettle(*receiver, QStringLiteral("Norvale/test/#")));
        // The spy is made after settling, so the probe echo is not counted and exactly one message
        // is expected.
        QSignalSpy spy(receiver.get(), &MqttClient::messageReceived);
        // Rows with QoS 0 are included, so a result of 0 passes; failure is negative, as the
        // refused-connection test shows with -1.
        QVERIFY(sender->publish(QStringLiteral("Norvale/test/one/two"), payload, quint8(qos)) >= 0);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, WaitMs);
        // Argument 0 of messageReceived is the payload and argument 1 is the topic.
        QCOMPARE(spy.at(0).at(0).toByteArray(), payload);
        QCOMPARE(spy.at(0).at(1).toString(), QStringLiteral("Norvale/test/one/two"));
    }

    void retainedMessageReachesLaterSubscriber()
    {
        auto sender = ConnectedClient(m_broker.port());
        QVERIFY(sender);
        QVERIFY(sender->publish(QStringLiteral("Norvale/retained/x"), "kept", 1, true) > 0);
        QVERIFY(sender->publish(QStringLiteral("Norvale/retained/y"), "gone", 1, false) > 0);
        auto later = ConnectedClient(m_broker.port());
        QVERIFY(later);
        QSignalSpy spy(later.get(), &MqttClient::messageReceived);
        // The spy is attached before settling because the retained message can arrive before the
        // probe echo.
        QVERIFY(SubscribeAndSettle(*later, QStringLiteral("Norvale/retained/#")));
        QTRY_VERIFY_WITH_TIMEOUT(!spy.isEmpty(), WaitMs);
        // The retained message comes first because the broker sends it on subscription, before the
        // probe is published.
        QCOMPARE(spy.at(0).at(0).toByteArray(), QByteArray("kept"));
        QCOMPARE(spy.at(0).at(1).toString(), QStringLiteral("Norvale/retained/x"));
        // y was published without the retain flag, so a later subscriber must never get it.
        for (const auto& args : spy)
            QVERIFY(args.at(1).toString() != QStringLiteral("Norvale/retained/y"));
        // An empty retained payload makes the broker drop the retained message on x, so it does
        // not linger for later subscribers.
        sender->publish(QStringLiteral("Norvale/retained/x"), QByteArray(), 1, true);
    }

    void slotsMayCallBackIntoTheClient()
    {
        auto echo = ConnectedClient(m_broker.port());
        QVERIFY(echo);
        auto asker = ConnectedClient(m_broker.port());
        QVERIFY(asker);
        QVERIFY(SubscribeAndSettle(*echo, QStringLiteral("Norvale/ping")));
        QVERIFY(SubscribeAndSettle(*asker, QStringLiteral("Norvale/pong")));
        // With echo.get() as context, the connection goes away with the echo client.
        connect(echo.get(), &MqttClient::messageReceived, echo.get(),
            [&](const QByteArray& message, const QString& topic) {
                if (topic == QStringLiteral("Norvale/ping"))
                    echo->publish(QStringLiteral("Norvale/pong"), message + "!", 0);
            });
        QSignalSpy spy(asker.get(), &MqttClient::messageReceived);
        // "hi" goes to ping; echo's slot appends "!" and publishes "hi!" on pong.
        asker->publish(QStringLiteral("Norvale/ping"), "hi", 0);
        QTRY_VERIFY_WITH_TIMEOUT(!spy.isEmpty(), WaitMs);
        QCOMPARE(spy.last().at(0).toByteArray(), QByteArray("hi!"));
    }

    void refusedConnectionReportsTransportError()
    {
        // The port was free when the broker object was made, and this broker is never started.
        TestBroker absent; // never started: nothing listens on its port
        MqttClient client;
        client.setHostname(QStringLiteral("127.0.0.1"));
        client.setPort(absent.port());
        QSignalSpy errors(&client, &MqttClient::errorChanged);
        QSignalSpy disconnected(&client, &MqttClient::disconnected);
        client.connectToHost();
        // Reported from the event loop, never inside the call: a caller that is still
        // being constructed must not have its slots run.
        QCOMPARE(errors.count(), 0);
        QCOMPARE(disconnected.count(), 0);
        // Once the event loop has run, exactly one disconnected and one errorChanged carrying
        // TransportInvalid are expected.
        QTRY_COMPARE_WITH_TIMEOUT(disconnected.count(), 1, WaitMs);
        QCOMPARE(client.state(), MqttClient::Disconnected);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).value<MqttClient::ClientError>(), MqttClient::TransportInvalid);
        // While disconnected, publish returns -1 and subscribe returns false.
        QCOMPARE(client.publish(QStringLiteral("Norvale/x"), "lost"), -1);
        QVERIFY(!client.subscribe(QStringLiteral("Norvale/x")));
    }

    void disconnectFromHostEndsCleanly()
    {
        auto client = ConnectedClient(m_broker.port());
        QVERIFY(client);
        // With a 100 ms interval, the 300 ms wait below spans several intervals in which a
        // reconnect could fire.
        client->setReconnectInterval(100);
        QSignalSpy disconnected(client.get(), &MqttClient::disconnected);
        QSignalSpy errors(client.get(), &MqttClient::errorChanged);
        client->disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(disconnected.count(), 1, WaitMs);
        QCOMPARE(client->state(), MqttClient::Disconnected);
        // A requested disconnect changes no error.
        QCOMPARE(errors.count(), 0);
        // An asked-for disconnect is not undone by the reconnect timer.
        QTest::qWait(300);
        QCOMPARE(client->state(), MqttClient::Disconnected);
    }

    void reconnectsAfterBrokerRestart()
    {
        // A broker of its own, so stopping it does not disturb m_broker.
        TestBroker broker;
        QVERIFY(broker.start());
        auto client = ConnectedClient(broker.port());
        QVERIFY(client);
        client->setReconnectInterval(100);
        QSignalSpy connected(client.get(), &MqttClient::connected);
        QSignalSpy disconnected(client.get(), &MqttClient::disconnected);
        QSignalSpy errors(client.get(), &MqttClient::errorChanged);

        broker.stop();
        QTRY_VERIFY_WITH_TIMEOUT(disconnected.count() >= 1, WaitMs);
        QCOMPARE(client->error(), MqttClient::TransportInvalid);
        // Every refused retry says so again.
        QTRY_VERIFY_WITH_TIMEOUT(errors.count() >= 3, WaitMs);
        // The restart reuses the same port, which the broker object fixed when it was made.
        QVERIFY(broker.start());
        QTRY_COMPARE_WITH_TIMEOUT(client->state(), MqttClient::Connected, WaitMs);
        // The spy was made after the first connect, so only the reconnect is counted.
        QCOMPARE(connected.count(), 1);
        QCOMPARE(client->error(), MqttClient::NoError);
        // Getting back is not an error change.
        for (const QList<QVariant>& args : errors)
            QCOMPARE(args.at(0).value<MqttClient::ClientError>(), MqttClient::TransportInvalid);

        // A fresh round trip shows that the reconnected session carries messages again.
        QVERIFY(SubscribeAndSettle(*client, QStringLiteral("Norvale/again")));
        QSignalSpy spy(client.get(), &MqttClient::messageReceived);
        client->publish(QStringLiteral("Norvale/again"), "back", 1);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, WaitMs);
    }

    // Only the valid port is taken; a missing value, text, 0 and 70000 (above 65535) all give
    // 1883.
    void brokerPortFromEnvironment_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("port");
        QTest::newRow("unset") << QByteArray() << 1883;
        QTest::newRow("set") << QByteArray("18830") << 18830;
        QTest::newRow("not a number") << QByteArray("broker") << 1883;
        QTest::newRow("zero") << QByteArray("0") << 1883;
        QTest::newRow("too large") << QByteArray("70000") << 1883;
    }

    void brokerPortFromEnvironment()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, port);
        // QByteArray() is null, so the "unset" row removes the variable instead of setting it
        // empty.
        if (value.isNull())
            qunsetenv("NORVALE_MQTT_PORT");
        else
            qputenv("NORVALE_MQTT_PORT", value);
        QCOMPARE(int(MqttClient::BrokerPortFromEnvironment()), port);
        // The variable is cleared so that later rows and tests do not inherit it.
        qunsetenv("NORVALE_MQTT_PORT");
    }
};

QTEST_GUILESS_MAIN(MqttClientTest)
#include "MqttClientTest.moc"
