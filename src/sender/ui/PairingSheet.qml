import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A pairing sheet over the send window: a name (for a computer) and a pasted code. It checks
// nothing itself; the controller's message says what was wrong.
Dialog {
    id: sheet

    property string message
    property bool askName: false
    signal pair(string name, string code)

    modal: true
    anchors.centerIn: parent
    width: 400
    standardButtons: Dialog.NoButton

    onOpened: {
        nameField.text = ""
        codeField.text = ""
        if (askName)
            nameField.forceActiveFocus()
        else
            codeField.forceActiveFocus()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 8

        Label {
            objectName: "sheetMessage"
            text: sheet.message
            wrapMode: Text.Wrap
            Layout.preferredWidth: 360
        }
        TextField {
            id: nameField
            objectName: "nameField"
            visible: sheet.askName
            placeholderText: "Computer name, e.g. Velmor\u2019s Laptop"
            Accessible.name: "Computer name"
            Layout.preferredWidth: 360
        }
        TextField {
            id: codeField
            objectName: "codeField"
            placeholderText: "Pairing code"
            Accessible.name: "Pairing code"
            Layout.preferredWidth: 360
            onAccepted: pairButton.clicked()
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            Button {
                objectName: "cancelButton"
                text: "Cancel"
                onClicked: sheet.reject()
            }
            Button {
                id: pairButton
                objectName: "pairButton"
                text: "Pair"
                highlighted: true
                onClicked: {
                    sheet.accept()
                    sheet.pair(nameField.text, codeField.text)
                }
            }
        }
    }
}
