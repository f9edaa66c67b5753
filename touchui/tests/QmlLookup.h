#pragma once

#include <QObject>
#include <QQuickItem>
#include <QQuickWindow>

// Finds a QML object by its objectName in the object tree and the visual tree:
// delegates of a Repeater are only reachable as child items.
inline QObject* FindByName(QObject* root, const QString& name)
{
    if (root->objectName() == name)
        return root;
    QObjectList next = root->children();
    if (auto* item = qobject_cast<QQuickItem*>(root)) {
        for (QQuickItem* childItem : item->childItems())
            next << childItem;
    } else if (auto* window = qobject_cast<QQuickWindow*>(root)) {
        next << window->contentItem();
    }
    for (QObject* candidate : next) {
        if (QObject* found = FindByName(candidate, name))
            return found;
    }
    return nullptr;
}
