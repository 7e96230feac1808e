import QtQuick
import QtQuick.Controls
import Nemba.Ui
import Nemba.Telemetry

// The single "feedback" window: as tall as its form, 440 wide.
ApplicationWindow {
    id: root
    objectName: "feedbackWindow"
    title: qsTr("Send Feedback")
    width: 440
    height: feedback.height
    minimumWidth: 440
    maximumWidth: 440
    minimumHeight: feedback.height
    maximumHeight: feedback.height
    color: Theme.windowColor
    font: Theme.body

    // Controls draw from the palette; it follows the theme like everything else.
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

    readonly property FeedbackForm form: feedback.form

    FeedbackView {
        id: feedback
        onDismissRequested: root.close()
        Component.onCompleted: open()
    }

    // Whenever the form goes away, what was typed goes with it.
    onVisibleChanged: {
        if (!visible)
            feedback.form.clearForm();
    }
}
