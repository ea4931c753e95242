import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zephlora.Receiver

// The shown item's name and actions; all of it disabled while the item is being saved or
// trashed.
Item {
    id: bar

    required property Receiver receiver
    // The shown item's row: itemId, name, placing, hasPlayback...
    property var item: ({})
    // The shown item as a video link, when it is one.
    property ShelfLink link: null
    property color tint
    property color secondary

    signal deleteRequested(string itemId)
    signal openLinkRequested()

    implicitHeight: row.implicitHeight + 24
    enabled: !item.placing

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 18
        anchors.rightMargin: 18
        anchors.topMargin: 12
        anchors.bottomMargin: 12
        spacing: 13

        Label {
            objectName: "actionName"
            text: bar.item.name || ""
            font.pixelSize: 13
            font.bold: true
            elide: Text.ElideMiddle
            maximumLineCount: 1
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            HoverHandler { id: nameHover }
            ToolTip.visible: nameHover.hovered
            ToolTip.delay: 800
            ToolTip.text: text
        }
        Button {
            objectName: "openLinkButton"
            visible: !!bar.link && bar.link.isLink
            text: "Open in YouTube"
            icon.source: "image://icon/arrow-up-right/" + (enabled ? palette.buttonText : bar.secondary)
            onClicked: bar.openLinkRequested()
        }
        Button {
            objectName: "playButton"
            // A link's media action is the link, even when a position came with it.
            visible: !!bar.item.hasPlayback && !(bar.link && bar.link.isLink)
            icon.source: "image://icon/play/" + (enabled ? palette.buttonText : bar.secondary)
            Accessible.name: "Play from Handoff"
            ToolTip.visible: hovered
            ToolTip.delay: 800
            ToolTip.text: "Play from handoff"
            onClicked: bar.receiver.playFromHandoff(bar.item.itemId)
        }
        Button {
            objectName: "deleteButton"
            text: "Delete"
            icon.source: "image://icon/trash-2/" + (enabled ? palette.buttonText : bar.secondary)
            ToolTip.visible: hovered
            ToolTip.delay: 800
            ToolTip.text: "Move to Trash"
            onClicked: bar.deleteRequested(bar.item.itemId)
        }
        ProminentButton {
            id: save
            objectName: "saveButton"
            text: "Save"
            tint: bar.tint
            opacity: enabled ? 1 : 0.5
            ToolTip.visible: hovered
            ToolTip.delay: 800
            ToolTip.text: "Save to " + bar.receiver.folder
            onClicked: bar.receiver.saveItem(bar.item.itemId, false)
        }
    }
}
