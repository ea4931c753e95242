import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zephlora.Ui

// A message above the Shelf, with its dismiss button and, when `actionText` is set, a button
// for what the message offers.
Item {
    id: banner

    property string text
    property color tint
    property string iconName: "circle-alert"
    property string actionText: ""
    signal dismissed()
    signal actionTriggered()

    implicitHeight: row.implicitHeight + 20

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 18
        anchors.rightMargin: 18
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 8

        Icon {
            name: banner.iconName
            color: banner.tint
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
        }
        Label {
            objectName: "noticeText"
            text: banner.text
            font.pixelSize: 12
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        Button {
            objectName: "noticeAction"
            visible: banner.actionText !== ""
            text: banner.actionText
            onClicked: banner.actionTriggered()
        }
        ToolButton {
            objectName: "dismissNotice"
            flat: true
            icon.source: "image://icon/x/" + palette.windowText
            icon.width: 14
            icon.height: 14
            Accessible.name: "Dismiss message"
            onClicked: banner.dismissed()
        }
    }
}
