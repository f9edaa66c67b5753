/*
 * Table-driven check of LineBuffer. Each row feeds a series of reads through append on one buffer
 * and collects the complete lines each call returns. It then compares those lines, and the
 * unfinished remainder left in pending, with the expected values.
 */
#include "LineBuffer.h"

#include <QTest>

class LineBufferTest : public QObject {
    Q_OBJECT

private slots:
    void cutsReadsIntoLines_data()
    {
        QTest::addColumn<QList<QByteArray>>("reads");
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<QByteArray>("pending");
        // Lines come back without their newline.
        QTest::newRow("one line") << QList<QByteArray> {"a b\n"} << QList<QByteArray> {"a b"} << QByteArray();
        QTest::newRow("two lines in one read")
            << QList<QByteArray> {"first\nsecond\n"} << QList<QByteArray> {"first", "second"} << QByteArray();
        QTest::newRow("line split over reads")
            << QList<QByteArray> {"fir", "st\nsec", "ond\n"} << QList<QByteArray> {"first", "second"} << QByteArray();
        QTest::newRow("unfinished tail kept")
            << QList<QByteArray> {"done\nhal"} << QList<QByteArray> {"done"} << QByteArray("hal");
        // Empty lines are returned as empty arrays, not skipped.
        QTest::newRow("empty lines kept")
            << QList<QByteArray> {"\n\nx\n"} << QList<QByteArray> {"", "", "x"} << QByteArray();
        // An empty read returns nothing, and bytes without a newline wait in pending.
        QTest::newRow("nothing yet") << QList<QByteArray> {"", "abc"} << QList<QByteArray> {} << QByteArray("abc");
        // One byte over MaxLineBytes. The rows expect such a line to be dropped whole, even when
        // its end ("tail") arrives two reads later, while "a" before it and "b" after it survive.
        const QByteArray overlong(LineBuffer::MaxLineBytes + 1, 'x');
        QTest::newRow("overlong line dropped") << QList<QByteArray> {"a\n" + overlong, overlong, "tail\nb\n"}
                                               << QList<QByteArray> {"a", "b"} << QByteArray();
        QTest::newRow("overlong line in one read dropped")
            << QList<QByteArray> {"a\n" + overlong + "\nb\n"} << QList<QByteArray> {"a", "b"} << QByteArray();
        // Exactly MaxLineBytes bytes is still kept, so the limit is inclusive.
        const QByteArray longest(LineBuffer::MaxLineBytes, 'y');
        QTest::newRow("line at the limit kept")
            << QList<QByteArray> {longest + "\n"} << QList<QByteArray> {longest} << QByteArray();
        // The explicit lengths keep the NUL, and the line comes back with it, 3 bytes long.
        QTest::newRow("NUL inside a line")
            << QList<QByteArray> {QByteArray("a\0b\n", 4)} << QList<QByteArray> {QByteArray("a\0b", 3)} << QByteArray();
    }

    void cutsReadsIntoLines()
    {
        QFETCH(QList<QByteArray>, reads);
        QFETCH(QList<QByteArray>, lines);
        QFETCH(QByteArray, pending);
        LineBuffer buffer;
        QList<QByteArray> seen;
        for (const QByteArray& read : reads)
            seen += buffer.append(read);
        QCOMPARE(seen, lines);
        QCOMPARE(buffer.pending(), pending);
    }
};

QTEST_GUILESS_MAIN(LineBufferTest)
#include "LineBufferTest.moc"
