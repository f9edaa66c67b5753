import QtQuick 2.15

// One line of text that scrolls through when it does not fit, or, with scrolling
// off, ends in an ellipsis where the line ends.
Item {
    id: marquee
    property color textColor: "#ed3131"
    property bool boldFont: false
    property real fontSize: 20
    property string fontFamily: "Noto Sans"
    property string text: ""
    property int scrollDuration: 200 * text.length
    property bool enableScrolling: false

    clip: true
    height: label.height

    Text {
        id: label
        objectName: "marqueeLabel"
        x: 0
        text: marquee.text
        color: marquee.textColor
        font.bold: marquee.boldFont
        font.pixelSize: Math.max(1, marquee.fontSize)
        font.family: marquee.fontFamily
        wrapMode: Text.NoWrap
        width: marquee.enableScrolling ? implicitWidth : marquee.width
        elide: marquee.enableScrolling ? Text.ElideNone : Text.ElideRight
    }

    NumberAnimation {
        target: label
        property: "x"
        from: marquee.width
        to: -label.width
        duration: Math.max(1, marquee.scrollDuration)
        loops: Animation.Infinite
        running: marquee.enableScrolling && label.width > marquee.width
        onRunningChanged: {
            if (!running)
                label.x = 0
        }
    }
}
