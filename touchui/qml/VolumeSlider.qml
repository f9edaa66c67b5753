import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Controls 2.15
import Norvale.Player 1.0
import Norvale.Screen 1.0

// The volume pop-up: a slider between the zone's limits and two step buttons.
Popup {
    id: volumePopup
    property bool isRotated: false
    property real from: 0
    property real to: 100
    property real stepSize: 1

    signal volumeUp(int vol)
    signal volumeDown(int vol)

    function updateVolume(value) {
        slider.value = value
    }

    function figure(value) {
        return Number(value).toFixed(Player.volumeDisplayPrecision)
    }

    // Sized like its panel, so that centring the pop-up centres the panel.
    modal: true
    anchors.centerIn: Overlay.overlay
    padding: 0
    contentWidth: panel.width
    contentHeight: panel.height
    background: Item {}

    onOpened: closeTimer.restart()
    onAboutToHide: closeTimer.stop()

    // Screens load asynchronously, so the window is known only once the
    // screen holding the pop-up has been placed in it.
    readonly property var hostWindow: parent ? parent.Window.window : null
    onHostWindowChanged: {
        if (isRotated && hostWindow)
            hostWindow.showFullScreen()
    }

    Rectangle {
        id: panel
        objectName: "volumePanel"
        width: 600
        height: 200
        radius: 4
        color: "#a8a0a0"
        border.color: "#444"
        // Opaque: the screen's own text must not show through the figures.
        opacity: 1.0
        rotation: volumePopup.isRotated ? ScreenController.rotation : 0

        Image {
            x: 15
            y: 62
            width: 75
            height: 75
            source: "../icons/baseline_volume_down_black_48dp.png"
            MouseArea {
                objectName: "volumeDownButton"
                anchors.fill: parent
                onClicked: {
                    volumePopup.volumeDown(slider.value)
                    closeTimer.restart()
                }
            }
        }

        Image {
            x: 505
            y: 62
            width: 75
            height: 75
            source: "../icons/baseline_volume_up_black_48dp.png"
            MouseArea {
                objectName: "volumeUpButton"
                anchors.fill: parent
                onClicked: {
                    volumePopup.volumeUp(slider.value)
                    closeTimer.restart()
                }
            }
        }

        TrackSlider {
            id: slider
            objectName: "volumeSlider"
            x: 90
            y: 78
            width: 400
            height: 40
            trackColor: "#696969"
            fillColor: "#1f5fa8"
            from: volumePopup.from
            to: volumePopup.to
            stepSize: volumePopup.stepSize
            value: Player.volume
            onMoved: {
                closeTimer.stop()
                Player.movedVolumeSlider(value)
            }
            onPressedChanged: {
                if (pressed)
                    closeTimer.stop()
                else
                    closeTimer.restart()
            }
        }

        Text {
            x: 40
            y: 140
            text: volumePopup.figure(Player.limitMinVolume)
            font.family: "Noto Sans"
            font.bold: true
            font.pixelSize: 26
            color: "#696969"
        }
        Text {
            x: 530
            y: 140
            text: volumePopup.figure(Player.limitMaxVolume)
            font.family: "Noto Sans"
            font.bold: true
            font.pixelSize: 26
            color: "#696969"
        }
        Text {
            x: 460
            y: 110
            text: volumePopup.figure(Player.limitSoftVolume)
            font.family: "Noto Sans"
            font.pixelSize: 22
            color: "#696969"
        }
        Text {
            objectName: "volumeFigure"
            x: 275
            y: 20
            text: volumePopup.figure(Player.volume)
            font.family: "Noto Sans"
            font.bold: true
            font.pixelSize: 48
            color: "black"
        }
    }

    Timer {
        id: closeTimer
        objectName: "volumeCloseTimer"
        interval: 5000
        repeat: false
        onTriggered: volumePopup.close()
    }
}
