import QtQuick
import QtQuick.Controls

// The prominent action of a screen: white text on a solid tint, in either appearance. Fusion
// would lighten and grey a tinted face until white text on it no longer reads.
Button {
    id: control

    property color tint

    palette.buttonText: "white"

    background: Rectangle {
        implicitWidth: 80
        implicitHeight: 24
        radius: 3
        color: control.down ? Qt.darker(control.tint, 1.2)
             : control.hovered ? Qt.lighter(control.tint, 1.12) : control.tint
        border.color: Qt.darker(control.tint, 1.25)
    }
}
