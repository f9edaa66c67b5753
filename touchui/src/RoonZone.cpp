/*
 * One Roon zone as a QObject, holding its id, name, state and output names. The id, name and state
 * setters emit zoneChanged only on a real change, and RoonZones relays that signal.
 */
#include "RoonZone.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

RoonZone::RoonZone(const QString& id, QObject* parent)
    : QObject(parent)
    , m_id(id)
{
}

void RoonZone::setId(const QString& id)
{
    if (id == m_id)
        return;
    m_id = id;
    emit zoneChanged();
}

void RoonZone::setName(const QString& name)
{
    if (name == m_name)
        return;
    m_name = name;
    emit zoneChanged();
}

void RoonZone::setState(const QString& state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit zoneChanged();
}

// Invalid JSON or a non-array yields an empty list. An element without display_name contributes an
// empty string.
void RoonZone::setOutputs(const QByteArray& json)
{
    const QJsonArray array = QJsonDocument::fromJson(json).array();
    qDebug().nospace() << "RoonZone::setOutputs() " << array;
    QStringList outputs;
    for (const QJsonValue& element : array)
        outputs << element.toObject().value(QStringLiteral("display_name")).toString();
    if (outputs != m_outputs)
        m_outputs = outputs;
}
