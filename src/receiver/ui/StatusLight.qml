import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The service's state as a coloured dot and a caption; an unavailable service carries its
// reason as the tooltip.
Item {
    id: light

    property int connectionState: 1
    property string failure: ""
    property color secondary
    // A transfer is in progress.
    property bool receiving: false
    readonly property string text: receiving ? "Receiving\u2026"
                                 : connectionState === 2 ? "Ready"
                                 : connectionState === 0 ? "Receiver unavailable" : "Starting\u2026"
    readonly property string tip: connectionState === 0 ? failure : ""

    implicitWidth: row.implicitWidth + 5
    implicitHeight: row.implicitHeight
    Accessible.role: Accessible.StaticText
    Accessible.name: tip ? text + ", " + tip : text

    RowLayout {
        id: row
        x: 5
        anchors.verticalCenter: parent.verticalCenter
        spacing: 5

        Rectangle {
            objectName: "statusDot"
            width: 6
            height: 6
            radius: 3
            color: light.connectionState === 2 ? "#34c759"
                 : light.connectionState === 0 ? "#ff9500" : light.secondary
        }
        Label {
            objectName: "statusText"
            text: light.text
            color: light.secondary
            font.pixelSize: 11
        }
    }

    HoverHandler { id: hover }
    ToolTip.visible: hover.hovered && tip !== ""
    ToolTip.text: tip
    ToolTip.delay: 500
}
