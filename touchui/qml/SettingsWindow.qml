import QtQuick 2.15
import QtQuick.Controls 2.15
import Norvale.Navigation 1.0
import Norvale.Roon 1.0
import Norvale.Screen 1.0
import Norvale.Settings 1.0

Rectangle {
    id: settingsWindow
    objectName: "settingsScreen"
    color: "black"
    width: 800
    height: 480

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

    Text {
        id: title
        x: 20
        y: 20
        text: "Norvale Settings"
        color: "white"
        font.family: "Noto Sans"
        font.pixelSize: 28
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
        font.pixelSize: 20
        horizontalAlignment: Text.AlignRight
        anchors.right: saveButton.right
        anchors.rightMargin: 493
        anchors.verticalCenter: title.verticalCenter
        anchors.verticalCenterOffset: 34
    }

    Text {
        id: brightnessLabel
        x: 40
        y: 131
        text: "Screen brightness"
        color: "white"
        font.family: "Noto Sans"
        font.pixelSize: 16
    }

    Slider {
        id: brightnessSlider
        objectName: "brightnessSlider"
        x: 261
        width: 317
        height: 40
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
        anchors.topMargin: 25
        text: "Clock brightness"
        color: "white"
        font.family: "Noto Sans"
        font.pixelSize: 16
    }

    Slider {
        id: clockBrightnessSlider
        objectName: "clockBrightnessSlider"
        x: 261
        width: 317
        height: 40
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
        font.pixelSize: 20
    }

    Button {
        id: saveButton
        objectName: "saveButton"
        text: "Save"
        font.family: "Noto Sans"
        font.pixelSize: 20
        anchors.right: parent.right
        anchors.rightMargin: 30
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 30
        onClicked: {
            console.log("SettingsWindow: SAVE")
            ScreenController.saveSettings()
            Navigation.clickedLeaveSettings()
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
