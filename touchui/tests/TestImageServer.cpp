/*
 * A local HTTP server that answers each request with a generated JPEG cover and records the
 * request target of each. onConnection hooks every new socket to answer. answer waits until a full
 * request header is buffered, logs the target, then takes the next queued mode, or Serve when none
 * is queued, to choose among a cover, a 500 reply or no reply at all. Every reply ends with the
 * server closing the connection, so one request is served per connection.
 */
#include "TestImageServer.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QTcpSocket>

TestImageServer::TestImageServer(QObject* parent)
    : QObject(parent)
{
    // Port 0 has the system pick a free port, so tests read it back through port() and authority()
    // instead of fixing one.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, &TestImageServer::onConnection);
}

QString TestImageServer::authority() const
{
    return QStringLiteral("127.0.0.1:%1").arg(port());
}

void TestImageServer::onConnection()
{
    // Several connections can be pending for one newConnection signal, so the loop drains them
    // all; each socket deletes itself once the client disconnects.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void TestImageServer::answer(QTcpSocket* socket)
{
    // peek leaves partial data buffered, so a header that arrives over several readyRead signals
    // is re-examined whole; only a complete header is consumed.
    const QByteArray head = socket->peek(socket->bytesAvailable());
    if (!head.contains("\r\n\r\n"))
        return;
    socket->readAll();
    // The request target is the second space-separated token, e.g. "GET /image/kob?w=1 HTTP/1.1"
    // gives "/image/kob?w=1"; a malformed line records an empty string through value(1).
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    m_requests << QString::fromLatin1(requestLine.value(1));

    const Mode mode = m_modes.isEmpty() ? Serve : m_modes.takeFirst();
    // Hang replies nothing and keeps the connection open, leaving the client waiting.
    if (mode == Hang)
        return;
    if (mode == Fail) {
        socket->write("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    // The seed is the running request count, so successive covers rotate the band colours and
    // differ from one another.
    const QByteArray body = SampleCover(402, m_requests.size());
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nConnection: close\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    socket->disconnectFromHost();
}

QByteArray TestImageServer::SampleCover(int side, int seed)
{
    QImage image(side, side, QImage::Format_RGB32);
    QPainter painter(&image);
    const QColor colors[] = {QColor("#1d3557"), QColor("#e63946"), QColor("#f1c453"), QColor("#2a9d8f")};
    const int bands = 4;
    for (int i = 0; i < bands; ++i)
        painter.fillRect(0, i * side / bands, side, side / bands + 1, colors[(i + seed) % 4]);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(250, 245, 235));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(side * 0.6, side * 0.45), side * 0.25, side * 0.25);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}
