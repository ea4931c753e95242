import QtQuick
import QtQuick.Controls
import Zephlora.Sender

// One send controller's window; the controller sets its title and shows it.
ApplicationWindow {
    id: window

    required property MacSender sender
    required property SendVideo sendVideo

    width: 700
    height: 426
    minimumWidth: 570
    minimumHeight: 420
    color: palette.window

    MacSendView {
        objectName: "sendView"
        anchors.fill: parent
        sender: window.sender
        sendVideo: window.sendVideo
    }
}
