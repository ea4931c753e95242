import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtMultimedia
import Zephlora.Ui
import Zephlora.Media
import Zephlora.Handoff
import Zephlora.Sender

// Where the item goes and whether that peer is reachable, the stage (drop target, card, video),
// the footer with the message and the item's actions, and the pairing sheets. Reads the send
// controller and calls its slots; `targeted` is its only state of its own.
Item {
    id: root

    required property MacSender sender
    required property SendVideo sendVideo
    property bool targeted: false
    // The video item's player; null for other items.
    readonly property VideoPlayer player: root.sendVideo.player

    readonly property bool forComputer: sender.destination === MacSender.Mac
    readonly property bool forWindows: sender.destination === MacSender.Windows
    readonly property bool dark: palette.window.hslLightness < 0.5
    readonly property color secondary: Qt.rgba(palette.windowText.r, palette.windowText.g,
                                               palette.windowText.b, 0.55)
    readonly property string footerHint: !sender.hasEndpoint ? sender.hint
        : root.player ? "Drag the filename below the player toward " + sender.targetName + "."
        : "Drag the card to the edge facing " + sender.targetName + "."

    // Ctrl+V: a copied file, or a video link. (Qt 6.4's qmllint resolves no StandardKey.)
    Shortcut {
        sequences: [StandardKey.Paste] // qmllint disable unqualified
        onActivated: root.sender.paste()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 14

        // Header
        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Image {
                source: "qrc:/zephlora/assets/RibbonMark.svg"
                sourceSize.width: 32
                sourceSize.height: 36
                Layout.preferredWidth: 16
                Layout.preferredHeight: 18
                Accessible.ignored: true
            }
            Label {
                objectName: "title"
                text: "Send to " + root.sender.targetName
                font.family: Theme.titleFamily
                font.pixelSize: 17
                elide: Text.ElideRight
                Accessible.role: Accessible.Heading
            }
            Item { Layout.fillWidth: true }
            RowLayout {
                objectName: "status"
                visible: !root.forComputer || root.sender.hasSelection
                spacing: 5
                Rectangle {
                    objectName: "statusDot"
                    width: 6
                    height: 6
                    radius: 3
                    color: root.sender.hasEndpoint ? "#34c759" : root.secondary
                }
                Label {
                    objectName: "statusText"
                    text: root.sender.status
                    color: root.secondary
                    font.pixelSize: 11
                }
            }
            // The computer picker.
            Button {
                objectName: "pairComputerButton"
                visible: root.forComputer && root.sender.computers.length === 0
                enabled: !root.sender.busy && !root.sender.isDragging
                text: "Pair a Computer\u2026"
                onClicked: computerSheet.open()
            }
            Button {
                id: connections
                objectName: "connectionsButton"
                visible: root.forComputer && root.sender.computers.length > 0
                enabled: !root.sender.busy && !root.sender.isDragging
                text: "Connections"
                icon.source: "image://icon/laptop/" + palette.buttonText
                onClicked: connectionsMenu.open()

                Menu {
                    id: connectionsMenu
                    objectName: "connectionsMenu"
                    y: connections.height

                    Instantiator {
                        model: root.sender.computers
                        // Bound to this file: it reads `root`. (Qt 6.4 knows no
                        // `pragma ComponentBehavior: Bound` to say so.)
                        // qmllint disable unqualified
                        delegate: MenuItem {
                            required property var modelData
                            objectName: "computer-" + modelData.name
                            text: modelData.name + " \u00b7 " + (modelData.ready ? "Ready" : "Offline")
                            icon.source: "image://icon/" + (modelData.selected ? "check" : "laptop")
                                         + "/" + palette.windowText
                            onTriggered: root.sender.selectMac(modelData.id)
                        }
                        // qmllint enable unqualified
                        onObjectAdded: (index, object) => connectionsMenu.insertItem(index, object)
                        onObjectRemoved: (index, object) => connectionsMenu.removeItem(object)
                    }
                    MenuSeparator {}
                    MenuItem {
                        objectName: "menuPairComputer"
                        text: "Pair a Computer\u2026"
                        onTriggered: computerSheet.open()
                    }
                    MenuItem {
                        objectName: "menuForget"
                        visible: root.sender.hasSelection
                        height: visible ? implicitHeight : 0
                        text: "Forget " + root.sender.targetName
                        palette.windowText: "#d70015"
                        onTriggered: root.sender.forgetSelectedMac()
                    }
                }
            }
            Button {
                objectName: "pairWindowsButton"
                visible: root.forWindows
                enabled: !root.sender.busy && !root.sender.isDragging
                text: "Pair"
                onClicked: windowsSheet.open()
            }
        }

        // Stage
        StageFrame {
            id: stage
            objectName: "stage"
            Layout.fillWidth: true
            Layout.fillHeight: true
            targeted: root.targeted
            dashed: !root.sender.hasItem
            dark: root.dark
            controlColor: palette.base

            DropArea {
                id: drop
                objectName: "dropArea"
                anchors.fill: parent
                keys: ["text/uri-list", "application/vnd.portal.filetransfer"]
                onEntered: (drag) => { root.targeted = true }
                onExited: root.targeted = false
                onDropped: (event) => {
                    root.targeted = false
                    const key = event.formats.indexOf("application/vnd.portal.filetransfer") >= 0
                              ? event.getDataAsString("application/vnd.portal.filetransfer") : ""
                    if (dropper.drop(root.sender, event.urls, key))
                        event.accept(Qt.CopyAction)
                }
            }
            PortalDrop { id: dropper }

            // Empty stage
            ColumnLayout {
                objectName: "emptyStage"
                visible: !root.sender.hasItem
                anchors.centerIn: parent
                spacing: 9

                Icon {
                    name: "upload"
                    color: root.dark ? Theme.edgeVioletDark : Theme.edgeViolet
                    Layout.preferredWidth: 28
                    Layout.preferredHeight: 28
                    Layout.alignment: Qt.AlignHCenter
                }
                Label {
                    text: "Drop a file or folder here"
                    font.bold: true
                    Layout.alignment: Qt.AlignHCenter
                }
                RowLayout {
                    Layout.alignment: Qt.AlignHCenter
                    spacing: 8
                    Button {
                        id: chooseFile
                        objectName: "chooseFile"
                        text: "Choose File\u2026"
                        enabled: !root.sender.busy
                        palette.buttonText: "white"
                        background: Rectangle {
                            implicitWidth: 80
                            implicitHeight: 24
                            radius: 3
                            color: chooseFile.down ? Qt.darker(Theme.edgeBlue, 1.2) : Theme.edgeBlue
                            opacity: chooseFile.enabled ? 1 : 0.5
                        }
                        onClicked: root.sender.chooseItem()
                    }
                    Button {
                        objectName: "chooseFolder"
                        text: "Choose Folder\u2026"
                        enabled: !root.sender.busy
                        onClicked: root.sender.chooseFolder()
                    }
                }
                Button {
                    objectName: "pasteLink"
                    visible: root.sender.offersLinks
                    enabled: !root.sender.busy
                    text: "Paste YouTube Link"
                    icon.source: "image://icon/link/" + palette.buttonText
                    Layout.alignment: Qt.AlignHCenter
                    onClicked: root.sender.pasteYouTubeLink()
                }
            }

            // The card, and the player over its artwork area. During a drag both are on the
            // screen overlay instead.
            // Thrown at a screen edge to send. It stays while dragged (an item that hid would
            // lose the pointer) and draws nothing then: the overlay carries the card.
            OutboundDragCard {
                id: card
                objectName: "card"
                visible: root.sender.hasItem
                // Its picture comes from the card drag.
                width: 428
                height: 298
                anchors.centerIn: parent
                scale: Math.min(1, (stage.width - 16) / 428, (stage.height - 16) / 298)
                Accessible.role: Accessible.Graphic
                Accessible.name: root.sender.itemName + ", drag to send to " + root.sender.targetName
            }
            Item {
                objectName: "stageVideo"
                visible: root.player !== null && !root.sender.isDragging
                enabled: !root.sender.busy
                width: 404
                height: 231
                scale: card.scale
                anchors.centerIn: parent
                anchors.verticalCenterOffset: -21.5 * card.scale
                clip: true

                // Until the first frame arrives the poster on the card shows through.
                Rectangle {
                    anchors.fill: parent
                    radius: 12
                    color: "black"
                    visible: video.framesShown > 0 // qmllint disable type
                }
                VideoFrameView {
                    id: video
                    anchors.fill: parent
                    player: root.player
                }
                // Inline controls.
                // (Qt 6.4's qmllint resolves no 64-bit property: the player's times, the frame
                // count above.)
                RowLayout {
                    id: controls
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    anchors.margins: 6
                    spacing: 6
                    readonly property bool playing: root.player !== null
                        && root.player.playbackState === MediaPlayer.PlayingState

                    Button {
                        objectName: "playPause"
                        text: controls.playing ? "Pause" : "Play"
                        onClicked: controls.playing ? root.player.pause()
                                                    : root.player.play()
                    }
                    Slider {
                        objectName: "position"
                        Layout.fillWidth: true
                        from: 0
                        to: root.player ? Math.max(1, root.player.duration) : 1 // qmllint disable type
                        value: root.player ? root.player.position : 0 // qmllint disable type
                        onMoved: root.player.position = value // qmllint disable type
                    }
                }
            }
        }

        // Footer
        RowLayout {
            objectName: "footer"
            visible: root.sender.hasItem || root.sender.message !== ""
                     || (root.forComputer && !root.sender.hasEndpoint)
            Layout.fillWidth: true
            spacing: 8

            Label {
                objectName: "footerText"
                text: root.sender.message !== "" ? root.sender.message : root.footerHint
                color: root.secondary
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                Layout.fillWidth: true
                Layout.minimumWidth: 8
            }
            Button {
                id: sendButton
                objectName: "sendButton"
                visible: root.sender.hasItem
                enabled: !root.sender.busy && root.sender.hasEndpoint
                text: "Send"
                palette.buttonText: "white"
                background: Rectangle {
                    implicitWidth: 64
                    implicitHeight: 24
                    radius: 3
                    color: sendButton.down ? Qt.darker(Theme.edgeBlue, 1.2) : Theme.edgeBlue
                    opacity: sendButton.enabled ? 1 : 0.5
                }
                onClicked: root.sender.sendRight()
            }
            ToolButton {
                id: actions
                objectName: "itemActions"
                visible: root.sender.hasItem
                enabled: !root.sender.busy
                icon.source: "image://icon/circle-ellipsis/"
                             + (root.dark ? Theme.edgeVioletDark : Theme.edgeViolet)
                Accessible.name: "Item actions"
                onClicked: itemMenu.open()

                Menu {
                    id: itemMenu
                    objectName: "itemMenu"
                    y: -height
                    MenuItem {
                        objectName: "menuChooseFile"
                        text: "Choose Another File\u2026"
                        onTriggered: root.sender.chooseItem()
                    }
                    MenuItem {
                        objectName: "menuChooseFolder"
                        text: "Choose Another Folder\u2026"
                        onTriggered: root.sender.chooseFolder()
                    }
                    MenuItem {
                        objectName: "menuPasteLink"
                        visible: root.sender.offersLinks
                        height: visible ? implicitHeight : 0
                        text: "Paste YouTube Link"
                        icon.source: "image://icon/link/" + palette.windowText
                        onTriggered: root.sender.pasteYouTubeLink()
                    }
                    MenuItem {
                        objectName: "menuClear"
                        text: "Clear"
                        onTriggered: root.sender.clear()
                    }
                }
            }
        }
    }

    PairingSheet {
        id: computerSheet
        objectName: "computerSheet"
        title: "Pair a Computer"
        message: "On the receiving computer, open the colored Z in the tray and choose \u2026 \u2192 "
                 + "Show Computer Pairing Code. Copy and paste that code here."
        askName: true
        onPair: (name, code) => root.sender.pairMac(name, code)
    }
    PairingSheet {
        id: windowsSheet
        objectName: "windowsSheet"
        title: "Pair a Windows PC"
        message: "In zephlora for Windows, choose Pair, then Copy code. Paste it here."
        askName: false
        onPair: (name, code) => root.sender.pairWindows(code)
    }
}
