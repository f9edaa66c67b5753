/*
 * Assembles a compact JSON object by appending "name":value members to one string in call order.
 * The constructor adds "command" first, and text() closes the object with "zone_id" last. Names
 * and text values are escaped by Quoted(). Duplicate names are not checked and are simply appended
 * again.
 */
#include "RemoteCommand.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

RemoteCommand::RemoteCommand(const QString& command)
{
    addText(QStringLiteral("command"), command);
}

QString RemoteCommand::Quoted(const QString& value)
{
    // Qt's writer does the escaping; the array's brackets are cut off again.
    const QByteArray array = QJsonDocument(QJsonArray {value}).toJson(QJsonDocument::Compact);
    // Compact output of a one-element array is ["..."], so cutting the first and last byte leaves
    // the quoted literal; a"b becomes "a\"b".
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

RemoteCommand& RemoteCommand::addRaw(const QString& name, const QString& json)
{
    // A comma goes before every member except the first.
    if (!m_members.isEmpty())
        m_members += QLatin1Char(',');
    m_members += Quoted(name) + QLatin1Char(':') + json;
    return *this;
}

RemoteCommand& RemoteCommand::addText(const QString& name, const QString& value)
{
    return addRaw(name, Quoted(value));
}

RemoteCommand& RemoteCommand::addBool(const QString& name, bool value)
{
    return addRaw(name, value ? QStringLiteral("true") : QStringLiteral("false"));
}

RemoteCommand& RemoteCommand::addInteger(const QString& name, int value)
{
    return addRaw(name, QString::number(value));
}

RemoteCommand& RemoteCommand::addOneDecimal(const QString& name, double value)
{
    // A step read from a hostile "nan" must not make the object invalid JSON.
    return addRaw(name, QString::number(std::isfinite(value) ? value : 0.0, 'f', 1));
}

QString RemoteCommand::text(const QString& zoneId) const
{
    // RemoteCommand("stop").addBool("on", true).text("z1") gives
    // {"command":"stop","on":true,"zone_id":"z1"}.
    return QLatin1Char('{') + m_members + QStringLiteral(",\"zone_id\":") + Quoted(zoneId) + QLatin1Char('}');
}
