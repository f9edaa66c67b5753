#pragma once

#include <QByteArray>
#include <QStringList>
#include <QTcpServer>

// A small HTTP server on loopback that answers image requests the way the
// test tells it to: with a picture, with an error, or not at all.
class TestImageServer : public QObject {
    Q_OBJECT
public:
    enum Mode { Serve, Fail, Hang };

    explicit TestImageServer(QObject* parent = nullptr);

    quint16 port() const { return m_server.serverPort(); }
    QString authority() const;
    // Modes for the next requests in turn; when used up, Serve.
    void setModes(const QList<Mode>& modes) { m_modes = modes; }
    QStringList requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }

    // A made-up cover: bands of colour with a disc, as JPEG.
    static QByteArray SampleCover(int side, int seed);

private:
    void onConnection();
    void answer(QTcpSocket* socket);

    QTcpServer m_server;
    QList<Mode> m_modes;
    QStringList m_requests;
};
