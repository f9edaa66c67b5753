import QtQuick 2.15
import Norvale.Roon 1.0
import Norvale.Screen 1.0

// Shared look of the information screens: a titled header, a few text lines
// and the hint where the appliance can be configured.
Rectangle {
    id: info
    property string title: ""
    property var lines: []

    color: "black"
    width: ScreenController.width
    height: ScreenController.height

    Item {
        id: header
        x: 0.05 * info.width
        y: 0.05 * info.height
        width: 0.6 * info.width
        height: 0.15 * info.height

        Item {
            id: iconCell
            width: 0.15 * header.width
            height: header.height
            Image {
                anchors.fill: parent
                source: "../icons/round_error_outline_white_48dp.png"
                fillMode: Image.PreserveAspectFit
            }
        }

        Item {
            id: titleBox
            anchors.left: iconCell.right
            width: header.width - iconCell.width
            height: header.height
            Text {
                objectName: "infoTitle"
                anchors.fill: parent
                anchors.leftMargin: 0.02 * titleBox.width
                verticalAlignment: Text.AlignVCenter
                text: info.title
                color: "#ffffff"
                font.family: "Noto Sans"
                font.pixelSize: Math.max(1, titleBox.width / 16)
            }
        }
    }

    Column {
        x: header.x
        anchors.top: header.bottom
        Repeater {
            model: info.lines
            Item {
                id: lineBox
                width: 0.9 * info.width
                height: 0.1 * info.height
                Text {
                    objectName: "infoLine"
                    anchors.fill: parent
                    anchors.leftMargin: 0.02 * lineBox.width
                    verticalAlignment: Text.AlignVCenter
                    textFormat: Text.StyledText
                    text: modelData
                    color: "#a8a0a0"
                    font.family: "Noto Sans"
                    font.pixelSize: Math.max(1, lineBox.width / 32)
                }
            }
        }
    }

    Item {
        id: hintBox
        width: 0.9 * info.width
        height: 0.08 * info.height
        anchors.horizontalCenter: parent.horizontalCenter
        y: info.height - 0.15 * info.height - height
        Text {
            anchors.fill: parent
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            textFormat: Text.StyledText
            text: "For configuring <b>Norvale</b> you can point your browser to:"
            color: "#a8a0a0"
            font.family: "Noto Sans"
            font.pixelSize: Math.max(1, hintBox.width / 32)
        }
    }

    Item {
        id: addressBox
        width: hintBox.width
        height: hintBox.height
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: hintBox.bottom
        Text {
            objectName: "addressHint"
            anchors.fill: parent
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            textFormat: Text.StyledText
            text: "<b>http://" + Roon.localHostName + ".local</b> or <b>http://" + Roon.ipAddress + "</b>"
            color: "#a8a0a0"
            font.family: "Noto Sans"
            font.pixelSize: Math.max(1, addressBox.width / 32)
        }
    }
}
