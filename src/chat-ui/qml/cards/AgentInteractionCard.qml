import QtQuick
import Nemba.Ui
import Nemba.ChatUi

// A waiting interaction in the composer's place, chosen by its kind alone:
// the question card, the approval card, or the summary line for a kind this
// program cannot show. No padding or frame of its own.
Item {
    id: root

    required property InteractionCardModel card

    implicitWidth: child.implicitWidth
    implicitHeight: child.implicitHeight

    Loader {
        id: child
        width: root.width
        sourceComponent: root.card.kind === "question" ? questionCard
                       : root.card.kind === "approval" ? approvalCard : summaryRow
    }
    Component {
        id: questionCard
        AgentQuestionCard {
            model: root.card.question
            focus: true
        }
    }
    Component {
        id: approvalCard
        AgentApprovalCard {
            model: root.card.approval
        }
    }
    Component {
        id: summaryRow
        AgentInteractionSummaryRow {
            summary: root.card.summary
            symbol: root.card.symbol
            identifier: root.card.identifier + "-summary"
        }
    }
}
