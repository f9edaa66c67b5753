// Artwork fetching against a real HTTP server on loopback.
#include "ImageProvider.h"
#include "Roon.h"
#include "TestImageServer.h"

#include <QElapsedTimer>
#include <QtTest>

// One image server serves all tests, and init clears its request log so each test counts only its
// own requests.
class ImageProviderTest : public QObject {
    Q_OBJECT

private:
    TestImageServer server;
    QImage logo;

    // Pixel equality with the logo loaded from the resource tells a fallback from a fetched
    // picture.
    bool isLogo(const QImage& image) const { return !image.isNull() && image == logo; }

private slots:
    void initTestCase()
    {
        // The provider builds image URLs from Roon's serverUrl, so it is pointed at the test
        // server's host and port.
        Roon::instance()->setProperty("serverUrl", server.authority());
        QVERIFY(logo.load(QString::fromLatin1(ImageProvider::LogoResource)));
    }

    void init() { server.clearRequests(); }

    void logoIdsNeedNoNetwork_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("logo") << ImageProvider::LogoId;
        QTest::newRow("no image") << ImageProvider::NoImageId;
        QTest::newRow("empty") << QString();
    }

    void logoIdsNeedNoNetwork()
    {
        QFETCH(QString, id);
        ImageProvider provider;
        QSize size(-1, -1);
        QVERIFY(isLogo(provider.requestImage(id, &size, QSize())));
        // For these ids the size argument is left untouched, and no request reaches the server.
        QCOMPARE(size, QSize(-1, -1));
        QVERIFY(server.requests().isEmpty());
    }

    void secondRequestComesFromCache()
    {
        ImageProvider provider;
        QSize size;
        const QImage first = provider.requestImage(QStringLiteral("key1"), &size, QSize(100, 100));
        // The fetched image is 402×402 whatever size was asked for, and the size argument reports
        // that.
        QCOMPARE(first.size(), QSize(402, 402));
        QCOMPARE(size, QSize(402, 402));
        const QImage second = provider.requestImage(QStringLiteral("key1"), &size, QSize(50, 50));
        // The second call is served from the cache even though it asks for a different size, so
        // only one request was logged.
        QCOMPARE(second, first);
        // The requested size never changes the query.
        QCOMPARE(server.requests(), QStringList {"/image/key1?scale=fit&width=402&height=402&format=image/jpeg"});
    }

    void oneFailureIsRetried()
    {
        ImageProvider provider;
        server.setModes({TestImageServer::Fail});
        QSize size;
        const QImage image = provider.requestImage(QStringLiteral("key2"), &size, QSize());
        QVERIFY(!isLogo(image));
        QCOMPARE(image.size(), QSize(402, 402));
        // One failure followed by a good reply costs two requests and yields the real picture.
        QCOMPARE(server.requests().size(), 2);
    }

    void twoFailuresGiveLogoAndKeepCache()
    {
        ImageProvider provider;
        QSize size;
        const QImage cached = provider.requestImage(QStringLiteral("key3"), &size, QSize());
        server.setModes({TestImageServer::Fail, TestImageServer::Fail});
        QVERIFY(isLogo(provider.requestImage(QStringLiteral("key4"), &size, QSize())));
        // Three requests are one for key3 and two failed tries for key4.
        QCOMPARE(server.requests().size(), 3);
        // The cache still holds the last good picture.
        QCOMPARE(provider.requestImage(QStringLiteral("key3"), &size, QSize()), cached);
        QCOMPARE(server.requests().size(), 3);
    }

    void silentServerGivesLogoAfterTheLimit()
    {
        ImageProvider provider;
        server.setModes({TestImageServer::Hang});
        QSize size;
        QVERIFY(isLogo(provider.requestImage(QStringLiteral("key5"), &size, QSize())));
        // A server that never answers gets one request and no retry; the logo comes back once the
        // time limit passes.
        QCOMPARE(server.requests().size(), 1);
    }

    void unreachableServerGivesLogo()
    {
        // Nothing listens on port 1 on loopback, so the connection fails; the real server URL is
        // restored afterwards for any later test.
        Roon::instance()->setProperty("serverUrl", QStringLiteral("127.0.0.1:1"));
        ImageProvider provider;
        QSize size;
        QVERIFY(isLogo(provider.requestImage(QStringLiteral("key6"), &size, QSize())));
        Roon::instance()->setProperty("serverUrl", server.authority());
    }
};

QTEST_GUILESS_MAIN(ImageProviderTest)
#include "ImageProviderTest.moc"
