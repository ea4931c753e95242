import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zephlora.Ui
import Zephlora.Receiver

// The Shelf window's content: header with status, the notice, and either the Shelf (list and
// detail), the empty state or a pairing screen. It reads the Receiver and the view state and
// calls their slots; it keeps no state of its own beyond what is on screen.
Item {
    id: root

    required property Receiver receiver
    required property ReceiverViewState view

    readonly property bool dark: palette.window.hslLightness < 0.5
    readonly property color secondary: Qt.rgba(palette.windowText.r, palette.windowText.g,
                                               palette.windowText.b, 0.55)
    readonly property color blue: dark ? Theme.edgeBlueDark : Theme.edgeBlue
    readonly property color violet: dark ? Theme.edgeVioletDark : Theme.edgeViolet
    // The notice's orange, deepened on a light window where the bright one hardly shows.
    readonly property color orange: dark ? "#ff9f0a" : "#c86400"
    readonly property bool hasShownItem: view.shownID !== ""
    // The shown item's row, role name to value ({} when none); a map, so its members are untyped.
    readonly property var shown: view.shownItem
    readonly property bool holdsFocus: trashDialog.visible
    readonly property string body: view.pairingVisible ? "pairing"
                                   : hasShownItem || view.incomingModel.count > 0 ? "shelf"
                                   : "empty"

    signal quitRequested()
    signal hideRequested()

    // Opens a received video link; the link stays on the Shelf either way.
    function openLink(link) {
        if (!link.open())
            receiver.setNotice("Couldn\u2019t open YouTube. The link is on the Shelf.")
    }

    ShelfLink {
        id: shownLink
        objectName: "shownLink"
        path: root.shown.path || ""
    }

    implicitWidth: 785
    implicitHeight: 465

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            objectName: "header"
            Layout.fillWidth: true
            Layout.preferredHeight: 51
            Layout.leftMargin: 18
            Layout.rightMargin: 18
            spacing: 10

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
                text: !root.view.pairingVisible ? "Shelf"
                      : root.view.showPairing === ReceiverViewState.IPhone ? "Pair iPhone"
                                                                          : "Computer Pairing Code"
                font.family: Theme.titleFamily
                font.pixelSize: 17
                Accessible.role: Accessible.Heading
            }
            StatusLight {
                objectName: "statusLight"
                connectionState: root.receiver.connectionState
                failure: root.receiver.connectionText
                receiving: root.view.incomingModel.count > 0
                secondary: root.secondary
            }
            Item { Layout.fillWidth: true }

            Button {
                objectName: "sendToMac"
                visible: !root.view.pairingVisible
                text: "Send to Computer"
                icon.source: "image://icon/laptop/" + palette.buttonText
                flat: true
                onClicked: root.receiver.showSendWindow(MacSender.Mac)
            }
            Button {
                objectName: "sendToIPhone"
                visible: !root.view.pairingVisible
                text: "Send to iPhone"
                icon.source: "image://icon/arrow-up-right/"
                             + (root.dark ? Theme.edgeBlueDark : Theme.edgeBlue)
                flat: true
                onClicked: root.receiver.showSendWindow(MacSender.Duo)
            }
            ToolButton {
                objectName: "optionsButton"
                visible: !root.view.pairingVisible
                flat: true
                icon.source: "image://icon/circle-ellipsis/" + root.violet
                icon.width: 18
                icon.height: 18
                Accessible.name: "Shelf options"
                onClicked: optionsMenu.popup(this, 0, height)
            }
            Button {
                objectName: "doneButton"
                visible: root.view.pairingVisible
                text: "Done"
                onClicked: root.view.closePairing()
            }
        }
        Divider { Layout.fillWidth: true }

        NoticeBanner {
            objectName: "notice"
            visible: root.receiver.notice !== ""
            text: root.receiver.notice
            tint: root.orange
            Layout.fillWidth: true
            onDismissed: root.receiver.dismissNotice()
        }
        Divider {
            visible: root.receiver.notice !== ""
            Layout.fillWidth: true
        }
        // Where a save went.
        NoticeBanner {
            objectName: "savedNotice"
            visible: root.view.savedText !== "" && root.receiver.notice === ""
            text: root.view.savedText
            tint: root.blue
            iconName: "circle-check"
            actionText: "Show in Folder"
            Layout.fillWidth: true
            onDismissed: root.view.dismissSaved()
            onActionTriggered: root.view.showSavedInFolder()
        }
        Divider {
            visible: root.view.savedText !== "" && root.receiver.notice === ""
            Layout.fillWidth: true
        }

        EmptyState {
            objectName: "emptyState"
            visible: root.body === "empty"
            secondary: root.secondary
            Layout.fillWidth: true
            Layout.fillHeight: true
        }

        PairingScreen {
            objectName: "pairingScreen"
            visible: root.body === "pairing"
            receiver: root.receiver
            view: root.view
            tint: root.blue
            secondary: root.secondary
            Layout.fillWidth: true
            Layout.fillHeight: true
        }

        RowLayout {
            objectName: "shelfBody"
            visible: root.body === "shelf"
            spacing: 0
            Layout.fillWidth: true
            Layout.fillHeight: true

            ShelfList {
                id: list
                objectName: "shelfList"
                receiver: root.receiver
                view: root.view
                marker: root.violet
                secondary: root.secondary
                // A wider window gives the list its share too.
                Layout.preferredWidth: Math.max(244, Math.round(root.width * 0.31))
                Layout.fillHeight: true
                onDeleteRequested: (itemId) => root.view.requestDeletion(itemId)
                onOpenLinkRequested: (link) => root.openLink(link)
            }
            Divider {
                vertical: true
                Layout.preferredWidth: 1
                Layout.fillHeight: true
            }
            ColumnLayout {
                objectName: "detail"
                spacing: 0
                Layout.fillWidth: true
                Layout.fillHeight: true

                // Made afresh whenever another item is shown, so a late image of the previous
                // one never lands here.
                Item {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    LinkCard {
                        objectName: "linkCard"
                        anchors.fill: parent
                        visible: shownLink.isLink
                        caption: shownLink.caption
                        secondary: root.secondary
                    }
                    Repeater {
                        model: root.hasShownItem && !shownLink.isLink ? [root.view.shownID] : []
                        // Bound to this file: it reads the ids around it. (Qt 6.4 knows no
                        // `pragma ComponentBehavior: Bound` to say so.)
                        // qmllint disable unqualified
                        delegate: ShelfPreview {
                            objectName: "preview"
                            width: parent ? parent.width : 0
                            height: parent ? parent.height : 0
                            view: root.view
                            path: root.shown.path || ""
                            name: root.shown.name || ""
                            isFolder: !!root.shown.isFolder
                            secondary: root.secondary
                        }
                        // qmllint enable unqualified
                    }
                }
                // Nothing to act on while only a transfer in progress is listed.
                Divider {
                    visible: root.hasShownItem
                    Layout.fillWidth: true
                }
                ActionBar {
                    objectName: "actionBar"
                    visible: root.hasShownItem
                    receiver: root.receiver
                    item: root.shown
                    link: shownLink
                    // White on the button in either appearance, as a prominent button is.
                    tint: Theme.edgeBlue
                    secondary: root.secondary
                    Layout.fillWidth: true
                    onDeleteRequested: (itemId) => root.view.requestDeletion(itemId)
                    onOpenLinkRequested: root.openLink(shownLink)
                }
            }
        }
    }

    // "Done" answers Escape on a pairing screen.
    Shortcut {
        sequence: "Escape"
        enabled: root.view.pairingVisible
        onActivated: root.view.closePairing()
    }

    // The keyboard on the Shelf: arrows choose, Enter opens, Delete asks to trash, Ctrl+S saves,
    // Ctrl+C copies the file for a file manager, Escape hides the window. (Qt 6.4's qmllint
    // resolves no StandardKey, hence its disables here.)
    readonly property bool keysOnShelf: body === "shelf" && !trashDialog.visible
                                        && !optionsMenu.visible
    readonly property bool shownPlacing: !!shown.placing
    Shortcut {
        sequences: ["Up"]
        enabled: root.keysOnShelf
        onActivated: root.view.moveSelection(-1)
    }
    Shortcut {
        sequences: ["Down"]
        enabled: root.keysOnShelf
        onActivated: root.view.moveSelection(1)
    }
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: root.keysOnShelf && !root.shownPlacing
        onActivated: shownLink.isLink ? root.openLink(shownLink)
                                      : root.receiver.saveItem(root.view.shownID, true)
    }
    Shortcut {
        sequences: [StandardKey.Delete] // qmllint disable unqualified
        enabled: root.keysOnShelf && !root.shownPlacing
        onActivated: root.view.requestDeletion(root.view.shownID)
    }
    Shortcut {
        sequences: [StandardKey.Save] // qmllint disable unqualified
        enabled: root.keysOnShelf && !root.shownPlacing
        onActivated: root.receiver.saveItem(root.view.shownID, false)
    }
    Shortcut {
        sequences: [StandardKey.Copy] // qmllint disable unqualified
        enabled: root.keysOnShelf
        onActivated: root.view.copyItem(root.view.shownID)
    }
    Shortcut {
        sequence: "Escape"
        enabled: !root.view.pairingVisible && !trashDialog.visible && !optionsMenu.visible
        onActivated: root.hideRequested()
    }

    Menu {
        id: optionsMenu
        objectName: "optionsMenu"

        MenuItem {
            objectName: "menuSendToWindows"
            text: "Send to Windows\u2026"
            onTriggered: root.receiver.showSendWindow(MacSender.Windows)
        }
        MenuItem {
            objectName: "menuPairIPhone"
            text: "Pair an iPhone\u2026"
            visible: root.receiver.hasPairing
            height: visible ? implicitHeight : 0
            onTriggered: root.view.openPairing(ReceiverViewState.IPhone)
        }
        MenuItem {
            objectName: "menuPairMac"
            text: "Show Computer Pairing Code\u2026"
            visible: root.receiver.hasPairing
            height: visible ? implicitHeight : 0
            onTriggered: root.view.openPairing(ReceiverViewState.Mac)
        }
        MenuItem {
            objectName: "menuStart"
            text: "Start Receiver"
            visible: !root.receiver.hasListener && !root.receiver.standingBy
            height: visible ? implicitHeight : 0
            onTriggered: root.receiver.start()
        }
        MenuSeparator {}
        MenuItem {
            objectName: "menuShowFolder"
            text: "Show Save Folder"
            onTriggered: root.receiver.showSaveFolder()
        }
        MenuItem {
            objectName: "menuChangeFolder"
            text: "Change Save Folder\u2026"
            onTriggered: root.view.changeSaveFolder()
        }
        MenuItem {
            objectName: "menuStartAtLogin"
            text: "Start at Login"
            checkable: true
            checked: root.view.autostart.enabled
            onTriggered: root.view.autostart.enabled = checked
        }
        MenuSeparator {}
        MenuItem {
            text: "Support"
            onTriggered: Qt.openUrlExternally(Theme.supportUrl)
        }
        MenuItem {
            text: "Privacy Policy"
            onTriggered: Qt.openUrlExternally(Theme.privacyUrl)
        }
        MenuSeparator {}
        MenuItem {
            objectName: "menuQuit"
            text: "Quit zephlora"
            onTriggered: root.quitRequested()
        }
    }

    Dialog {
        id: trashDialog
        objectName: "trashDialog"
        title: "Move to Trash?"
        modal: true
        anchors.centerIn: Overlay.overlay
        width: 380
        padding: 18
        closePolicy: Popup.CloseOnEscape
        visible: root.view.pendingDeletion !== ""
        onClosed: root.view.cancelDeletion()

        Label {
            objectName: "trashMessage"
            width: parent.width
            wrapMode: Text.WordWrap
            text: "\u201c" + root.view.pendingDeletionName
                  + "\u201d will be moved from the Shelf to the Trash."
        }

        // Qt 6.4's qmllint does not see the roles DialogButtonBox takes from its platform helper.
        footer: DialogButtonBox {
            Button {
                objectName: "trashCancel"
                text: "Cancel"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole // qmllint disable type
            }
            Button {
                objectName: "trashConfirm"
                text: "Move to Trash"
                palette.buttonText: root.dark ? "#ff6961" : "#d70015"
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole // qmllint disable type
                onClicked: root.view.confirmDeletion()
            }
            onRejected: root.view.cancelDeletion()
        }
    }
}
