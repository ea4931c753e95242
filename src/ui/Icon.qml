import QtQuick

// One of the bundled line icons in one colour, drawn sharp at twice its size.
Item {
    property string name
    property color color: palette.windowText
    // "ribbon" paints the icon with the ribbon gradient instead of `color`.
    property string paint: ""

    implicitWidth: 16
    implicitHeight: 16
    Accessible.ignored: true

    Image {
        anchors.fill: parent
        source: parent.name ? "image://icon/" + parent.name + "/" + (parent.paint || parent.color) : ""
        sourceSize: Qt.size(Math.max(1, Math.ceil(parent.width * 2)),
                            Math.max(1, Math.ceil(parent.height * 2)))
        fillMode: Image.PreserveAspectFit
        smooth: true
    }
}
