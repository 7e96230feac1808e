import QtQuick
import QtQuick.Controls
import Nemba.Ui

// A card's header: the eyebrow, then (at the trailing edge) the step between
// its chevrons and the close button, then the title on a line of its own.
Column {
    id: root

    required property string eyebrow
    property string title: ""
    property bool hasTitle: false
    property int stepIndex: 0
    property int stepCount: 0
    property bool canGoBack: false
    property bool canGoForward: false
    property bool showsClose: false
    readonly property real controlTarget: 26 * Theme.scale

    signal backClicked()
    signal forwardClicked()
    signal closeClicked()

    spacing: 4
    topPadding: 16
    leftPadding: 16
    rightPadding: 16

    Row {
        width: root.width - root.leftPadding - root.rightPadding
        height: Math.max(root.controlTarget, eyebrowText.implicitHeight)
        spacing: 10

        Text {
            id: eyebrowText
            objectName: "eyebrow"
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - controls.width - (controls.width > 0 ? 10 : 0)
            text: root.eyebrow
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font: Theme.fontAt(Theme.scale, "subheadline", Font.Medium)
            color: Theme.secondaryTextColor
        }
        Row {
            id: controls
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10
            Row {
                objectName: "step"
                visible: root.stepCount >= 2
                anchors.verticalCenter: parent.verticalCenter
                InteractionCardIconButton {
                    objectName: "previousQuestion"
                    symbol: "chevron.left"
                    enabled: root.canGoBack
                    Accessible.name: "Previous question"
                    onClicked: root.backClicked()
                }
                Text {
                    objectName: "stepPosition"
                    anchors.verticalCenter: parent.verticalCenter
                    leftPadding: 2
                    rightPadding: 2
                    text: (root.stepIndex + 1) + " of " + root.stepCount
                    textFormat: Text.PlainText
                    font: Theme.fontAt(Theme.scale, "subheadline")
                    color: Theme.secondaryTextColor
                    Accessible.name: "Question " + (root.stepIndex + 1) + " of " + root.stepCount
                }
                InteractionCardIconButton {
                    objectName: "nextQuestion"
                    symbol: "chevron.right"
                    enabled: root.canGoForward
                    Accessible.name: "Next question"
                    onClicked: root.forwardClicked()
                }
            }
            InteractionCardIconButton {
                objectName: "close"
                visible: root.showsClose
                symbol: "xmark"
                symbolSize: 13 * Theme.scale
                Accessible.name: "Close"
                onClicked: root.closeClicked()
            }
        }
    }
    Text {
        id: titleText
        objectName: "title"
        visible: root.hasTitle
        width: root.width - root.leftPadding - root.rightPadding
        text: root.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Theme.fontAt(Theme.scale, "title3", Font.DemiBold)
        color: Theme.textColor
        Accessible.role: Accessible.Heading

        // A new title comes in from below with a fade.
        property bool shown: false
        Component.onCompleted: shown = true
        onTextChanged: if (shown && !Theme.reduceMotion) titleIn.restart()
        transform: Translate {
            id: titleShift
        }
        ParallelAnimation {
            id: titleIn
            NumberAnimation { target: titleShift; property: "y"; from: 4; to: 0; duration: 220; easing.type: Easing.OutQuad }
            NumberAnimation { target: titleText; property: "opacity"; from: 0; to: 1; duration: 220 }
        }
    }
}
