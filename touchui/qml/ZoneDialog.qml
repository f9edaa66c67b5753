import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Controls 2.15
import Norvale.RoonZones 1.0
import Norvale.Screen 1.0

// Lets the user pick another zone to follow.
Popup {
    id: zoneDialog
    property bool isRotated: false
    signal zoneSelected(string zone_selected)

    // The pop-up takes its panel's size so that centring it in the window's
    // overlay centres the panel; a rotated panel turns about that same centre.
    modal: true
    anchors.centerIn: Overlay.overlay
    padding: 0
    contentWidth: panel.width
    contentHeight: panel.height
    background: Item {}

    onOpened: {
        zoneList.currentIndex = 0
        closeTimer.restart()
    }
    onAboutToHide: closeTimer.stop()

    Rectangle {
        id: panel
        objectName: "zonePanel"
        width: ScreenController.width - 100
        height: ScreenController.height - 100
        color: "#a8a0a0"
        border.color: "#5A9BE3"
        border.width: 5
        radius: 8
        // Opaque: the zone names must not mix with the screen below.
        opacity: 1.0
        rotation: zoneDialog.isRotated ? ScreenController.rotation : 0

        ListView {
            id: zoneList
            objectName: "zoneList"
            anchors.fill: parent
            anchors.margins: 10
            clip: true
            model: RoonZones.zones
            highlightFollowsCurrentItem: true
            onMovementStarted: closeTimer.restart()

            header: Item {
                width: zoneList.width
                height: zoneList.height / 8
                Rectangle {
                    anchors.fill: parent
                    anchors.topMargin: 5
                    anchors.leftMargin: 5
                    anchors.rightMargin: 5
                    color: "darkgrey"
                    radius: 5
                    Text {
                        anchors.centerIn: parent
                        text: "Available Zones (" + zoneList.count + ")"
                        font.family: "Noto Sans"
                        font.italic: true
                        font.pixelSize: Math.max(1, zoneList.height / 14)
                    }
                }
            }

            highlight: Rectangle {
                color: "lightsteelblue"
                radius: 5
            }

            delegate: Item {
                width: zoneList.width
                height: zoneList.height / 8
                Text {
                    anchors.fill: parent
                    anchors.leftMargin: 10
                    verticalAlignment: Text.AlignVCenter
                    text: modelData
                    elide: Text.ElideRight
                    font.family: "Noto Sans"
                    font.pixelSize: Math.max(1, zoneList.height / 12)
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        closeTimer.stop()
                        zoneDialog.close()
                        zoneDialog.zoneSelected(modelData)
                    }
                }
            }
        }
    }

    Timer {
        id: closeTimer
        objectName: "zoneCloseTimer"
        interval: 5000
        repeat: false
        onTriggered: zoneDialog.close()
    }
}
