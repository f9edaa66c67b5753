#pragma once

#include <QString>

// One remote-control command as both programs publish it: a compact JSON object
// whose members keep the order they are added in, "command" first and "zone_id" last.
class RemoteCommand {
public:
    static constexpr const char* Topic = "Norvale/Controller/remote_control/v4/Control/command";

    explicit RemoteCommand(const QString& command);

    RemoteCommand& addText(const QString& name, const QString& value);
    RemoteCommand& addBool(const QString& name, bool value);
    RemoteCommand& addInteger(const QString& name, int value);
    // Exactly one digit after the decimal point, as in -1.0.
    RemoteCommand& addOneDecimal(const QString& name, double value);

    // The whole object for the zone, without blanks.
    QString text(const QString& zoneId) const;

    // `value` as a JSON string literal, quotes and escapes included.
    static QString Quoted(const QString& value);

private:
    RemoteCommand& addRaw(const QString& name, const QString& json);

    QString m_members;
};
