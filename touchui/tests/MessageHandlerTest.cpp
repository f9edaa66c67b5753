/*
 * Checks the log formatting and repeat folding of MessageHandler by calling lineFor directly with
 * a made-up message context. lineFor returns the text to print, or a null string when the line is
 * suppressed. init resets the handler before each test, so repeat counting never carries over
 * between tests.
 */
#include "MessageHandler.h"

#include <QtTest>

class MessageHandlerTest : public QObject {
    Q_OBJECT

private:
    MessageHandler handler;
    // The context has a fixed function and category; only the file, line number, level and text
    // vary per call.
    QString line(QtMsgType type, const char* file, int lineNumber, const QString& text)
    {
        const QMessageLogContext context(file, lineNumber, "function", "default");
        return handler.lineFor(type, context, text);
    }

private slots:
    void init()
    {
        handler.reset();
        handler.setDebugEnabled(true);
    }

    void formatsFileLineAndLevel_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("expected");
        // Level tags are padded to five characters, and the path is reduced to its file name.
        QTest::newRow("debug") << int(QtDebugMsg) << "DEBUG [Player.cpp(42)] hello";
        QTest::newRow("info") << int(QtInfoMsg) << "INFO  [Player.cpp(42)] hello";
        QTest::newRow("warning") << int(QtWarningMsg) << "WARN  [Player.cpp(42)] hello";
        QTest::newRow("critical") << int(QtCriticalMsg) << "ERROR [Player.cpp(42)] hello";
        QTest::newRow("fatal") << int(QtFatalMsg) << "FATAL [Player.cpp(42)] hello";
    }

    void formatsFileLineAndLevel()
    {
        QFETCH(int, type);
        QFETCH(QString, expected);
        QCOMPARE(line(QtMsgType(type), "/work/src/touchui/src/Player.cpp", 42, QStringLiteral("hello")), expected);
    }

    void contextWithoutFileGivesEmptyName()
    {
        // A null file gives an empty name, with the line number still shown as (0).
        QCOMPARE(line(QtInfoMsg, nullptr, 0, QStringLiteral("x")), QStringLiteral("INFO  [(0)] x"));
    }

    void repeatedLinesFoldIntoSummary()
    {
        QStringList printed;
        for (int i = 0; i < 8; ++i)
            printed << line(QtInfoMsg, "a.cpp", 1, QStringLiteral("same"));
        const QString same = QStringLiteral("INFO  [a.cpp(1)] same");
        // Of eight identical lines, the first five print, the sixth becomes a summary counting the
        // five suppressed before it, and the rest return null.
        QCOMPARE(printed,
            (QStringList {same, same, same, same, same, QStringLiteral("INFO  last message repeated 5 times"),
                QString(), QString()}));
        // The next different line prints and starts a new run.
        QCOMPARE(line(QtInfoMsg, "a.cpp", 2, QStringLiteral("same")), QStringLiteral("INFO  [a.cpp(2)] same"));
        QCOMPARE(line(QtInfoMsg, "a.cpp", 2, QStringLiteral("same")), QStringLiteral("INFO  [a.cpp(2)] same"));
    }

    void sameTextFromAnotherLineIsDifferent()
    {
        QVERIFY(!line(QtInfoMsg, "a.cpp", 1, QStringLiteral("t")).isNull());
        QVERIFY(!line(QtInfoMsg, "a.cpp", 3, QStringLiteral("t")).isNull());
        QVERIFY(!line(QtInfoMsg, "a.cpp", 1, QStringLiteral("t")).isNull());
    }

    void suppressedDebugStillCounts()
    {
        handler.setDebugEnabled(false);
        for (int i = 0; i < 5; ++i)
            QVERIFY(line(QtDebugMsg, "a.cpp", 5, QStringLiteral("quiet")).isNull());
        // The level is not part of the line: the sixth time the same line comes,
        // at info level, it is the run's summary.
        QCOMPARE(line(QtInfoMsg, "a.cpp", 5, QStringLiteral("quiet")),
            QStringLiteral("INFO  last message repeated 5 times"));
        // After the summary, the run keeps being suppressed.
        QVERIFY(line(QtInfoMsg, "a.cpp", 5, QStringLiteral("quiet")).isNull());
    }
};

QTEST_GUILESS_MAIN(MessageHandlerTest)
#include "MessageHandlerTest.moc"
