pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Nemba.Ui
import Nemba.Telemetry

// The feedback form: a message, an optional address and at most one image,
// sent to the crash reporter as one feedback record.
EditorSheet {
    id: root
    objectName: "feedbackView"

    // Send and Cancel both close the window; the window clears the form.
    signal dismissRequested()

    readonly property FeedbackForm form: FeedbackForm {}

    title: qsTr("Send Feedback")
    windowRoot: true
    fixedWidth: 440
    confirmLabel: qsTr("Send")
    isConfirmEnabled: root.form.canSend
    onConfirmed: {
        root.form.send();
        root.dismissRequested();
    }
    onCancelled: root.dismissRequested()

    FormSection {
        footer: qsTr("Goes to the Nemba team with your install ID, app version, and recent diagnostic activity.")

        ScrollView {
            id: messageScroll
            readonly property real lineHeight: messageMetrics.lineSpacing
            Layout.fillWidth: true
            // Four lines to start with, growing with the text up to eight.
            Layout.preferredHeight: Math.min(Math.max(message.contentHeight, 4 * lineHeight), 8 * lineHeight)
                                    + message.topPadding + message.bottomPadding

            // Framed like the address field below it.
            background: Rectangle {
                color: message.palette.base
                border.color: message.activeFocus ? Theme.accentColor : Theme.separatorColor
                radius: 2
            }

            FontMetrics {
                id: messageMetrics
                font: message.font
            }

            TextArea {
                id: message
                objectName: "feedback-message"
                Accessible.name: qsTr("Feedback")
                placeholderText: qsTr("What's working? What could be better?")
                wrapMode: TextEdit.Wrap
                textFormat: TextEdit.PlainText
                font: Theme.body
                text: root.form.message
                onTextChanged: root.form.message = text
            }
        }

        TextField {
            id: email
            objectName: "feedback-email"
            Layout.fillWidth: true
            placeholderText: qsTr("Email (optional)")
            Accessible.name: qsTr("Email (optional)")
            inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
            font: Theme.body
            text: root.form.email
            onTextChanged: root.form.email = text
        }
    }

    FormSection {
        footer: qsTr("A screenshot is sent as you picked it — check it shows nothing you would rather keep.")

        Button {
            objectName: "attach-screenshot"
            visible: !root.form.hasScreenshot
            text: qsTr("Attach a Screenshot…")
            Accessible.name: text
            onClicked: picker.open()
        }

        LabeledRow {
            objectName: "attached-screenshot"
            visible: root.form.hasScreenshot
            label: qsTr("Screenshot")

            Button {
                objectName: "remove-screenshot"
                flat: true
                text: qsTr("Remove")
                Accessible.name: text
                palette.buttonText: "#d92d20"
                onClicked: root.form.removeScreenshot()
            }
        }
    }

    FileDialog {
        id: picker
        objectName: "screenshot-picker"
        fileMode: FileDialog.OpenFile
        nameFilters: [qsTr("Images") + " (*.png *.jpg *.jpeg *.gif *.webp *.heic *.heif *.tif *.tiff *.bmp *.svg)"]
        onAccepted: root.form.importScreenshot(picker.selectedFile)
    }

    Dialog {
        objectName: "could-not-attach"
        title: qsTr("Couldn't attach that image")
        modal: true
        anchors.centerIn: Overlay.overlay
        standardButtons: Dialog.Ok
        visible: root.form.couldNotAttach
        onClosed: root.form.couldNotAttach = false
    }
}
