/*
 * Registry of Roon zones kept in two maps: display name to id, replaced wholesale by
 * updateAvailableZones(), and id to a RoonZone object that the registry owns once add() accepts
 * it. findZoneByDisplayName() resolves a name through exact, grouped-leader and grouped-follower
 * matches. Changes in either map or in any zone surface as zonesChanged.
 */
#include "RoonZones.h"

#include "RoonZone.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

RoonZones* RoonZones::instance()
{
    static RoonZones* zones = new RoonZones();
    return zones;
}

RoonZones::RoonZones()
{
    qDebug().nospace() << "RoonZones::constructor in thread " << QThread::currentThreadId();
}

// The whole map is rebuilt on each call and a later duplicate name overwrites the earlier one.
// Invalid JSON clears the map and still emits.
void RoonZones::updateAvailableZones(const QByteArray& json)
{
    const QJsonArray array = QJsonDocument::fromJson(json).array();
    m_availableZones.clear();
    for (int i = 0; i < array.size(); ++i) {
        const QJsonObject element = array.at(i).toObject();
        const QString id = element.value(QStringLiteral("id")).toString();
        qDebug().nospace() << "RoonZones::updateAvailableZones() element " << i << " with data " << id;
        m_availableZones.insert(element.value(QStringLiteral("name")).toString(), id);
    }
    emit zonesChanged();
}

// For "Kitchen", this tries an exact key first, then any key containing "Kitchen + " such as
// "Kitchen + Den" (leader). Last, it tries a zone whose outputs include "Kitchen" and whose id is
// listed as available (follower). The first match in map order wins, and an empty string means no
// match.
QString RoonZones::findZoneByDisplayName(const QString& name) const
{
    const auto exact = m_availableZones.constFind(name);
    if (exact != m_availableZones.constEnd())
        return exact.value();

    // A grouped zone's display name joins its members' names with " + ".
    const QString asLeader = name + QStringLiteral(" + ");
    for (auto it = m_availableZones.constBegin(); it != m_availableZones.constEnd(); ++it) {
        if (it.key().contains(asLeader)) {
            qInfo().nospace() << "RoonZones::findZoneByDisplayName() we're leader in a GROUPED zone: " << it.value();
            return it.value();
        }
    }

    for (const RoonZone* zone : m_zoneById) {
        if (zone->outputs().contains(name)) {
            for (const QString& availableId : m_availableZones) {
                if (availableId == zone->id()) {
                    qInfo().nospace() << "RoonZones::findZoneByDisplayName() we're follower in a GROUPED zone: "
                                      << availableId;
                    return availableId;
                }
            }
        }
    }
    return QString();
}

// A duplicate id is rejected and the caller keeps the object. An accepted zone is reparented to
// the registry and deleted with it.
bool RoonZones::add(RoonZone* zone)
{
    if (m_zoneById.contains(zone->id()))
        return false;
    qInfo().nospace() << "RoonZones::add() inserting zone " << zone->id();
    zone->setParent(this);
    m_zoneById.insert(zone->id(), zone);
    connect(zone, &RoonZone::zoneChanged, this, &RoonZones::zoneChanged);
    emit zonesChanged();
    return true;
}

bool RoonZones::hasZone(const QString& id) const
{
    return m_zoneById.contains(id);
}

// An empty id gives nullptr at once, and an unknown id gives nullptr through value().
RoonZone* RoonZones::zone(const QString& id) const
{
    if (id.isEmpty())
        return nullptr;
    return m_zoneById.value(id);
}

// Zones without a name are left out. The sort is case-sensitive, so "Zebra" comes before "attic".
QStringList RoonZones::zoneNames() const
{
    QStringList names;
    for (const RoonZone* zone : m_zoneById) {
        if (!zone->name().isEmpty())
            names << zone->name();
    }
    names.sort(Qt::CaseSensitive);
    return names;
}

void RoonZones::zoneChanged()
{
    qInfo().nospace() << "zoneChanged() signal received";
    emit zonesChanged();
}
