import QtQuick
import Nemba.Ui

// A symbol by name, tinted with `color`.
Image {
    id: root

    property string name
    property color color: Theme.textColor
    property real size: 16 * Theme.scale

    source: name.length > 0 ? "image://icon/" + name + "/" + root.color.toString().slice(1) : ""
    sourceSize: Qt.size(Math.round(size), Math.round(size))
    width: size
    height: size
    fillMode: Image.PreserveAspectFit
}
