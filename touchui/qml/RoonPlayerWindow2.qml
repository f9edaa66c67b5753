import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtQml 2.15
import QtGraphicalEffects 1.15
import Norvale.Player 1.0
import Norvale.Navigation 1.0
import Norvale.Screen 1.0
import Norvale.Settings 1.0
import Norvale.NorvaleState 1.0

// The now-playing screen of the followed zone.
Rectangle {
    id: playerScreen
    objectName: "playerScreen"
    color: "black"
    width: ScreenController.width
    height: ScreenController.height

    readonly property int leftMargin: Math.floor(0.01 * ScreenController.height)
    readonly property int bottomMargin: Math.floor(0.01 * ScreenController.height)
    readonly property int rightMargin: leftMargin
    property real volumeBoxOpacity: 0.1

    property string songText: ""
    property string albumText: ""
    property string artistText: ""
    property string imageSource: "image://norvale/" + Player.imageKey

    readonly property string logoSource: "image://norvale/__NORVALE_LOGO__"
    readonly property string iconDir: "../icons/"

    function nothingPlaying() {
        return Player.queueItemsRemaining === 0 && Player.roonState !== "playing"
                && Player.roonState !== "loading" && !Player.playAllowed
    }

    function updateState() {
        var state = Player.roonState
        if (state === "paused" || state === "stopped")
            playIcon.source = iconDir + "round_play_arrow_white_48dp.png"
        else if (state === "playing")
            playIcon.source = iconDir + (Player.seekAllowed ? "round_pause_white_48dp.png"
                                                            : "round_stop_white_48dp.png")

        radioIcon.source = iconDir + (Player.autoRadio ? "ic_radio_blue_48dp.png" : "ic_radio_white_48dp.png")
        shuffleIcon.source = iconDir + (Player.shuffle ? "ic_shuffle_blue_48dp.png" : "ic_shuffle_white_48dp.png")
        if (Player.loop === "disabled") {
            loopIcon.source = iconDir + "ic_loop_white_48dp.png"
            loopBadge.shown = false
        } else if (Player.loop === "loop") {
            loopIcon.source = iconDir + "ic_loop_blue_48dp.png"
            loopBadge.shown = false
        } else if (Player.loop === "loop_one") {
            loopIcon.source = iconDir + "ic_loop_blue_48dp.png"
            loopBadge.shown = true
        }

        // An unknown length leaves the bar empty.
        progressFill.width = Player.length > 0
                ? Math.floor(Player.seekPosition / Player.length * progressBar.width) : 0
        positionText.text = Player.seekPositionText
        lengthText.text = Player.lengthText

        if (nothingPlaying()) {
            albumText = ""
            artistText = ""
            songText = "Nothing Playing"
            imageSource = logoSource
        } else {
            albumText = Player.album
            artistText = Player.artist
            songText = Player.song
            imageSource = "image://norvale/" + Player.imageKey
        }
    }

    Component.onCompleted: updateState()

    Connections {
        target: Player
        function onRoonStateChanged() { playerScreen.updateState() }
        function onSeekPositionChanged() { playerScreen.updateState() }
        function onLengthChanged() { playerScreen.updateState() }
        function onAlbumChanged() { playerScreen.updateState() }
        function onImageKeyChanged() { playerScreen.updateState() }
        function onSongChanged() { playerScreen.updateState() }
        function onArtistChanged() { playerScreen.updateState() }
        function onAutoRadioChanged() { playerScreen.updateState() }
        function onShuffleChanged() { playerScreen.updateState() }
        function onLoopChanged() { playerScreen.updateState() }
        function onVolumeAvailableChanged() { playerScreen.updateState() }
        function onVolumeChanged() {
            playerScreen.volumeBoxOpacity = 1.0
            volumePopup.updateVolume(Player.volume)
            dimTimer.restart()
            playerScreen.updateState()
        }
        function onQueueItemsRemainingChanged() { playerScreen.updateState() }
        function onPrevAllowedChanged() { playerScreen.updateState() }
        function onNextAllowedChanged() { playerScreen.updateState() }
        function onPauseAllowedChanged() { playerScreen.updateState() }
        function onPlayAllowedChanged() { playerScreen.updateState() }
        function onSeekAllowedChanged() { playerScreen.updateState() }
    }

    Image {
        id: backgroundImage
        objectName: "backgroundImage"
        anchors.fill: parent
        source: playerScreen.imageSource
        fillMode: Image.PreserveAspectCrop
        visible: false
        onStatusChanged: {
            if (status === Image.Error)
                console.error("imageBlurredBackground::onStatusChanged() ERROR!")
        }
    }

    GaussianBlur {
        objectName: "blurredBackground"
        anchors.fill: backgroundImage
        source: backgroundImage
        opacity: 0.2
        deviation: 9
        radius: 32
        samples: 16
        visible: Settings.ShowBlurBackground
    }

    MouseArea {
        objectName: "settingsSpot"
        width: ScreenController.width / 10
        height: width
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        onClicked: Navigation.clickedGotoSettings()
    }

    MouseArea {
        objectName: "cycleSpot"
        width: ScreenController.width / 10
        height: width
        anchors.right: parent.right
        anchors.top: parent.top
        onClicked: Navigation.cycleDisplayOutput()
    }

    Rectangle {
        id: coverArt
        objectName: "coverArt"
        x: playerScreen.leftMargin
        anchors.bottom: parent.bottom
        anchors.bottomMargin: playerScreen.bottomMargin
        width: 0.5 * ScreenController.width
        height: width
        color: "transparent"
        border.width: 4
        border.color: "#a8a0a0"
        radius: 1

        Image {
            id: coverImage
            objectName: "coverImage"
            anchors.fill: parent
            anchors.margins: 4
            source: playerScreen.imageSource
            fillMode: Image.PreserveAspectFit
            cache: true
            smooth: false
            onStatusChanged: {
                if (status === Image.Error)
                    console.error("imageCoverArt::onStatusChanged() ERROR!")
            }
        }

        MouseArea {
            anchors.fill: parent
            onClicked: Navigation.cycleDisplayOutput()
        }
    }

    Item {
        id: panel
        objectName: "rightPanel"
        x: coverArt.x + coverArt.width + 0.01 * ScreenController.width
        width: ScreenController.width - playerScreen.rightMargin - x
        height: ScreenController.width / 2
        anchors.bottom: parent.bottom
        anchors.bottomMargin: playerScreen.bottomMargin

        Item {
            id: albumBox
            anchors.top: parent.top
            width: parent.width
            height: 0.12 * parent.height
            Marquee {
                objectName: "albumLine"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                text: playerScreen.albumText
                textColor: "#a8a0a0"
                fontSize: ScreenController.width / 28
                scrollDuration: 8000
                enableScrolling: Settings.scrolling
            }
        }

        Item {
            id: artistBox
            anchors.top: albumBox.bottom
            width: parent.width
            height: 0.12 * parent.height
            Marquee {
                objectName: "artistLine"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                text: playerScreen.artistText
                textColor: "#ffffff"
                fontSize: ScreenController.width / 26
                scrollDuration: 10000
                enableScrolling: Settings.scrolling
            }
        }

        Item {
            id: volumeBox
            objectName: "volumeBox"
            visible: Player.volumeAvailable
            opacity: playerScreen.volumeBoxOpacity
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 0.62 * parent.height
            anchors.horizontalCenter: parent.horizontalCenter
            width: 0.5 * parent.width
            height: 0.15 * parent.height

            Row {
                anchors.fill: parent
                Item {
                    width: parent.width / 2
                    height: parent.height
                    Image {
                        anchors.fill: parent
                        source: "../icons/baseline_volume_up_white_48.png"
                        fillMode: Image.PreserveAspectFit
                    }
                }
                Item {
                    id: volumeCell
                    width: parent.width / 2
                    height: parent.height
                    Text {
                        objectName: "volumeText"
                        anchors.fill: parent
                        verticalAlignment: Text.AlignVCenter
                        text: Player.volume.toFixed(Player.volumeDisplayPrecision)
                        color: "white"
                        font.bold: true
                        font.family: "Noto Sans"
                        font.pixelSize: Math.max(1, volumeCell.width / 2.5)
                    }
                }
            }

            MouseArea {
                anchors.fill: parent
                onClicked: {
                    volumePopup.updateVolume(Player.volume)
                    volumePopup.open()
                }
            }
        }

        RowLayout {
            id: optionRow
            objectName: "optionRow"
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 0.45 * parent.height
            anchors.horizontalCenter: parent.horizontalCenter
            height: 0.22 * parent.height
            width: 0.75 * parent.width
            spacing: 0
            readonly property bool iconsVisible: !Settings.hideOptionsButtons && Player.roonState !== "stopped"

            Item {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.fillHeight: true
                Image {
                    id: radioIcon
                    objectName: "radioIcon"
                    anchors.centerIn: parent
                    width: 0.4 * parent.width
                    height: 0.4 * parent.height
                    fillMode: Image.PreserveAspectFit
                    opacity: 0.9
                    visible: optionRow.iconsVisible
                }
                MouseArea {
                    objectName: "radioButton"
                    anchors.fill: parent
                    anchors.margins: -10
                    onClicked: Player.clickedRadioButton()
                }
            }
            Item {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.fillHeight: true
                Image {
                    id: shuffleIcon
                    objectName: "shuffleIcon"
                    anchors.centerIn: parent
                    width: 0.4 * parent.width
                    height: 0.4 * parent.height
                    fillMode: Image.PreserveAspectFit
                    opacity: 0.9
                    visible: optionRow.iconsVisible
                }
                MouseArea {
                    objectName: "shuffleButton"
                    anchors.fill: parent
                    onClicked: Player.clickedShuffleButton()
                }
            }
            Item {
                id: loopCell
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.fillHeight: true
                Image {
                    id: loopIcon
                    objectName: "loopIcon"
                    anchors.centerIn: parent
                    width: 0.4 * parent.width
                    height: 0.4 * parent.height
                    fillMode: Image.PreserveAspectFit
                    opacity: 0.9
                    visible: optionRow.iconsVisible
                }
                Text {
                    id: loopBadge
                    objectName: "loopBadge"
                    // The badge belongs to the repeat icon and hides with it.
                    property bool shown: false
                    visible: shown && optionRow.iconsVisible
                    text: "1"
                    color: "#5A9BE3"
                    font.family: "Noto Sans"
                    font.pixelSize: Math.max(1, loopCell.height / 4)
                    x: 0.25 * loopCell.height
                    y: 0.2 * loopCell.height
                }
                MouseArea {
                    objectName: "loopButton"
                    anchors.fill: parent
                    onClicked: Player.clickedLoopButton()
                }
            }
        }

        RowLayout {
            id: transportRow
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 0.22 * parent.height
            anchors.horizontalCenter: parent.horizontalCenter
            height: 0.22 * parent.height
            width: 0.75 * parent.width
            spacing: 0

            Item {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.fillHeight: true
                Image {
                    objectName: "prevIcon"
                    anchors.centerIn: parent
                    width: 0.8 * parent.width
                    height: 0.8 * parent.height
                    fillMode: Image.PreserveAspectFit
                    source: "../icons/round_skip_previous_white_48dp.png"
                    opacity: 0.9
                    visible: Player.prevAllowed
                }
                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -10
                    onClicked: Player.prev()
                }
            }
            Item {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.fillHeight: true
                Image {
                    id: playIcon
                    objectName: "playIcon"
                    anchors.fill: parent
                    fillMode: Image.PreserveAspectFit
                    source: "../icons/round_play_arrow_white_48dp.png"
                    opacity: 0.9
                    visible: Player.playAllowed || Player.pauseAllowed
                }
                MouseArea {
                    objectName: "playButton"
                    anchors.fill: parent
                    onClicked: Player.playPause()
                }
            }
            Item {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.fillHeight: true
                Image {
                    objectName: "nextIcon"
                    anchors.centerIn: parent
                    width: 0.8 * parent.width
                    height: 0.8 * parent.height
                    fillMode: Image.PreserveAspectFit
                    source: "../icons/round_skip_next_white_48dp.png"
                    opacity: 0.9
                    visible: Player.nextAllowed
                }
                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -10
                    onClicked: Player.next()
                }
            }
        }

        Rectangle {
            objectName: "updateButton"
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 0.15 * parent.height
            anchors.horizontalCenter: parent.horizontalCenter
            height: 0.07 * parent.height
            width: parent.width / 2.5
            radius: 10
            color: "orange"
            border.width: 1
            border.color: "black"
            visible: NorvaleState.UpdateAvailable && !NorvaleState.UpdateInstalling
            Text {
                anchors.centerIn: parent
                text: "Update Available!"
                color: "black"
                font.family: "Noto Sans"
                font.pixelSize: Math.max(1, parent.height / 2)
            }
            MouseArea {
                anchors.fill: parent
                onClicked: Player.installUpdate()
            }
        }

        Item {
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 0.04 * parent.height
            anchors.horizontalCenter: parent.horizontalCenter
            height: 0.1 * parent.height
            width: 0.6 * parent.width
            Text {
                objectName: "zoneName"
                anchors.fill: parent
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                text: Player.zone
                color: "white"
                elide: Text.ElideRight
                font.family: "Noto Sans"
                font.pixelSize: Math.max(1, ScreenController.width / 32)
            }
            MouseArea {
                objectName: "zoneButton"
                anchors.fill: parent
                anchors.margins: -10
                onClicked: zonePopup.open()
            }
        }

        Text {
            id: positionText
            objectName: "positionText"
            anchors.left: parent.left
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 0.04 * parent.height
            height: 0.1 * parent.height
            width: 0.3 * parent.width
            verticalAlignment: Text.AlignVCenter
            horizontalAlignment: Text.AlignLeft
            color: "#a8a0a0"
            font.family: "Noto Sans"
            font.pixelSize: Math.max(1, ScreenController.width / 28)
            visible: Player.playAllowed || Player.pauseAllowed
        }

        Text {
            id: lengthText
            objectName: "lengthText"
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 0.04 * parent.height
            height: 0.1 * parent.height
            width: 0.3 * parent.width
            verticalAlignment: Text.AlignVCenter
            horizontalAlignment: Text.AlignRight
            color: "#a8a0a0"
            font.family: "Noto Sans"
            font.pixelSize: Math.max(1, ScreenController.width / 28)
            visible: (Player.playAllowed || Player.pauseAllowed)
                     && (Player.seekAllowed || Player.queueItemsRemaining > 0)
        }

        Rectangle {
            id: progressBar
            objectName: "progressBar"
            anchors.bottom: parent.bottom
            width: parent.width
            height: 0.03 * parent.height
            color: "transparent"
            border.color: "#5A9BE3"
            radius: 1
            visible: Player.playAllowed || Player.pauseAllowed
            Rectangle {
                id: progressFill
                objectName: "progressFill"
                x: 1
                y: 1
                height: parent.height - 2
                width: 0
                color: "#5A9BE3"
            }
        }
    }

    Item {
        id: songBox
        x: 0.01 * ScreenController.width
        y: 0
        width: ScreenController.width - 0.02 * ScreenController.width
        height: coverArt.y
        Marquee {
            objectName: "songLine"
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width
            text: playerScreen.songText
            textColor: "white"
            boldFont: true
            fontSize: ScreenController.width === 800 ? songBox.height / 1.7 : songBox.height / 1.4
            scrollDuration: 18000
            enableScrolling: Settings.scrolling
        }
    }

    VolumeSlider {
        id: volumePopup
        objectName: "volumePopup"
        from: Player.limitMinVolume
        to: Player.limitSoftVolume
        stepSize: Player.volumeStep
        isRotated: ScreenController.rotated
        onVolumeDown: Player.commandVolumeDown()
        onVolumeUp: Player.commandVolumeUp()
    }

    ZoneDialog {
        id: zonePopup
        objectName: "zonePopup"
        isRotated: ScreenController.rotated
        onZoneSelected: Player.selectZone(zone_selected)
    }

    Timer {
        id: dimTimer
        objectName: "volumeDimTimer"
        interval: 2500
        repeat: false
        onTriggered: playerScreen.volumeBoxOpacity = 0.1
    }
}
