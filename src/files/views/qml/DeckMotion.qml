import QtQuick
import Nemba.Ui

// How the deck's cards settle after a swipe: a short springy ease, or a
// plain 0.12 s ease-out when motion is reduced.
NumberAnimation {
    duration: Theme.reduceMotion ? 120 : 350
    easing.type: Theme.reduceMotion ? Easing.OutQuad : Easing.OutBack
    easing.overshoot: 0.8
}
