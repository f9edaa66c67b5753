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

    modal: true
    anchors.centerIn: Overlay.overlay
    padding: 0
    background: Item {}

    onOpened: {
        zoneList.currentIndex = 0
        closeTimer.restart()
    }
    onAboutToHide: closeTimer.stop()

    Rectangle {
        width: ScreenController.width - 100
        height: ScreenController.height - 100
        color: "#a8a0a0"
        border.color: "#5A9BE3"
        border.width: 5
        radius: 8
        opacity: 0.9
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
