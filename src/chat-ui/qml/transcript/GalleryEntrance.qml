import QtQuick
import Nemba.Ui

// How an attachment that arrives in a shown message comes in: a fade with a
// rise of 4 points into its place, or the fade alone with reduced motion.
ParallelAnimation {
    id: root

    required property Item target
    required property Translate shift

    NumberAnimation {
        target: root.target
        property: "opacity"
        from: 0
        to: 1
        duration: 200
        easing.type: Easing.OutCubic
    }
    NumberAnimation {
        target: root.shift
        property: "y"
        from: Theme.reduceMotion ? 0 : 4
        to: 0
        duration: 200
        easing.type: Easing.OutCubic
    }
}
