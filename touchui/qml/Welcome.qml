import QtQuick 2.15
import Norvale.Screen 1.0

Rectangle {
    id: welcome
    objectName: "welcomeScreen"
    color: "black"
    width: ScreenController.width
    height: ScreenController.height

    Item {
        width: 0.4 * welcome.width
        height: 0.2 * welcome.height
        x: (welcome.width - width) / 2 + 0.2 * welcome.width
        y: (welcome.height - height) / 2 - 0.2 * welcome.height
        Text {
            anchors.centerIn: parent
            text: "Welcome!"
            color: "white"
            font.family: "Noto Sans"
            font.pixelSize: Math.max(1, welcome.width / 16)
        }
    }

    Item {
        x: 0
        width: 0.5 * welcome.width
        height: 0.8 * welcome.height
        anchors.verticalCenter: parent.verticalCenter
        Image {
            anchors.fill: parent
            source: "../images/Norvale_logo_v020-07.png"
            fillMode: Image.PreserveAspectFit
        }
    }
}
