import QtQuick
import Zephlora.Ui

// A row's picture: a thumbnail made off the main thread at the row's size (an image, a frame of a
// video, the first page of a PDF), or the icon of the item's kind while there is none (folders
// never ask for one).
Item {
    id: thumbnail

    property string path
    property bool isFolder
    property string iconName: "file"
    property color iconColor
    property color background: palette.window
    // Only what the name says is an image, a video or a PDF is asked for.
    property bool decodable: false

    Icon {
        objectName: "rowIcon"
        anchors.fill: parent
        anchors.margins: 4
        name: thumbnail.iconName
        color: thumbnail.iconColor
        visible: picture.status !== Image.Ready
    }

    Image {
        id: picture
        objectName: "rowThumbnail"
        anchors.fill: parent
        asynchronous: true
        cache: false
        fillMode: Image.PreserveAspectFit
        sourceSize.width: 70
        sourceSize.height: 70
        source: !thumbnail.isFolder && thumbnail.decodable && thumbnail.path
                ? "image://shelf/thumb/" + encodeURIComponent(thumbnail.path) : ""
        visible: status === Image.Ready
    }

    // On whole pixels and outward, so no edge of the picture shows beyond its corners.
    RoundedFrame {
        x: Math.floor((parent.width - picture.paintedWidth) / 2)
        y: Math.floor((parent.height - picture.paintedHeight) / 2)
        width: Math.ceil((parent.width + picture.paintedWidth) / 2) - x
        height: Math.ceil((parent.height + picture.paintedHeight) / 2) - y
        radius: 4
        background: thumbnail.background
        visible: picture.status === Image.Ready
    }
}
