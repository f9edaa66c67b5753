/*
 * Serves images to QML: the logo for an empty or special id, otherwise album art fetched from the
 * Roon server by id. A fetch blocks the calling thread in a local event loop, with one retry
 * inside a single time budget. The last fetched URL and image are kept, so a repeated request
 * needs no network trip, and every failure returns the logo.
 */
#include "ImageProvider.h"

#include "Roon.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>

ImageProvider::ImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
    , m_network(new QNetworkAccessManager())
{
    qDebug().nospace() << "ImageProvider::constructor in thread " << QThread::currentThreadId();
    m_logoImage.load(QString::fromLatin1(LogoResource));
    qDebug().nospace() << "ImageProvider::constructor logoImage.isNull(): " << m_logoImage.isNull();
}

ImageProvider::~ImageProvider()
{
    delete m_network;
}

bool ImageProvider::waitForReply(QNetworkReply* reply, qint64 remainingMs)
{
    if (reply->isFinished())
        return true;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    // A spent budget gives 0 rather than a negative interval, so the timer ends the loop on its
    // first pass.
    deadline.start(int(qMax<qint64>(remainingMs, 0)));
    loop.exec();
    // The result comes from the reply, not from which signal ended the loop, so a reply that
    // finished just as the timer fired still counts.
    return reply->isFinished();
}

QImage ImageProvider::requestImage(const QString& id, QSize* size, const QSize&)
{
    if (id.isEmpty()) {
        qWarning().nospace() << "ImageProvider::requestImage() called with empty id, return logo";
        return m_logoImage.copy();
    }
    if (id == QLatin1String(LogoId)) {
        qInfo().nospace() << "ImageProvider::requestImage() return logo";
        return m_logoImage;
    }
    if (id == QLatin1String(NoImageId)) {
        qInfo().nospace() << "ImageProvider::requestImage() called with 'NO_IMAGE', return logo";
        return m_logoImage;
    }

    const QUrl url(QStringLiteral("http://") + Roon::instance()->serverUrl() + QStringLiteral("/image/") + id
        + QStringLiteral("?scale=fit&width=402&height=402&format=image/jpeg"));
    qDebug().nospace() << "ImageProvider::requestImage() called with url: " << url;
    // Only the single last URL is cached: requesting A, B, then A fetches A twice.
    if (url == m_lastUrl) {
        qDebug().nospace() << "ImageProvider::requestImage() return CACHED image!";
        return m_cachedImage.copy();
    }

    // The whole fetch, retry included, is bounded: a server that accepts and
    // never answers must not freeze the screens.
    QElapsedTimer elapsed;
    elapsed.start();
    QNetworkReply* reply = nullptr;
    // At most two attempts. The connection cache is cleared before the second, so it opens a new
    // connection instead of reusing the one that failed.
    for (int attempt = 0; attempt < 2; ++attempt) {
        reply = m_network->get(QNetworkRequest(url));
        // Each attempt gets only what is left of the budget: if the first took 800 ms, the second
        // waits at most FetchTimeoutMs minus 800.
        if (!waitForReply(reply, FetchTimeoutMs - elapsed.elapsed())) {
            qCritical().nospace() << "ImageProvider::requestImage() fetch timed out, return logo";
            reply->abort();
            reply->deleteLater();
            return m_logoImage;
        }
        if (reply->error() == QNetworkReply::NoError)
            break;
        if (attempt == 0) {
            qCritical().nospace() << "ImageProvider::requestImage() ERROR occured, retrying...";
            reply->deleteLater();
            m_network->clearConnectionCache();
        } else {
            qCritical().nospace() << "ImageProvider::requestImage() network ERROR: " << reply->errorString();
            reply->deleteLater();
            return m_logoImage;
        }
    }

    // Once the loop ends, reply is the attempt that succeeded. A body that is not a valid image
    // gives a null QImage, which is still cached and returned.
    const QImage image = QImage::fromData(reply->readAll());
    if (size)
        *size = image.size();
    m_lastUrl = url;
    // Copied so the cache holds its own pixel data, apart from the image handed to the caller.
    m_cachedImage = image.copy();
    reply->deleteLater();
    qInfo().nospace() << "ImageProvider::requestImage() return fetched mage";
    return image;
}
