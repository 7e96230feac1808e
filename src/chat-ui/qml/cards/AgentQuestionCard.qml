import QtQuick
import QtQuick.Controls
import Nemba.Ui
import Nemba.ChatUi

// A bot's questions, one at a time: the header with the step and close, the
// numbered choices and the free-text field in an area that scrolls beyond
// 320 (times the scale), the last failure in red, then "Skip" and
// "Next"/"Submit". Return and Enter press the primary button while it is
// enabled, from anywhere in the card.
InteractionCardChrome {
    id: root

    required property QuestionCardModel model
    readonly property real answersMaximumHeight: 320 * Theme.scale
    readonly property color red: Theme.dark ? "#ff453a" : "#ff3b30"

    function pressPrimary() {
        if (root.model.primaryEnabled)
            root.model.advance();
    }

    // Picking a choice rebuilds the rows, so the row that had the keyboard
    // goes (and its handler's scope with it: this runs in the card's). The
    // card holds the keyboard meanwhile, then hands it to the new row for the
    // same choice, or keeps it when the question moved on, so Tab and Return
    // keep working.
    // A row that showed its focus ring (the keyboard came by Tab) shows it again.
    function pickChoice(choiceId, hadKeyboard, showedFocus) {
        if (hadKeyboard)
            root.forceActiveFocus();
        root.model.selectChoice(choiceId);
        if (hadKeyboard)
            root.focusChoice(choiceId, showedFocus ? Qt.TabFocusReason : Qt.MouseFocusReason);
    }

    function focusChoice(choiceId, reason) {
        for (let i = 0; i < choiceRows.count; ++i) {
            const row = choiceRows.itemAt(i);
            if (row && row.choiceId === choiceId) {
                row.forceActiveFocus(reason);
                return;
            }
        }
        root.forceActiveFocus();
    }

    identifier: root.model.identifier
    Keys.onReturnPressed: root.pressPrimary()
    Keys.onEnterPressed: root.pressPrimary()

    Connections {
        target: root.model
        function onFocusCleared() {
            if (answers.contentItem.activeFocus || freeTextLoader.item?.field.activeFocus)
                root.forceActiveFocus();
        }
    }

    InteractionCardHeader {
        width: root.width
        eyebrow: root.model.eyebrow
        title: root.model.title
        hasTitle: root.model.hasTitle
        stepIndex: root.model.questionIndex
        stepCount: root.model.questionCount
        canGoBack: root.model.canGoBack
        canGoForward: root.model.canGoForward
        showsClose: true
        onBackClicked: root.model.back()
        onForwardClicked: root.model.forward()
        onCloseClicked: root.model.close()
    }

    Flickable {
        id: answers
        objectName: "answers"
        readonly property bool scrolls: answerColumn.implicitHeight > root.answersMaximumHeight
        width: root.width
        height: Math.min(answerColumn.implicitHeight, root.answersMaximumHeight)
        contentHeight: answerColumn.implicitHeight
        clip: true
        interactive: scrolls
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            policy: answers.scrolls ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }

        Column {
            id: answerColumn
            objectName: "answerRows-" + root.model.questionId
            width: answers.width
            topPadding: 6
            bottomPadding: 6
            leftPadding: 8
            rightPadding: 8
            spacing: 2
            enabled: !root.model.isLocked

            // A new question comes in from below with a fade.
            property string shownQuestion: root.model.questionId
            property bool shown: false
            Component.onCompleted: shown = true
            onShownQuestionChanged: if (shown && !Theme.reduceMotion) questionIn.restart()
            transform: Translate { id: rowsShift }
            ParallelAnimation {
                id: questionIn
                NumberAnimation { target: rowsShift; property: "y"; from: 4; to: 0; duration: 220; easing.type: Easing.OutQuad }
                NumberAnimation { target: answerColumn; property: "opacity"; from: 0; to: 1; duration: 220 }
            }

            Repeater {
                id: choiceRows
                model: root.model.choices
                delegate: QuestionChoiceRow {
                    required property var modelData
                    width: answerColumn.width - 16
                    choiceId: modelData.choiceId
                    label: modelData.label
                    description: modelData.description
                    number: modelData.number
                    selected: modelData.selected
                    allowsMultiple: root.model.allowsMultiple
                    onClicked: root.pickChoice(choiceId, activeFocus, visualFocus)
                    onReturnPressed: root.pressPrimary()
                }
            }
            Loader {
                id: freeTextLoader
                active: root.model.showsFreeText
                width: answerColumn.width - 16
                sourceComponent: QuestionFreeTextRow {
                    text: root.model.draft
                    number: root.model.freeTextNumber
                    allowsMultiple: root.model.allowsMultiple
                    locked: root.model.isLocked
                    onEdited: text => root.model.setDraft(text)
                    onReturnPressed: root.pressPrimary()
                }
            }
            Text {
                objectName: "error"
                visible: root.model.hasError
                width: answerColumn.width - 16
                topPadding: 8
                text: root.model.error
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.fontAt(Theme.scale, "caption")
                color: root.red
            }
        }
    }

    InteractionCardFooter {
        width: root.width
        Item {
            width: parent.width - skipButton.width - primaryButton.width - 24
            height: 1
        }
        Button {
            id: skipButton
            objectName: "skip"
            text: "Skip"
            flat: true
            enabled: root.model.skipEnabled
            font: Theme.fontAt(Theme.scale, "body")
            Accessible.name: text
            HoverHandler { cursorShape: Qt.ArrowCursor }
            onClicked: root.model.skip()
        }
        DefaultButton {
            id: primaryButton
            objectName: "primary"
            text: root.model.primaryLabel
            enabled: root.model.primaryEnabled
            font: Theme.fontAt(Theme.scale, "body")
            Accessible.name: text
            onClicked: root.model.advance()
        }
    }
}
