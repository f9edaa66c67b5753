#include "MqttClient.h"

#include <mosquitto.h>

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <mutex>

namespace {

// Housekeeping sends pings and notices a silent broker; once a second is plenty for
// keep-alive intervals counted in seconds.
constexpr int HousekeepingIntervalMs = 1000;

void InitLibraryOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

MqttClient::ClientError ErrorFromConnack(int rc)
{
    switch (rc) {
    case 1:
        return MqttClient::InvalidProtocolVersion;
    case 2:
        return MqttClient::IdRejected;
    case 3:
        return MqttClient::ServerUnavailable;
    case 4:
        return MqttClient::BadUsernameOrPassword;
    case 5:
        return MqttClient::NotAuthorized;
    default:
        return MqttClient::Mqtt5SpecificError;
    }
}

MqttClient::ClientError ErrorFromLibrary(int rc)
{
    switch (rc) {
    case MOSQ_ERR_PROTOCOL:
    case MOSQ_ERR_MALFORMED_PACKET:
    case MOSQ_ERR_DUPLICATE_PROPERTY:
        return MqttClient::ProtocolViolation;
    case MOSQ_ERR_ERRNO:
    case MOSQ_ERR_CONN_LOST:
    case MOSQ_ERR_NO_CONN:
    case MOSQ_ERR_KEEPALIVE:
    case MOSQ_ERR_EAI:
        return MqttClient::TransportInvalid;
    default:
        return MqttClient::UnknownError;
    }
}

} // namespace

MqttClient::MqttClient(QObject* parent)
    : QObject(parent)
    , m_housekeepingTimer(new QTimer(this))
    , m_reconnectTimer(new QTimer(this))
{
    InitLibraryOnce();
    qRegisterMetaType<MqttClient::ClientState>();
    qRegisterMetaType<MqttClient::ClientError>();
    m_housekeepingTimer->setInterval(HousekeepingIntervalMs);
    connect(m_housekeepingTimer, &QTimer::timeout, this, &MqttClient::onHousekeeping);
    m_reconnectTimer->setSingleShot(true);
    connect(m_reconnectTimer, &QTimer::timeout, this, &MqttClient::connectToHost);
}

MqttClient::~MqttClient()
{
    if (!m_mosq)
        return;
    if (m_state == Connected)
        mosquitto_disconnect(m_mosq); // written at once: we are not inside a callback
    unwatchSocket();
    mosquitto_destroy(m_mosq);
}

quint16 MqttClient::BrokerPortFromEnvironment()
{
    bool ok = false;
    const uint port = qEnvironmentVariable("NORVALE_MQTT_PORT").toUInt(&ok);
    return ok && port > 0 && port <= 65535 ? static_cast<quint16>(port) : 1883;
}

void MqttClient::setReconnectInterval(int msecs)
{
    m_reconnectInterval = qMax(0, msecs);
    if (m_reconnectInterval == 0)
        m_reconnectTimer->stop();
}

void MqttClient::connectToHost()
{
    m_reconnectTimer->stop();
    if (m_state != Disconnected)
        return;
    m_disconnectRequested = false;
    // Each attempt starts afresh and announces only its own failure; success is not
    // announced as an error change (QMqttClient does the same).
    m_error = NoError;

    // A fresh handle per attempt, so that an id or settings change takes effect and no
    // state of a dead connection lingers.
    if (m_mosq) {
        unwatchSocket();
        mosquitto_destroy(m_mosq);
        m_mosq = nullptr;
    }
    const QByteArray id = m_clientId.toUtf8();
    m_mosq = mosquitto_new(id.isEmpty() ? nullptr : id.constData(), true, this);
    if (!m_mosq) {
        setState(Connecting);
        connectionFailed(UnknownError);
        return;
    }
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(m_mosq, &MqttClient::OnConnect);
    mosquitto_disconnect_callback_set(m_mosq, &MqttClient::OnDisconnect);
    mosquitto_message_callback_set(m_mosq, &MqttClient::OnMessage);

    setState(Connecting);
    // The library's own documentation asks for the plain connect when the caller runs
    // the loop; it sends CONNECT and returns, the CONNACK arrives through the notifier.
    // Name lookup and the TCP handshake block, which is immediate for the local broker.
    const int rc = mosquitto_connect(m_mosq, m_hostname.toUtf8().constData(), m_port, m_keepAlive);
    if (rc != MOSQ_ERR_SUCCESS) {
        connectionFailed(ErrorFromLibrary(rc));
        return;
    }
    watchSocket();
    updateWriteInterest();
}

void MqttClient::disconnectFromHost()
{
    m_reconnectTimer->stop();
    m_disconnectRequested = true;
    if (m_state == Disconnected)
        return;
    // The broker closes the socket on DISCONNECT; the read notifier then sees the end.
    if (m_state == Connected && mosquitto_disconnect(m_mosq) == MOSQ_ERR_SUCCESS) {
        afterDirectCall();
        return;
    }
    unwatchSocket();
    setState(Disconnected);
}

bool MqttClient::subscribe(const QString& topicFilter, quint8 qos)
{
    if (m_state != Connected)
        return false;
    const int rc = mosquitto_subscribe(m_mosq, nullptr, topicFilter.toUtf8().constData(), qos);
    afterDirectCall();
    return rc == MOSQ_ERR_SUCCESS;
}

bool MqttClient::unsubscribe(const QString& topicFilter)
{
    if (m_state != Connected)
        return false;
    const int rc = mosquitto_unsubscribe(m_mosq, nullptr, topicFilter.toUtf8().constData());
    afterDirectCall();
    return rc == MOSQ_ERR_SUCCESS;
}

