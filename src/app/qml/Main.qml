import QtQuick
import QtQuick.Controls

ApplicationWindow {
    id: root
    objectName: "mainWindow"
    width: 960
    height: 680
    visible: true
    title: "Nemba"
}
