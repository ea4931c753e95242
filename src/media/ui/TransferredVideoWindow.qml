// The window of a received video: the picture fills it, the playback controls float over its
// lower edge while the pointer moves or the video is paused.
import QtQuick
import QtQuick.Controls
import QtMultimedia
import Zephlora.Media

Window {
    id: window

    required property VideoPlayer player

    width: 720
    height: 445
    minimumWidth: 320
    minimumHeight: 200
    color: "black"
    // Above the Shelf, which may itself stay on top as the tray's panel.
    flags: Qt.Window | Qt.WindowStaysOnTopHint

    // Qt 6.4's qmllint resolves no StandardKey, nor the 64-bit times of MediaPlayer (position,
    // duration): the disables in this file say only that.
    Shortcut {
        sequences: ["Escape", StandardKey.Close] // qmllint disable unqualified
        onActivated: window.close()
    }

    function timeText(ms, roundUp) {
        const total = Math.max(0, roundUp ? Math.ceil(ms / 1000) : Math.floor(ms / 1000));
        const hours = Math.floor(total / 3600);
        const minutes = Math.floor(total / 60) % 60;
        const seconds = total % 60;
        const pad = n => (n < 10 ? "0" : "") + n;
        return (hours > 0 ? hours + ":" + pad(minutes) : minutes) + ":" + pad(seconds);
    }

    VideoFrameView {
        objectName: "videoOutput"
        anchors.fill: parent
        player: window.player
    }

    MouseArea {
        id: pointer
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton
        onPositionChanged: idle.restart()
        onClicked: window.togglePlayback()
    }

    function togglePlayback() {
        if (window.player.playbackState === MediaPlayer.PlayingState)
            window.player.pause();
        else
            window.player.play();
    }

    Item {
        focus: true
        Keys.onSpacePressed: window.togglePlayback()
    }

    Timer {
        id: idle
        interval: 2500
        running: true
    }

    Rectangle {
        id: controls
        objectName: "controls"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        width: Math.min(parent.width - 32, 480)
        height: 44
        radius: 10
        color: Qt.rgba(0.12, 0.12, 0.14, 0.78)
        opacity: (idle.running || seek.pressed
                  || window.player.playbackState !== MediaPlayer.PlayingState) ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 200 } }

        Item {
            id: playButton
            anchors.left: parent.left
            anchors.leftMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            width: 28
            height: 28

            Canvas {
                id: glyph
                anchors.fill: parent
                property bool playing: window.player.playbackState === MediaPlayer.PlayingState
                onPlayingChanged: requestPaint()
                onPaint: {
                    const g = getContext("2d");
                    g.reset();
                    g.fillStyle = "white";
                    if (playing) {
                        g.fillRect(8, 7, 4, 14);
                        g.fillRect(16, 7, 4, 14);
                    } else {
                        g.beginPath();
                        g.moveTo(9, 6);
                        g.lineTo(22, 14);
                        g.lineTo(9, 22);
                        g.closePath();
                        g.fill();
                    }
                }
            }
            MouseArea {
                anchors.fill: parent
                onClicked: window.togglePlayback()
            }
        }

        Text {
            id: elapsed
            anchors.left: playButton.right
            anchors.leftMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            color: "white"
            font.pixelSize: 12
            text: window.timeText(window.player.position) // qmllint disable type
        }

        Slider {
            id: seek
            anchors.left: elapsed.right
            anchors.right: remaining.left
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            from: 0
            to: Math.max(1, window.player.duration) // qmllint disable type
            enabled: window.player.seekable
            onMoved: window.player.position = value

            Connections {
                target: window.player
                function onPositionChanged() {
                    if (!seek.pressed)
                        seek.value = window.player.position; // qmllint disable type
                }
            }
        }

        Text {
            id: remaining
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            color: "white"
            font.pixelSize: 12
            text: "-" + window.timeText(window.player.duration - window.player.position, true) // qmllint disable type
        }
    }
}
