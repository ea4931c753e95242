import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zephlora.Receiver

// The service's state as a coloured dot and a caption; an unavailable service carries its
// reason as the tooltip.
Item {
    id: light

    // A Receiver.ConnectionState.
    required property int connectionState
    property string failure: ""
    property color secondary
    // A transfer is in progress.
    property bool receiving: false
    readonly property bool ready: connectionState === Receiver.Ready
    readonly property bool unavailable: connectionState === Receiver.Unavailable
    readonly property string text: receiving ? "Receiving\u2026"
                                 : ready ? "Ready"
                                 : unavailable ? "Receiver unavailable" : "Starting\u2026"
    readonly property string tip: unavailable ? failure : ""

    implicitWidth: row.implicitWidth + 5
    implicitHeight: row.implicitHeight
    Accessible.role: Accessible.StaticText
    Accessible.name: light.tip ? light.text + ", " + light.tip : light.text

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
            color: light.ready ? "#34c759" : light.unavailable ? "#ff9500" : light.secondary
        }
        Label {
            objectName: "statusText"
            text: light.text
            color: light.secondary
            font.pixelSize: 11
        }
    }

    HoverHandler { id: hover }
    ToolTip.visible: hover.hovered && light.tip !== ""
    ToolTip.text: light.tip
    ToolTip.delay: 500
}
