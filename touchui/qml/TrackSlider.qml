import QtQuick 2.15
import QtQuick.Controls 2.15

// A slider whose track and filled part stand out from the surface it sits on, at
// any size: the track, fill and handle follow the slider's height.
Slider {
    id: control
    property color trackColor: "#8a8484"
    property color fillColor: "#5A9BE3"
    property color handleColor: "#ffffff"

    implicitWidth: 200
    implicitHeight: 40
    padding: 0
    readonly property real trackThickness: Math.max(4, Math.round(height / 6))
    readonly property real handleSize: Math.max(16, Math.round(height * 0.7))

    background: Rectangle {
        objectName: "sliderTrack"
        x: control.handleSize / 2
        y: (control.height - height) / 2
        width: control.width - control.handleSize
        height: control.trackThickness
        radius: height / 2
        color: control.trackColor

        Rectangle {
            objectName: "sliderFill"
            width: control.visualPosition * parent.width
            height: parent.height
            radius: height / 2
            color: control.fillColor
        }
    }

    handle: Rectangle {
        x: control.visualPosition * (control.width - width)
        y: (control.height - height) / 2
        width: control.handleSize
        height: width
        radius: width / 2
        color: control.pressed ? Qt.darker(control.handleColor, 1.15) : control.handleColor
        border.color: "#444444"
        border.width: Math.max(1, Math.round(width / 20))
    }
}
