import QtQuick 2.15

// Stays until the unit restarts after the update.
InformationLayout {
    objectName: "updateInstallingScreen"
    title: "Update in progress..."
    lines: ["",
        "Good news, your unit is being updated!",
        "When the update is finished, your unit will restart.",
        ""]
}
