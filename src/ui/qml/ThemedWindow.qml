import QtQuick
import QtQuick.Controls
import Nemba.Ui

// A top-level window in the app's look. Its controls draw from its palette,
// which follows the theme: a default button that cannot be pressed does not
// wear the accent, and tool tips take the surface colour, not the style's yellow.
ApplicationWindow {
    color: Theme.windowColor
    font: Theme.body

    palette.window: Theme.windowColor
    palette.windowText: Theme.textColor
    palette.base: Theme.surfaceColor
    palette.alternateBase: Theme.windowColor
    palette.text: Theme.textColor
    palette.button: Theme.surfaceColor
    palette.buttonText: Theme.textColor
    palette.placeholderText: Theme.secondaryTextColor
    palette.highlight: Theme.accentColor
    palette.highlightedText: "white"
    palette.disabled.highlight: Theme.surfaceColor
    palette.disabled.highlightedText: Theme.secondaryTextColor
    palette.disabled.buttonText: Theme.secondaryTextColor
    palette.mid: Theme.separatorColor
    palette.toolTipBase: Theme.surfaceColor
    palette.toolTipText: Theme.textColor
}
