#pragma once

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QVariant>

class RoonZone;

// The zones the extension reports: the list of zones available right now and
// one record per zone id that ever sent data.
class RoonZones : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariant zones READ zones NOTIFY zonesChanged)
public:
    static RoonZones* instance();

    void updateAvailableZones(const QByteArray& json);
    QString findZoneByDisplayName(const QString& name) const;
    bool add(RoonZone* zone);
    bool hasZone(const QString& id) const;
    RoonZone* zone(const QString& id) const;
    QStringList zoneNames() const;
    QVariant zones() const { return zoneNames(); }

signals:
    void zonesChanged();

private slots:
    void zoneChanged();

private:
    RoonZones();
    QHash<QString, RoonZone*> m_zoneById;
    QHash<QString, QString> m_availableZones;
};
