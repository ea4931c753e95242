import QtQuick
import QtQuick.Shapes
import Zephlora.Ui

// Rounds the corners of what lies beneath by covering them in `background`, and, when
// `borderWidth` is set, draws a ribbon-gradient border of that width inside the rounded shape.
Item {
    id: frame

    property real radius: 4
    property color background: palette.base
    property real borderWidth: 0
    property real borderOpacity: 0.35

    function rounded(x, y, w, h, r) {
        r = Math.max(0, Math.min(r, w / 2, h / 2))
        return "M " + (x + r) + " " + y + " H " + (x + w - r)
             + " A " + r + " " + r + " 0 0 1 " + (x + w) + " " + (y + r)
             + " V " + (y + h - r)
             + " A " + r + " " + r + " 0 0 1 " + (x + w - r) + " " + (y + h)
             + " H " + (x + r)
             + " A " + r + " " + r + " 0 0 1 " + x + " " + (y + h - r)
             + " V " + (y + r)
             + " A " + r + " " + r + " 0 0 1 " + (x + r) + " " + y + " Z"
    }
    function box(x, y, w, h) {
        return "M " + x + " " + y + " H " + (x + w) + " V " + (y + h) + " H " + x + " Z"
    }

    Shape {
        anchors.fill: parent
        antialiasing: true
        ShapePath {
            strokeWidth: -1
            strokeColor: "transparent"
            fillColor: frame.background
            fillRule: ShapePath.OddEvenFill
            PathSvg {
                path: frame.box(0, 0, frame.width, frame.height) + " "
                      + frame.rounded(0, 0, frame.width, frame.height, frame.radius)
            }
        }
    }

    Shape {
        anchors.fill: parent
        antialiasing: true
        visible: frame.borderWidth > 0
        opacity: frame.borderOpacity
        ShapePath {
            strokeWidth: -1
            strokeColor: "transparent"
            fillRule: ShapePath.OddEvenFill
            fillGradient: LinearGradient {
                x1: 0; y1: 0; x2: frame.width; y2: frame.height
                GradientStop { position: 0; color: Theme.ribbonCyan }
                GradientStop { position: 0.5; color: Theme.ribbonBlue }
                GradientStop { position: 1; color: Theme.ribbonViolet }
            }
            PathSvg {
                readonly property real b: frame.borderWidth
                path: frame.rounded(0, 0, frame.width, frame.height, frame.radius) + " "
                      + frame.rounded(b, b, frame.width - 2 * b, frame.height - 2 * b,
                                      frame.radius - b)
            }
        }
    }
}
