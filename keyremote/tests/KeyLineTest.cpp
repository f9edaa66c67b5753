/*
 * Table-driven check of KeyLine::Parse. Each row gives a raw line and the expected result, name
 * and state, and readsKeyLines runs Parse on the line and compares all three. The rows cover a
 * pressed line, a released line, a non-key event, a line short of tokens, a line cut at a NUL, an
 * empty line, and bytes that are not UTF-8.
 */
#include "KeyLine.h"

#include <QTest>

class KeyLineTest : public QObject {
    Q_OBJECT

private slots:
    void readsKeyLines_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("isKey");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("state");
        QTest::newRow("pressed") << QByteArray(" event5   KEYBOARD_KEY   +12.345s\tKEY_VOLUMEUP (115) pressed") << true
                                 << "KEY_VOLUMEUP"
                                 << "pressed";
        QTest::newRow("released") << QByteArray("event5 KEYBOARD_KEY +1.0s KEY_Q (16) released") << true << "KEY_Q"
                                  << "released";
        QTest::newRow("other event") << QByteArray("-event2 DEVICE_ADDED Power Button seat0 default group1") << false
                                     << ""
                                     << "";
        QTest::newRow("too few tokens") << QByteArray("event5 KEYBOARD_KEY +1.0s KEY_Q") << false << ""
                                        << "";
        // The explicit length keeps the bytes after the NUL in the array, where a C string would
        // stop. The row expects Parse to reject the line, so the text past the NUL must not
        // complete it.
        QTest::newRow("cut at a NUL") << QByteArray("event5 KEYBOARD_KEY +1.0s\0KEY_Q (16) pressed", 43) << false << ""
                                      << "";
        QTest::newRow("empty") << QByteArray() << false << ""
                               << "";
        // The row expects the invalid bytes to become U+FFFD replacement characters, one per byte
        // here, and the line still to count as a key line.
        QTest::newRow("not UTF-8") << QByteArray("e KEYBOARD_KEY t \xff\xfe (1) pressed") << true << "\uFFFD\uFFFD"
                                   << "pressed";
    }

    void readsKeyLines()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, isKey);
        QFETCH(QString, name);
        QFETCH(QString, state);
        // Both start empty, so rows expecting false also check that Parse leaves them empty.
        QString seenName;
        QString seenState;
        QCOMPARE(KeyLine::Parse(line, &seenName, &seenState), isKey);
        QCOMPARE(seenName, name);
        QCOMPARE(seenState, state);
    }
};

QTEST_GUILESS_MAIN(KeyLineTest)
#include "KeyLineTest.moc"
