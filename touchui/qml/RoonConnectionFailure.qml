import QtQuick 2.15
import Norvale.Navigation 1.0

InformationLayout {
    objectName: "connectionFailureScreen"
    title: "Connection Failure"
    lines: ["It seems there's a problem with the connection.",
        "• Is <b>Roon Core</b> running?",
        "• Is the <b>Norvale Extension</b> enabled In <b>Roon</b>?"]

    MouseArea {
        anchors.fill: parent
        onClicked: Navigation.cycleDisplayOutput()
    }
}
