#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVector>

class QSocketNotifier;
class QTimer;
struct mosquitto;
struct mosquitto_message;

// An MQTT client over libmosquitto that lives in the Qt event loop: socket notifiers
// drive reading and writing, a timer drives the library's keep-alive housekeeping, and
// no thread of its own is started. Its calls and signals follow QMqttClient's names.
//
// Signals are never emitted from inside a libmosquitto callback: callbacks only queue
// what happened, and the queue is delivered once the library call has returned, so
// slots may freely call back into the client (publish, subscribe, reconnect, delete).
// A connection attempt that fails at once is likewise reported from the event loop,
// never from inside connectToHost().
class MqttClient : public QObject {
    Q_OBJECT

public:
    enum ClientState { Disconnected = 0, Connecting, Connected };
    Q_ENUM(ClientState)

    // The first five values are the broker's CONNACK refusal codes.
    enum ClientError {
        NoError = 0,
        InvalidProtocolVersion = 1,
        IdRejected = 2,
        ServerUnavailable = 3,
        BadUsernameOrPassword = 4,
        NotAuthorized = 5,
        TransportInvalid = 256,
        ProtocolViolation,
        UnknownError,
        Mqtt5SpecificError
    };
    Q_ENUM(ClientError)

    explicit MqttClient(QObject* parent = nullptr);
    ~MqttClient() override;

    // The broker port named by NORVALE_MQTT_PORT, or 1883 when it is unset or not a port.
    static quint16 BrokerPortFromEnvironment();

    QString hostname() const { return m_hostname; }
    void setHostname(const QString& hostname) { m_hostname = hostname; }
    quint16 port() const { return m_port; }
    void setPort(quint16 port) { m_port = port; }
    // Empty: the library makes up a random id.
    QString clientId() const { return m_clientId; }
    void setClientId(const QString& clientId) { m_clientId = clientId; }
    // Seconds between pings while idle.
    quint16 keepAlive() const { return m_keepAlive; }
    void setKeepAlive(quint16 seconds) { m_keepAlive = seconds; }
    // libmosquitto always answers the keep-alive itself; the flag is kept for callers
    // written against QMqttClient.
    bool autoKeepAlive() const { return m_autoKeepAlive; }
    void setAutoKeepAlive(bool on) { m_autoKeepAlive = on; }
    // When above 0, a failed or lost connection is retried after this many milliseconds,
    // again and again, until it is up or disconnectFromHost() is called. 0 (the default)
    // leaves a lost connection lost.
    int reconnectInterval() const { return m_reconnectInterval; }
    void setReconnectInterval(int msecs);

    ClientState state() const { return m_state; }
    ClientError error() const { return m_error; }

    void connectToHost();
    void disconnectFromHost();

    // Both return false (and subscribe/publish do nothing) while not connected.
    bool subscribe(const QString& topicFilter, quint8 qos = 0);
    bool unsubscribe(const QString& topicFilter);
    // Returns the message id (0 for QoS 0), or -1 when the message could not be handed over.
    qint32 publish(const QString& topic, const QByteArray& message = QByteArray(), quint8 qos = 0, bool retain = false);

signals:
    void connected();
    void disconnected();
    void stateChanged(MqttClient::ClientState state);
    // Once for each failed attempt or lost connection; never with NoError, since every
    // attempt clears the error silently.
    void errorChanged(MqttClient::ClientError error);
    void messageReceived(const QByteArray& message, const QString& topic);

private slots:
    void onReadable();
    void onWritable();
    void onHousekeeping();

private:
    struct Event {
        enum Kind { ConnAck, Lost, Message, Failed } kind;
        int code = 0;
        QString topic;
        QByteArray payload;
    };

    static void OnConnect(mosquitto* mosq, void* self, int rc);
    static void OnDisconnect(mosquitto* mosq, void* self, int rc);
    static void OnMessage(mosquitto* mosq, void* self, const mosquitto_message* message);

    void afterLibraryCall(int rc);
    void afterDirectCall();
    void deliverEvents();
    void watchSocket();
    void unwatchSocket();
    void updateWriteInterest();
    void connectionFailed(ClientError error);
    void setState(ClientState state);
    void setError(ClientError error);
    void scheduleReconnect();

    mosquitto* m_mosq = nullptr;
    QString m_hostname;
    quint16 m_port = 1883;
    QString m_clientId;
    quint16 m_keepAlive = 60;
    bool m_autoKeepAlive = true;
    int m_reconnectInterval = 0;
    ClientState m_state = Disconnected;
    ClientError m_error = NoError;
    bool m_disconnectRequested = false;
    bool m_delivering = false;
    QVector<Event> m_events;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    QTimer* m_housekeepingTimer = nullptr;
    QTimer* m_reconnectTimer = nullptr;
};
