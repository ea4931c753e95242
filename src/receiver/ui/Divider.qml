import QtQuick

Rectangle {
    property bool vertical: false

    implicitWidth: vertical ? 1 : 1
    implicitHeight: 1
    color: Qt.rgba(palette.windowText.r, palette.windowText.g, palette.windowText.b, 0.14)
}
