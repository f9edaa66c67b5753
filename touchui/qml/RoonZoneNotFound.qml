import QtQuick 2.15
import Norvale.Navigation 1.0
import Norvale.Player 1.0
import Norvale.RoonZones 1.0
import Norvale.Screen 1.0

InformationLayout {
    id: zoneNotFound
    objectName: "zoneNotFoundScreen"
    title: "Zone Not Found"
    lines: ["We're still waiting for Roon zone <b>" + Player.wantedZone + "</b> to appear...",
        "• Is the correct zone configured in <b>Norvale?</b>",
        "• Is the zone enabled in <b>Roon</b>?",
        "• Is your DAC turned on?"]

    MouseArea {
        anchors.fill: parent
        onClicked: Navigation.cycleDisplayOutput()
    }

    Item {
        id: selectBox
        width: 0.9 * zoneNotFound.width
        height: 0.15 * zoneNotFound.height
        anchors.horizontalCenter: parent.horizontalCenter
        y: zoneNotFound.height - 0.23 * zoneNotFound.height - height

        Rectangle {
            objectName: "selectZoneButton"
            anchors.fill: parent
            color: "black"
            radius: 10
            border.color: "white"
            border.width: 2
            visible: RoonZones.zones.length > 0
            Text {
                anchors.fill: parent
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                text: "Or click here to select a different zone"
                color: "white"
                font.family: "Noto Sans"
                font.pixelSize: Math.max(1, selectBox.width / 26)
            }
            MouseArea {
                anchors.fill: parent
                onClicked: zonePopup.open()
            }
        }
    }

    ZoneDialog {
        id: zonePopup
        objectName: "zonePopup"
        isRotated: ScreenController.rotated
        onZoneSelected: Player.selectZone(zone_selected)
    }
}
