import QtQuick 2.15
import QtQuick.Window 2.15
import Norvale.Screen 1.0
import Norvale.Navigation 1.0

// The shell: one loader per screen, switched on the navigation's request.
Window {
    id: window
    objectName: "shell"
    width: ScreenController.width
    height: ScreenController.height
    visible: true
    color: "#000000"

    property string currentScreen: "Welcome"

    // Every supported width uses the same player layout.
    function playerScreenName(screenWidth) {
        return "RoonPlayerWindow2"
    }

    readonly property var screens: ["Welcome", playerScreenName(ScreenController.width), "SettingsWindow",
        "RoonConnectionFailure", "ScreenSaver", "Clock", "RoonZoneNotFound", "UpdateInstalling"]

    ScreenRotator {
        id: rotator
        isSwapped: ScreenController.swapped
        isRotated: ScreenController.rotated

        Repeater {
            model: window.screens

            Loader {
                id: screenLoader
                objectName: "loader_" + modelData
                anchors.fill: parent
                active: false
                asynchronous: true
                source: modelData + ".qml"
                visible: window.currentScreen === modelData

                onVisibleChanged: {
                    if (visible) {
                        active = true
                        Navigation.screenChanged(window.currentScreen)
                    } else {
                        // Left screens are unloaded and start fresh next time.
                        active = false
                    }
                }
                onSourceChanged: {
                    if (status === Loader.Ready)
                        slideIn.restart()
                }
                Component.onCompleted: {
                    if (visible)
                        active = true
                }

                NumberAnimation {
                    id: slideIn
                    target: screenLoader.item
                    property: "x"
                    from: window.width
                    to: 0
                    duration: 600
                    easing.type: Easing.OutCubic
                }
            }
        }
    }

    Connections {
        target: Navigation
        function onSetScreen(newScreen) {
            if (newScreen !== window.currentScreen)
                window.currentScreen = newScreen
        }
    }
}
