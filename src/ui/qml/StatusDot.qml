import QtQuick

// The small dot that shows a bot's or a connection's state; the text beside it carries the meaning.
Rectangle {
    property real size: 8

    width: size
    height: size
    radius: size / 2
    Accessible.ignored: true
}
