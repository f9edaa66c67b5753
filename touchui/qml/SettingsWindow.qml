import QtQuick 2.15
import QtQuick.Controls 2.15
import Norvale.Navigation 1.0
import Norvale.Roon 1.0
import Norvale.Screen 1.0
import Norvale.Settings 1.0

// Laid out for 800 x 480 and scaled as a whole to larger panels, so that 1280 x 800
// shows the same screen instead of small pieces scattered over it.
Rectangle {
    id: settingsWindow
    objectName: "settingsScreen"
    color: "black"
    width: 800
    height: 480

    // Pixels of the 800 x 480 layout to pixels of this screen.
    readonly property real unit: Math.min(width / 800, height / 480)

    // Slider changes count only once the sliders hold the stored values.
    property bool ready: false

    function leave() {
        ScreenController.restoreSettings()
        Navigation.clickedLeaveSettings()
    }

    Component.onCompleted: {
        brightnessSlider.value = Settings.brightness
        clockBrightnessSlider.value = Settings.clockBrightness
        ready = true
        if (visible)
            timeout.restart()
    }
    onVisibleChanged: {
        if (visible)
            timeout.restart()
    }

    Item {
        id: frame
        objectName: "settingsFrame"
        anchors.centerIn: parent
        width: 800 * settingsWindow.unit
        height: 480 * settingsWindow.unit

        Text {
            id: title
            objectName: "settingsTitle"
            x: 20 * settingsWindow.unit
            y: 20 * settingsWindow.unit
            text: "Norvale Settings"
            color: "white"
            font.family: "Noto Sans"
            font.pixelSize: 28 * settingsWindow.unit
            horizontalAlignment: Text.AlignLeft
            MouseArea {
                anchors.fill: parent
                onClicked: settingsWindow.leave()
            }
        }

        Text {
            objectName: "deviceAddress"
            text: "(" + Roon.ipAddress + ")"
            color: "white"
            font.family: "Noto Sans"
            font.pixelSize: 20 * settingsWindow.unit
            horizontalAlignment: Text.AlignRight
            anchors.right: saveButton.right
            anchors.rightMargin: 493 * settingsWindow.unit
            anchors.verticalCenter: title.verticalCenter
            anchors.verticalCenterOffset: 34 * settingsWindow.unit
        }

        Text {
            id: brightnessLabel
            objectName: "brightnessLabel"
            x: 40 * settingsWindow.unit
            y: 131 * settingsWindow.unit
            text: "Screen brightness"
            color: "white"
            font.family: "Noto Sans"
            font.pixelSize: 16 * settingsWindow.unit
        }

        TrackSlider {
            id: brightnessSlider
            objectName: "brightnessSlider"
            x: 261 * settingsWindow.unit
            width: 317 * settingsWindow.unit
            height: 40 * settingsWindow.unit
            anchors.verticalCenter: brightnessLabel.verticalCenter
            from: ScreenController.minBrightness
            to: ScreenController.maxBrightness
            stepSize: 1
            onValueChanged: {
                if (!settingsWindow.ready)
                    return
                Settings.brightness = Math.round(value)
                timeout.restart()
            }
        }

        Text {
            id: clockBrightnessLabel
            x: brightnessLabel.x
            anchors.top: brightnessLabel.bottom
            anchors.topMargin: 25 * settingsWindow.unit
            text: "Clock brightness"
            color: "white"
            font.family: "Noto Sans"
            font.pixelSize: 16 * settingsWindow.unit
        }

        TrackSlider {
            id: clockBrightnessSlider
            objectName: "clockBrightnessSlider"
            x: 261 * settingsWindow.unit
            width: 317 * settingsWindow.unit
            height: 40 * settingsWindow.unit
            anchors.verticalCenter: clockBrightnessLabel.verticalCenter
            from: ScreenController.minBrightness
            to: ScreenController.maxBrightness
            stepSize: 1
            onValueChanged: {
                if (!settingsWindow.ready)
                    return
                Settings.clockBrightness = Math.round(value)
                timeout.restart()
            }
        }

        Text {
            anchors.centerIn: parent
            text: "For other screen settings please visit Norvale's webpage"
            color: "white"
            font.family: "Noto Sans"
            font.italic: true
            font.pixelSize: 20 * settingsWindow.unit
        }

        Button {
            id: saveButton
            objectName: "saveButton"
            text: "Save"
            font.family: "Noto Sans"
            font.pixelSize: 20 * settingsWindow.unit
            width: 100 * settingsWindow.unit
            height: 40 * settingsWindow.unit
            anchors.right: parent.right
            anchors.rightMargin: 30 * settingsWindow.unit
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 30 * settingsWindow.unit
            onClicked: {
                console.log("SettingsWindow: SAVE")
                ScreenController.saveSettings()
                Navigation.clickedLeaveSettings()
            }
        }
    }

    Timer {
        id: timeout
        objectName: "settingsTimeout"
        interval: 30000
        repeat: false
        onTriggered: {
            console.log("SettingsWindow: time out")
            settingsWindow.leave()
        }
    }
}
