import QtQuick

// One of the bundled line icons in one colour, drawn sharp at twice its size.
Item {
    id: icon

    property string name
    property color color: palette.windowText
    // "ribbon" paints the icon with the ribbon gradient instead of `color`.
    property string paint: ""

    implicitWidth: 16
    implicitHeight: 16
    Accessible.ignored: true

    Image {
        anchors.fill: parent
        source: icon.name ? "image://icon/" + icon.name + "/" + (icon.paint || icon.color) : ""
        sourceSize.width: Math.max(1, Math.ceil(icon.width * 2))
        sourceSize.height: Math.max(1, Math.ceil(icon.height * 2))
        fillMode: Image.PreserveAspectFit
        smooth: true
    }
}
