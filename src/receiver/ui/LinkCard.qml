import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zephlora.Ui

// A received video link: the video service's name and where the video starts.
Rectangle {
    id: card

    property string caption
    property color secondary

    color: palette.base

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 10

        Icon {
            name: "square-play"
            paint: "ribbon"
            Layout.preferredWidth: 47
            Layout.preferredHeight: 47
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: "YouTube"
            font.pixelSize: 22
            font.weight: Font.DemiBold
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            objectName: "linkCaption"
            text: card.caption
            color: card.secondary
            font.pixelSize: 13
            Layout.alignment: Qt.AlignHCenter
        }
    }
}