qint32 MqttClient::publish(const QString& topic, const QByteArray& message, quint8 qos, bool retain)
{
    if (m_state != Connected)
        return -1;
    int mid = 0;
    const int rc =
        mosquitto_publish(m_mosq, &mid, topic.toUtf8().constData(), message.size(), message.constData(), qos, retain);
    afterDirectCall();
    if (rc != MOSQ_ERR_SUCCESS)
        return -1;
    return qos == 0 ? 0 : mid;
}

void MqttClient::OnConnect(mosquitto*, void* self, int rc)
{
    static_cast<MqttClient*>(self)->m_events.append({Event::ConnAck, rc, {}, {}});
}

void MqttClient::OnDisconnect(mosquitto*, void* self, int rc)
{
    static_cast<MqttClient*>(self)->m_events.append({Event::Lost, rc, {}, {}});
}

void MqttClient::OnMessage(mosquitto*, void* self, const mosquitto_message* message)
{
    Event event {Event::Message, 0, QString::fromUtf8(message->topic),
        QByteArray(static_cast<const char*>(message->payload), message->payloadlen)};
    static_cast<MqttClient*>(self)->m_events.append(std::move(event));
}

void MqttClient::onReadable()
{
    afterLibraryCall(mosquitto_loop_read(m_mosq, 1));
}

void MqttClient::onWritable()
{
    afterLibraryCall(mosquitto_loop_write(m_mosq, 1));
}

void MqttClient::onHousekeeping()
{
    afterLibraryCall(mosquitto_loop_misc(m_mosq));
}

void MqttClient::afterLibraryCall(int rc)
{
    // A failing call closes the socket and reports through the disconnect callback,
    // except when the socket was already gone; make sure the loss is seen either way.
    if (rc != MOSQ_ERR_SUCCESS && mosquitto_socket(m_mosq) < 0) {
        const bool reported =
            std::any_of(m_events.cbegin(), m_events.cend(), [](const Event& e) { return e.kind == Event::Lost; });
        if (!reported)
            m_events.append({Event::Lost, rc, {}, {}});
    }
    if (mosquitto_socket(m_mosq) < 0)
        unwatchSocket();
    else
        updateWriteInterest();
    deliverEvents();
}

void MqttClient::afterDirectCall()
{
    // Calls made by our user write at once and may find (or, for DISCONNECT, cause) the
    // end of the connection; the socket is closed already, so stop watching it now, but
    // report from the event loop rather than from inside the caller's call.
    if (mosquitto_socket(m_mosq) < 0)
        unwatchSocket();
    else
        updateWriteInterest();
    if (!m_events.isEmpty())
        QMetaObject::invokeMethod(this, &MqttClient::deliverEvents, Qt::QueuedConnection);
}

void MqttClient::deliverEvents()
{
    if (m_delivering)
        return;
    m_delivering = true;
    QPointer<MqttClient> alive(this);
    while (alive && !m_events.isEmpty()) {
        const Event event = m_events.takeFirst();
        switch (event.kind) {
        case Event::ConnAck:
            if (event.code == 0) {
                setState(Connected);
            } else {
                // The library drops the connection right after a refusal.
                setError(ErrorFromConnack(event.code));
            }
            break;
        case Event::Lost:
            unwatchSocket();
            if (event.code != MOSQ_ERR_SUCCESS && m_error == NoError)
                setError(ErrorFromLibrary(event.code));
            setState(Disconnected);
            scheduleReconnect();
            break;
        case Event::Message:
            emit messageReceived(event.payload, event.topic);
            break;
        case Event::Failed:
            setError(static_cast<ClientError>(event.code));
            setState(Disconnected);
            scheduleReconnect();
            break;
        }
    }
    if (alive)
        m_delivering = false;
}

void MqttClient::watchSocket()
{
    const int fd = mosquitto_socket(m_mosq);
    if (fd < 0 || m_readNotifier)
        return;
    m_readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_readNotifier, SIGNAL(activated(int)), this, SLOT(onReadable()));
    m_writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, SIGNAL(activated(int)), this, SLOT(onWritable()));
    m_housekeepingTimer->start();
}

void MqttClient::unwatchSocket()
{
    m_housekeepingTimer->stop();
    // Possibly inside one of their own activations: disable now, delete later.
    for (QSocketNotifier** notifier : {&m_readNotifier, &m_writeNotifier}) {
        if (*notifier) {
            (*notifier)->setEnabled(false);
            (*notifier)->deleteLater();
            *notifier = nullptr;
        }
    }
}

void MqttClient::updateWriteInterest()
{
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(mosquitto_want_write(m_mosq));
}

void MqttClient::connectionFailed(ClientError error)
{
    // Reached from inside connectToHost(), often from a constructor of our user:
    // report from the event loop, once the caller has finished.
    unwatchSocket();
    m_events.append({Event::Failed, int(error), {}, {}});
    QMetaObject::invokeMethod(this, &MqttClient::deliverEvents, Qt::QueuedConnection);
}

void MqttClient::setState(ClientState state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
    if (state == Connected)
        emit connected();
    else if (state == Disconnected)
        emit disconnected();
}

void MqttClient::setError(ClientError error)
{
    if (m_error == error)
        return;
    m_error = error;
    emit errorChanged(error);
}

void MqttClient::scheduleReconnect()
{
    if (m_reconnectInterval > 0 && !m_disconnectRequested && m_state == Disconnected)
        m_reconnectTimer->start(m_reconnectInterval);
}
