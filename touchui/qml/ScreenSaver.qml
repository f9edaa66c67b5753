import QtQuick 2.15
import Norvale.Navigation 1.0

// Black while the backlight is off; any tap wakes the display.
Rectangle {
    objectName: "screenSaverScreen"
    color: "black"
    width: 800
    height: 480

    MouseArea {
        anchors.fill: parent
        onClicked: Navigation.leaveScreenSaver()
    }
}
