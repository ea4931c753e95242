import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtMultimedia
import Zephlora.Ui
import Zephlora.Media
import Zephlora.Receiver

// The large preview of the shown item: an image (decoded off the main thread, at most 1450
// pixels on its longer side), the start of a text file, a video standing still until asked to
// play, or else the file's icon with its name and size. Made afresh for every shown item.
Rectangle {
    id: preview

    property string path
    property string name
    property bool isFolder
    required property ReceiverViewState view
    property color secondary
    // What the name alone says the item is.
    readonly property string named: view.previewKind(path)
    // What is shown: an image that does not decode, or a PDF without pages, becomes a file card.
    readonly property string kind: {
        if (isFolder)
            return "folder"
        if (view.isEmptyFile(path))
            return "empty"
        if (named === "image")
            return image.status === Image.Error ? "file" : "image"
        if (named === "pdf")
            return pdfPages > 0 ? "pdf" : "file"
        return named
    }
    readonly property int pdfPages: named === "pdf" && !isFolder ? view.pdfPageCount(path) : 0

    color: palette.base
    Accessible.name: "Preview of " + name

    Image {
        id: image
        objectName: "previewImage"
        anchors.fill: parent
        anchors.margins: 18
        asynchronous: true
        cache: false
        fillMode: Image.PreserveAspectFit
        source: preview.named === "image"
                ? "image://shelf/preview/" + encodeURIComponent(preview.path) : ""
        visible: status === Image.Ready
    }
    // On whole pixels and outward, so no edge of the picture shows beyond its corners.
    RoundedFrame {
        visible: image.status === Image.Ready
        x: Math.floor(image.x + (image.width - image.paintedWidth) / 2)
        y: Math.floor(image.y + (image.height - image.paintedHeight) / 2)
        width: Math.ceil(image.x + (image.width + image.paintedWidth) / 2) - x
        height: Math.ceil(image.y + (image.height + image.paintedHeight) / 2) - y
        radius: 10
        borderWidth: 1
        background: preview.color
    }
    BusyIndicator {
        objectName: "previewLoading"
        anchors.centerIn: parent
        width: 24
        height: 24
        running: visible
        visible: preview.kind === "image" && image.status !== Image.Ready
    }

    // What the loaders below make is bound to this file: it reads the preview's properties by
    // its id. (Qt 6.4 knows no `pragma ComponentBehavior: Bound` to say so.)
    // qmllint disable unqualified
    Loader {
        anchors.fill: parent
        active: preview.kind === "text"
        sourceComponent: ScrollView {
            TextArea {
                objectName: "previewText"
                readOnly: true
                wrapMode: TextEdit.Wrap
                font.family: "monospace"
                font.pixelSize: 12
                textFormat: TextEdit.PlainText
                text: reader.text
                background: null
                padding: 18
                TextPreview { id: reader; path: preview.path }
            }
        }
    }

    Loader {
        anchors.fill: parent
        active: preview.kind === "video"
        sourceComponent: Item {
            // Shown at its first frame; it plays only when asked to. Its frames are taken off
            // the main thread (VideoFrameView), so loading and pausing never hold up the window.
            MediaPlayer {
                id: videoPlayer
                objectName: "previewPlayer"
                source: "file://" + encodeURI(preview.path)
                audioOutput: AudioOutput {}
                Component.onCompleted: pause()
            }
            VideoFrameView {
                id: output
                objectName: "previewVideo"
                anchors.fill: parent
                anchors.margins: 18
                player: videoPlayer

                function toggle() {
                    if (videoPlayer.playbackState === MediaPlayer.PlayingState)
                        videoPlayer.pause()
                    else
                        videoPlayer.play()
                }
            }
            RoundButton {
                anchors.centerIn: parent
                width: 44
                height: 44
                opacity: videoPlayer.playbackState === MediaPlayer.PlayingState ? 0 : 0.85
                icon.source: "image://icon/play/" + palette.windowText
                Accessible.name: videoPlayer.playbackState === MediaPlayer.PlayingState ? "Pause"
                                                                                        : "Play"
                onClicked: output.toggle()
            }
            MouseArea {
                anchors.fill: output
                z: -1
                onClicked: output.toggle()
            }
        }
    }

    // Every page of a PDF, one below the other, each rendered off the main thread as it
    // scrolls into view.
    Loader {
        anchors.fill: parent
        active: preview.kind === "pdf"
        sourceComponent: ListView {
            objectName: "previewPdf"
            clip: true
            spacing: 12
            topMargin: 18
            bottomMargin: 18
            model: preview.pdfPages
            ScrollBar.vertical: ScrollBar {}
            delegate: Image {
                required property int index
                objectName: "pdfPage_" + index
                x: 18
                width: ListView.view.width - 36
                height: Math.max(implicitHeight, 60)
                asynchronous: true
                cache: false
                fillMode: Image.PreserveAspectFit
                sourceSize.width: 900
                source: "image://shelf/page/" + index + "/" + encodeURIComponent(preview.path)
                Rectangle {
                    anchors.centerIn: parent
                    width: parent.paintedWidth
                    height: parent.paintedHeight
                    color: "transparent"
                    border.width: 1
                    border.color: Qt.rgba(preview.secondary.r, preview.secondary.g,
                                          preview.secondary.b, 0.4)
                }
            }
        }
    }

    // A folder's first level with the size of each entry.
    Loader {
        anchors.fill: parent
        active: preview.kind === "folder"
        sourceComponent: ListView {
            objectName: "previewFolder"
            clip: true
            topMargin: 14
            bottomMargin: 14
            model: preview.view.folderEntries(preview.path)
            ScrollBar.vertical: ScrollBar {}
            header: Label {
                x: 18
                bottomPadding: 8
                text: preview.name
                font.pixelSize: 13
                font.bold: true
            }
            delegate: RowLayout {
                required property var modelData
                x: 18
                width: ListView.view.width - 36
                height: 24
                spacing: 8
                Icon {
                    name: modelData.icon
                    color: preview.secondary
                    Layout.preferredWidth: 16
                    Layout.preferredHeight: 16
                }
                Label {
                    text: modelData.name
                    elide: Text.ElideMiddle
                    font.pixelSize: 12
                    Layout.fillWidth: true
                }
                Label {
                    text: modelData.size
                    color: preview.secondary
                    font.pixelSize: 11
                }
            }
            Label {
                anchors.centerIn: parent
                visible: parent.count === 0
                text: "This folder is empty."
                color: preview.secondary
            }
        }
    }
    // qmllint enable unqualified

    ColumnLayout {
        objectName: "previewFileCard"
        anchors.centerIn: parent
        width: Math.min(parent.width - 36, 360)
        spacing: 8
        visible: preview.kind === "file" || preview.kind === "empty"

        Icon {
            name: preview.view.iconName(preview.path, preview.isFolder)
            color: preview.secondary
            Layout.preferredWidth: 64
            Layout.preferredHeight: 64
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: preview.name
            font.pixelSize: 13
            font.bold: true
            elide: Text.ElideMiddle
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
        Label {
            objectName: "previewSize"
            text: preview.kind === "empty" ? "This file is empty."
                                           : preview.view.sizeText(preview.path, preview.isFolder)
            color: preview.secondary
            font.pixelSize: 12
            Layout.alignment: Qt.AlignHCenter
        }
    }
}
