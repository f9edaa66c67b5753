// Command objects exactly as both programs publish them: compact, members in the
// order given, "zone_id" last, and always valid JSON.
#include "RemoteCommand.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

class RemoteCommandTest : public QObject {
    Q_OBJECT

private slots:
    void buildsTheExactText_data()
    {
        QTest::addColumn<QString>("built");
        QTest::addColumn<QString>("expected");
        const QString zone = QStringLiteral("z1");
        // Builds set_volume with its "how" member, leaving "value" to each row.
        auto volume = [](const char* how) {
            return RemoteCommand(QStringLiteral("set_volume")).addText(QStringLiteral("how"), QString::fromLatin1(how));
        };
        QTest::newRow("plain") << RemoteCommand(QStringLiteral("playpause")).text(zone)
                               << R"({"command":"playpause","zone_id":"z1"})";
        QTest::newRow("flag")
            << RemoteCommand(QStringLiteral("set_radio")).addBool(QStringLiteral("radio"), false).text(zone)
            << R"({"command":"set_radio","radio":false,"zone_id":"z1"})";
        QTest::newRow("text")
            << RemoteCommand(QStringLiteral("set_loopmode")).addText(QStringLiteral("loop"), "loop_one").text(zone)
            << R"({"command":"set_loopmode","loop":"loop_one","zone_id":"z1"})";
        // The integer -1 passed to addOneDecimal is written with one decimal as -1.0.
        QTest::newRow("touchui volume") << volume("relative").addOneDecimal(QStringLiteral("value"), -1).text(zone)
                                        << R"({"command":"set_volume","how":"relative","value":-1.0,"zone_id":"z1"})";
        // 41.55f is written with one decimal as 41.5.
        QTest::newRow("rounded volume") << volume("absolute").addOneDecimal(QStringLiteral("value"), 41.55f).text(zone)
                                        << R"({"command":"set_volume","how":"absolute","value":41.5,"zone_id":"z1"})";
        QTest::newRow("keyremote volume") << volume("relative").addInteger(QStringLiteral("value"), 1).text(zone)
                                          << R"({"command":"set_volume","how":"relative","value":1,"zone_id":"z1"})";
        // JSON has no NaN, so the value is written as 0.0 and the text stays parseable.
        QTest::newRow("not a number") << volume("relative").addOneDecimal(QStringLiteral("value"), qQNaN()).text(zone)
                                      << R"({"command":"set_volume","how":"relative","value":0.0,"zone_id":"z1"})";
        // The zone id a"b\c must come out with the quote as \" and the backslash as \\.
        QTest::newRow("quotes in the zone id") << RemoteCommand(QStringLiteral("next")).text(QStringLiteral("a\"b\\c"))
                                               << "{\"command\":\"next\",\"zone_id\":\"a\\\"b\\\\c\"}";
    }

    // Beyond the exact match, the text must parse as JSON and contain zone_id.
    void buildsTheExactText()
    {
        QFETCH(QString, built);
        QFETCH(QString, expected);
        QCOMPARE(built, expected);
        QJsonParseError error {};
        const QJsonDocument document = QJsonDocument::fromJson(built.toUtf8(), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QVERIFY(document.object().contains(QStringLiteral("zone_id")));
    }

    // keyremote's members come in name order, which is what Qt's own writer gives.
    void keyremoteFormMatchesSortedCompactJson()
    {
        // QJsonObject keeps its keys sorted, and these names are already in that order: command,
        // how, value, zone_id.
        const QJsonObject object {{QStringLiteral("command"), QStringLiteral("set_volume")},
            {QStringLiteral("how"), QStringLiteral("relative")}, {QStringLiteral("value"), -1},
            {QStringLiteral("zone_id"), QStringLiteral("zone-2")}};
        const QString built = RemoteCommand(QStringLiteral("set_volume"))
                                  .addText(QStringLiteral("how"), QStringLiteral("relative"))
                                  .addInteger(QStringLiteral("value"), -1)
                                  .text(QStringLiteral("zone-2"));
        // The bytes are compared because toJson returns UTF-8.
        QCOMPARE(built.toUtf8(), QJsonDocument(object).toJson(QJsonDocument::Compact));
    }
};

QTEST_GUILESS_MAIN(RemoteCommandTest)
#include "RemoteCommandTest.moc"
