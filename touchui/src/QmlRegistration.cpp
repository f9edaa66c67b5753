/*
 * Exposes the program's singleton objects to QML as singleton types, at version 1.0 under the
 * module URIs listed below. Each factory returns the existing instance and marks it as C++-owned,
 * so the engine never deletes it. CreateSingletons() builds the instances up front in a fixed
 * order.
 */
#include "QmlRegistration.h"

#include "NavigationController.h"
#include "NorvaleState.h"
#include "Player.h"
#include "Roon.h"
#include "RoonZones.h"
#include "ScreenController.h"
#include "Settings.h"

#include <QQmlEngine>

namespace {
// The QML singletons are the program's own instances; the engine must not
// delete them.
template <typename T>
void RegisterInstance(const char* uri, const char* name)
{
    // Any engine that asks gets the same object.
    qmlRegisterSingletonType<T>(uri, 1, 0, name, [](QQmlEngine*, QJSEngine*) -> QObject* {
        QQmlEngine::setObjectOwnership(T::instance(), QQmlEngine::CppOwnership);
        return T::instance();
    });
}
} // namespace

void QmlRegistration::RegisterSingletons()
{
    RegisterInstance<Roon>("Norvale.Roon", "Roon");
    RegisterInstance<Player>("Norvale.Player", "Player");
    RegisterInstance<ScreenController>("Norvale.Screen", "ScreenController");
    RegisterInstance<Settings>("Norvale.Settings", "Settings");
    RegisterInstance<NavigationController>("Norvale.Navigation", "Navigation");
    RegisterInstance<RoonZones>("Norvale.RoonZones", "RoonZones");
    RegisterInstance<NorvaleState>("Norvale.NorvaleState", "NorvaleState");
}

void QmlRegistration::CreateSingletons()
{
    // Their constructors connect to one another, so the order matters.
    Settings::instance();
    NorvaleState::instance();
    Player::instance();
    Roon::instance();
    ScreenController::instance();
    NavigationController::instance();
}
