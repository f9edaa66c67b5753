import QtQuick 2.15
import Norvale.Navigation 1.0
import Norvale.Screen 1.0
import Norvale.Settings 1.0

Rectangle {
    id: clock
    objectName: "clockScreen"
    color: "black"
    width: ScreenController.width
    height: ScreenController.height

    // The moment shown; tests may pin it.
    function tick(now) {
        if (Settings.timeFormat) {
            timeText.text = Qt.formatTime(now, "H:mm")
            amPmText.visible = false
        } else {
            // "Ah:mm" puts the marker first; dropping it leaves 12-hour time.
            timeText.text = Qt.formatTime(now, "Ah:mm").substring(2)
            amPmText.text = Qt.formatTime(now, "AP")
            amPmText.visible = true
        }
        dayNameText.text = Qt.formatDate(now, "dddd")
        monthText.text = Qt.formatDate(now, "MMMM")
        dayText.text = Qt.formatDate(now, "dd")
    }

    MouseArea {
        anchors.fill: parent
        onClicked: Navigation.blankScreen()
    }

    Timer {
        objectName: "clockTimer"
        interval: 1000
        repeat: true
        running: true
        triggeredOnStart: true
        onTriggered: clock.tick(new Date())
    }

    Item {
        id: timeBox
        width: 0.95 * clock.width
        height: 0.85 * clock.height
        x: (clock.width - width) / 2
        y: (clock.height - height) / 2 - 0.05 * clock.height
        Text {
            id: timeText
            objectName: "clockTime"
            anchors.fill: parent
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: Settings.clockColorRGB
            font.family: "Noto Sans"
            font.pixelSize: Math.max(1, timeBox.width / 2.8)
        }
    }

    Item {
        id: dayBox
        width: 0.1 * clock.width
        height: 0.1 * clock.height
        anchors.horizontalCenter: parent.horizontalCenter
        y: clock.height - 0.04 * clock.height - height
        Text {
            id: dayText
            objectName: "clockDay"
            anchors.fill: parent
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: Settings.clockColorRGB
            font.family: "Noto Sans"
            font.pixelSize: Math.max(1, 0.9 * dayBox.width)
        }
    }

    Item {
        id: dayNameBox
        width: 0.2 * clock.width
        height: 0.1 * clock.height
        x: 0.15 * clock.width
        y: clock.height - 0.04 * clock.height - height
        Text {
            id: dayNameText
            objectName: "clockDayName"
            anchors.fill: parent
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: Settings.clockColorRGB
            font.family: "Noto Sans"
            font.pixelSize: Math.max(1, 0.3 * dayNameBox.width)
        }
    }

    Item {
        id: monthBox
        width: 0.2 * clock.width
        height: 0.1 * clock.height
        x: clock.width - 0.15 * clock.width - width
        y: clock.height - 0.04 * clock.height - height
        Text {
            id: monthText
            objectName: "clockMonth"
            anchors.fill: parent
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: Settings.clockColorRGB
            font.family: "Noto Sans"
            font.pixelSize: Math.max(1, 0.3 * monthBox.width)
        }
    }

    Item {
        id: amPmBox
        width: 0.1 * clock.width
        height: 0.13 * clock.height
        x: timeBox.x + timeBox.width - width
        y: timeBox.y + timeBox.height - height - 0.18 * clock.height
        Text {
            id: amPmText
            objectName: "clockAmPm"
            anchors.fill: parent
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            visible: false
            color: Settings.clockColorRGB
            font.family: "Noto Sans"
            font.pixelSize: Math.max(1, 0.7 * amPmBox.width)
        }
    }
}
