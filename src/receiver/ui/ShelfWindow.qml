import QtQuick
import QtQuick.Controls
import Zephlora.Receiver

// The window around the receiver view. As a panel it drops from the tray icon; the C++ side
// sets its flags and hides it when it loses focus, unless `holdsFocus` says a dialog of ours
// is up.
ApplicationWindow {
    id: window

    required property Receiver receiver
    required property ReceiverViewState view
    required property bool panel
    readonly property bool holdsFocus: shelf.holdsFocus

    signal quitRequested()

    title: "zephlora"
    // The panel beside the tray keeps its size; the ordinary window is resized like any other
    // (the C++ side restores its last size).
    width: 785
    height: 465
    minimumWidth: panel ? 785 : 560
    maximumWidth: panel ? 785 : 16777215
    minimumHeight: panel ? 465 : 360
    maximumHeight: panel ? 465 : 16777215
    visible: false
    color: palette.window

    ReceiverView {
        id: shelf
        anchors.fill: parent
        receiver: window.receiver
        view: window.view
        onQuitRequested: window.quitRequested()
        onHideRequested: window.hide()
    }

    // A frameless panel gets its edge from us.
    Rectangle {
        anchors.fill: parent
        visible: window.panel
        color: "transparent"
        border.width: 1
        border.color: Qt.rgba(palette.windowText.r, palette.windowText.g, palette.windowText.b, 0.25)
    }
}
