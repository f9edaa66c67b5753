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

    // The window sizes the wrapper only once it is shown, so the geometry is
    // logged when it is first known.
    property bool geometryLogged: false
    function logGeometry() {
        if (!isRotated || geometryLogged || width <= 0 || height <= 0)
            return
        geometryLogged = true
        console.log("ScreenRotator: width " + width + ", height " + height + ", angle " + rotation)
    }
    onWidthChanged: logGeometry()
    onHeightChanged: logGeometry()

    Component.onCompleted: {
        if (isRotated) {
            Window.window.showFullScreen()
            logGeometry()
        }
    }
}
