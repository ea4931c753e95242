import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zephlora.Ui
import Zephlora.Receiver

// This computer's pairing code: as a QR code for the phone, or as text to paste on another
// computer; both copy the code.
Item {
    id: screen

    required property Receiver receiver
    required property ReceiverViewState view
    property color tint
    property color secondary
    readonly property bool phone: view.showPairing === ReceiverViewState.IPhone

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 14

        Icon {
            visible: !screen.phone
            name: "laptop"
            color: screen.tint
            Layout.preferredWidth: 34
            Layout.preferredHeight: 34
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            visible: !screen.phone
            text: "Pair with this computer"
            font.pixelSize: 13
            font.bold: true
            Layout.alignment: Qt.AlignHCenter
        }
        QrCode {
            id: qr
            objectName: "pairingQr"
            visible: screen.phone && valid
            text: screen.phone ? screen.receiver.pairingCode : ""
            margin: 10
            implicitWidth: 205
            implicitHeight: 205
            Layout.preferredWidth: 205
            Layout.preferredHeight: 205
            Layout.alignment: Qt.AlignHCenter
            Accessible.role: Accessible.Graphic
            Accessible.name: "Pairing QR code"
        }
        Label {
            objectName: "pairingText"
            text: screen.phone
                  ? "On your iPhone, open zephlora and tap your computer to scan this code."
                  : "On the sending computer, open zephlora, choose Send to Computer, then Pair a Computer. Paste this code to connect."
            color: screen.secondary
            font.pixelSize: 13
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            Layout.maximumWidth: 365
            Layout.alignment: Qt.AlignHCenter
        }
        ProminentButton {
            objectName: "copyButton"
            text: screen.view.copied ? "Copied" : "Copy Pairing Code"
            tint: Theme.edgeBlue
            Layout.alignment: Qt.AlignHCenter
            onClicked: screen.view.copyCode()
        }
    }
}
