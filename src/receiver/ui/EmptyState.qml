import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zephlora.Ui

Item {
    id: empty

    property color secondary

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 8

        Icon {
            name: "inbox"
            color: empty.secondary
            Layout.preferredWidth: 40
            Layout.preferredHeight: 40
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            objectName: "emptyTitle"
            text: "Shelf is empty"
            font.pixelSize: 17
            font.bold: true
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            objectName: "emptyDescription"
            text: "Files sent from your paired devices appear here."
            color: empty.secondary
            font.pixelSize: 13
            Layout.alignment: Qt.AlignHCenter
        }
    }
}
