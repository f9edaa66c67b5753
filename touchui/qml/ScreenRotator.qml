import QtQuick 2.15
import QtQuick.Window 2.15
import Norvale.Screen 1.0

// Turns its content for panels mounted upside down or on their side.
Item {
    id: rotator
    property bool isSwapped: false
    property bool isRotated: false

    anchors.centerIn: parent
    rotation: isRotated ? ScreenController.rotation : 0
    width: isSwapped ? parent.height : parent.width
    height: isSwapped ? parent.width : parent.height

    Component.onCompleted: {
        if (isRotated) {
            console.log("ScreenRotator: width " + width + ", height " + height + ", angle " + rotation)
            Window.window.showFullScreen()
        }
    }
}
