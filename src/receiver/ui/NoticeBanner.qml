import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zephlora.Ui

// The one message above the Shelf, with its dismiss button.
Item {
    id: banner

    property string text
    property color tint
    signal dismissed()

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
            name: "circle-alert"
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
