#pragma once

#include <QImage>
#include <QQuickImageProvider>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// Album artwork for the screens, fetched from the Roon core's image server,
// with the built-in logo whenever there is nothing better.
class ImageProvider : public QQuickImageProvider {
public:
    ImageProvider();
    ~ImageProvider() override;

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    static constexpr const char* LogoId = "__NORVALE_LOGO__";
    static constexpr const char* NoImageId = "NO_IMAGE";
    static constexpr const char* LogoResource = ":/images/Norvale_logo_v020-07.png";
    static constexpr int FetchTimeoutMs = 10000;

private:
    // Waits for the reply; false when the fetch deadline passed first.
    bool waitForReply(QNetworkReply* reply, qint64 remainingMs);

    QNetworkAccessManager* m_network;
    QImage m_logoImage;
    QUrl m_lastUrl;
    QImage m_cachedImage;
};
