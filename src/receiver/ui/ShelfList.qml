import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zephlora.Media
import Zephlora.Receiver

// The received items, newest first. The shown item carries the selection marker; choosing a
// row selects it. Rows are made as they scroll into view, so a long Shelf stays cheap.
ListView {
    id: list

    required property Receiver receiver
    required property ReceiverViewState view
    property color marker
    property color secondary

    signal deleteRequested(string itemId)

    // Short enough for a row: the time today, day and month this year, else the full date.
    function dateText(when) {
        const now = new Date()
        if (when.toDateString() === now.toDateString())
            return "Today " + Qt.formatDateTime(when, "HH:mm")
        return Qt.formatDateTime(when, when.getFullYear() === now.getFullYear() ? "d MMM HH:mm"
                                                                                  : "d MMM yyyy")
    }
    signal openLinkRequested(ShelfLink link)

    model: view.shelfModel
    clip: true
    topMargin: 8
    bottomMargin: 8
    leftMargin: 10
    rightMargin: 10
    currentIndex: view.shownRow
    highlightFollowsCurrentItem: false
    boundsBehavior: Flickable.StopAtBounds
    reuseItems: true
    Accessible.role: Accessible.List
    Accessible.name: "Received items"
    ScrollBar.vertical: ScrollBar {}

    // The header and the rows are bound to this file: they read the list's properties by its id.
    // (Qt 6.4 knows no `pragma ComponentBehavior: Bound` to say so.)
    // qmllint disable unqualified

    // Transfers in progress come first: name, sender, percentage and speed.
    header: Column {
        width: ListView.view.width - list.leftMargin - list.rightMargin
        Repeater {
            model: list.view.incomingModel
            delegate: Item {
                id: incoming

                required property string name
                required property string sender
                required property int percent
                required property string speed

                objectName: "incoming_" + name
                width: parent.width
                height: 47

                ColumnLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 10
                    anchors.rightMargin: 6
                    anchors.topMargin: 6
                    anchors.bottomMargin: 6
                    spacing: 3
                    Label {
                        text: incoming.name
                        elide: Text.ElideMiddle
                        font.pixelSize: 12
                        Layout.fillWidth: true
                    }
                    ProgressBar {
                        objectName: "incomingBar"
                        from: 0
                        to: 100
                        value: incoming.percent
                        Layout.fillWidth: true
                        Layout.preferredHeight: 4
                    }
                    Label {
                        objectName: "incomingDetail"
                        text: incoming.percent + " %"
                              + (incoming.speed !== "" ? " \u00b7 " + incoming.speed : "")
                              + (incoming.sender !== "" ? " \u00b7 from " + incoming.sender : "")
                        color: list.secondary
                        elide: Text.ElideRight
                        font.pixelSize: 10
                        Layout.fillWidth: true
                    }
                }
                Accessible.role: Accessible.ProgressBar
                Accessible.name: "Receiving " + name + ", " + percent + " %"
            }
        }
    }

    delegate: Item {
        id: row

        required property int index
        required property string itemId
        required property string name
        required property string path
        required property bool isFolder
        required property bool hasPlayback
        required property bool placing
        required property date receivedAt
        required property string sizeText
        readonly property bool shown: itemId === list.view.shownID
        readonly property color tint: Qt.rgba(list.marker.r, list.marker.g, list.marker.b, 0.13)

        objectName: "row_" + name
        width: ListView.view.width - list.leftMargin - list.rightMargin
        height: 47

        Rectangle {
            anchors.fill: parent
            radius: 6
            color: row.tint
            visible: row.shown
        }
        // The selection marker, just left of the row's content.
        Rectangle {
            objectName: "selectionMarker"
            x: 6 - 6
            anchors.verticalCenter: parent.verticalCenter
            width: 3
            height: 22
            radius: 1.5
            color: list.marker
            visible: row.shown
        }

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            onPressed: (mouse) => {
                list.view.select(row.itemId)
                if (mouse.button === Qt.RightButton)
                    menu.popup()
            }
        }

        HoverHandler { id: hover }
        ToolTip.visible: hover.hovered
        ToolTip.delay: 800
        ToolTip.text: row.name + "\nReceived " + row.receivedAt.toLocaleString(Qt.locale(), Locale.LongFormat)

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 4
            spacing: 9

            ShelfThumbnail {
                path: row.path
                isFolder: row.isFolder
                iconName: list.view.iconName(row.path, row.isFolder)
                iconColor: list.secondary
                // What the row is drawn on, for the picture's rounded corners.
                background: row.shown ? Qt.tint(list.palette.window, row.tint) : list.palette.window
                decodable: list.view.hasThumbnail(row.path)
                Layout.preferredWidth: 35
                Layout.preferredHeight: 35
            }
            ColumnLayout {
                spacing: 1
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                Label {
                    objectName: "rowName"
                    text: row.name
                    font.pixelSize: 12
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                }
                // Size and date on a second line.
                Label {
                    objectName: "rowDetail"
                    text: (row.sizeText ? row.sizeText + " \u00b7 " : "")
                          + list.dateText(row.receivedAt)
                    color: list.secondary
                    font.pixelSize: 10
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                }
            }
            // The drag-out handle (22 by 26): a copy of the item dragged into another
            // application; once it is taken, the item leaves the Shelf.
            ShelfDragHandle {
                objectName: "dragHandle"
                itemId: row.itemId
                payloadPath: row.path
                name: row.name
                isFolder: row.isFolder
                enabled: !row.placing
                Layout.preferredWidth: 22
                Layout.preferredHeight: 26
                onPlaced: (id, path) => list.receiver.placedItem(id, path)
                onFailed: text => list.receiver.setNotice(text)
            }
        }

        ShelfLink {
            id: link
            path: row.path
        }

        Menu {
            id: menu
            objectName: "rowMenu"
            MenuItem {
                text: "Save to Folder"
                onTriggered: list.receiver.saveItem(row.itemId, false)
            }
            MenuItem {
                text: "Save and Open"
                onTriggered: list.receiver.saveItem(row.itemId, true)
            }
            MenuItem {
                objectName: "rowOpenLink"
                text: "Open in YouTube"
                visible: link.isLink
                height: visible ? implicitHeight : 0
                onTriggered: list.openLinkRequested(link)
            }
            MenuItem {
                objectName: "rowPlay"
                text: "Play From Handoff"
                visible: row.hasPlayback && !link.isLink
                height: visible ? implicitHeight : 0
                onTriggered: list.receiver.playFromHandoff(row.itemId)
            }
            MenuSeparator {}
            MenuItem {
                objectName: "rowDelete"
                text: "Delete\u2026"
                icon.source: "image://icon/trash-2/#e5484d"
                enabled: !row.placing
                onTriggered: list.deleteRequested(row.itemId)
            }
        }
    }
    // qmllint enable unqualified
}
