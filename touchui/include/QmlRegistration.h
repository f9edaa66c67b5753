#pragma once

// Makes the program's singletons reachable from QML under their module names.
class QmlRegistration {
public:
    static void RegisterSingletons();
    static void CreateSingletons();
};
