pragma ComponentBehavior: Bound
import QtQuick
import Nemba.Ui
import Nemba.ChatUi

// Three dots pulsing in a wave while a reply has no text yet; still when
// motion is reduced. Redrawn at most 30 times a second, only while shown.
Rectangle {
    id: root

    property ChatTranscriptSession session: null
    readonly property real diameter: 6
    readonly property real spacing: 4
    readonly property TypingIndicatorClock wave: clock

    objectName: "typingIndicator"
    implicitWidth: 3 * diameter + 2 * spacing + 20
    implicitHeight: lineHeight.implicitHeight + 12
    radius: height / 2
    color: Theme.surfaceColor
    Accessible.role: Accessible.StaticText
    Accessible.name: "Assistant is replying"
    Accessible.ignored: false

    TypingIndicatorClock {
        id: clock
        session: root.session
        running: root.visible && !Theme.reduceMotion
    }

    Text {
        id: lineHeight
        text: "..."
        font: Theme.fontAt(Theme.scale, "caption", Font.Medium)
        color: "transparent"
        visible: false
    }

    Repeater {
        model: 3
        Rectangle {
            required property int index
            readonly property real level: Theme.reduceMotion ? 1 : (clock.elapsed, clock.level(index))
            readonly property real size: clock.sizeAt(level)
            x: 10 + root.diameter / 2 + index * (root.diameter + root.spacing) - size / 2
            y: root.height / 2 - size / 2
            width: size
            height: size
            radius: size / 2
            color: Theme.secondaryTextColor
            opacity: clock.opacityAt(level)
            Accessible.ignored: true
        }
    }
}
