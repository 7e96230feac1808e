import QtQuick
import QtQuick.Controls
import Nemba.Ui

// The small indeterminate spinner of a list row: a ring of 16 points drawn
// edge to edge (the style's own padding would shrink it to a dot). It takes no
// clicks and is hidden from accessibility.
BusyIndicator {
    implicitWidth: 16 * Theme.scale
    implicitHeight: 16 * Theme.scale
    padding: 0
    running: visible
    enabled: false
    Accessible.ignored: true
}
