pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Nemba.Ui
import Nemba.ChatUi

// A bot's request for permission: "Permission needed", the title, the detail
// in a monospaced block that scrolls once taller than 140 (times the scale),
// the last failure in red, then the deny buttons at the leading edge and the
// allowing ones at the trailing edge, the last of them prominent. No close
// and no shortcuts: only a choice answers it.
InteractionCardChrome {
    id: root

    required property ApprovalCardModel model
    readonly property real detailMaximumHeight: 140 * Theme.scale
    readonly property color red: Theme.dark ? "#ff453a" : "#ff3b30"

    identifier: root.model.identifier

    InteractionCardHeader {
        width: root.width
        eyebrow: "Permission needed"
        title: root.model.title
        hasTitle: root.model.hasTitle
    }

    Column {
        id: body
        width: root.width
        spacing: 10
        topPadding: 4
        bottomPadding: 16
        leftPadding: 16
        rightPadding: 16

        Rectangle {
            objectName: "detailBlock"
            visible: root.model.hasDetail
            width: body.width - 32
            height: detailScroll.height
            radius: 8
            color: Qt.rgba(Theme.secondaryTextColor.r, Theme.secondaryTextColor.g, Theme.secondaryTextColor.b, 0.08)

            Flickable {
                id: detailScroll
                objectName: "detailScroll"
                readonly property bool scrolls: detailText.implicitHeight > root.detailMaximumHeight
                width: parent.width
                height: scrolls ? root.detailMaximumHeight : detailText.implicitHeight
                contentHeight: detailText.implicitHeight
                clip: true
                interactive: scrolls
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {
                    policy: detailScroll.scrolls ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                }

                TextEdit {
                    id: detailText
                    objectName: "detail"
                    width: detailScroll.width
                    padding: 10
                    text: root.model.detail
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font: Theme.fontAt(Theme.scale, "callout", -1, "monospaced")
                    color: Theme.textColor
                    selectionColor: Theme.accentColor
                }
            }
        }
        Text {
            objectName: "error"
            visible: root.model.hasError
            width: body.width - 32
            text: root.model.error
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.fontAt(Theme.scale, "caption")
            color: root.red
        }
    }

    InteractionCardFooter {
        width: root.width
        Row {
            id: denySide
            spacing: 8
            Repeater {
                model: root.model.denyButtons
                delegate: Button {
                    required property var modelData
                    objectName: "choice-" + modelData.choiceId
                    text: modelData.label
                    enabled: !root.model.isSending
                    palette.buttonText: root.red
                    font: Theme.fontAt(Theme.scale, "body")
                    Accessible.name: text
                    onClicked: root.model.send(modelData.choiceId)
                }
            }
        }
        Item {
            width: Math.max(8, parent.width - denySide.width - allowSide.width - 16)
            height: 1
        }
        Row {
            id: allowSide
            spacing: 8
            Repeater {
                model: root.model.allowButtons
                delegate: Button {
                    required property var modelData
                    objectName: "choice-" + modelData.choiceId
                    text: modelData.label
                    enabled: !root.model.isSending
                    highlighted: modelData.prominent
                    font: Theme.fontAt(Theme.scale, "body")
                    Accessible.name: text
                    onClicked: root.model.send(modelData.choiceId)
                }
            }
        }
    }
}
