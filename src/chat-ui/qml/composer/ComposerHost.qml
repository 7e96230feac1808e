pragma ComponentBehavior: Bound
import QtQuick
import Nemba.ChatUi

// The composer in the chat pane's slot: its inputs from the pane and from the
// chat's agent for the current draft. The pane takes its Return, its edits and
// its model choice straight from the composer's state (connected in C++).
ChatComposer {
    id: root

    // The ChatView and its ChatPaneModel.
    required property Item view
    required property ChatPaneModel pane

    ComposerAgentInputs {
        id: inputs
        agent: root.pane.agent
        prompt: root.view.prompt
        recipientID: root.pane.fixedBotID
    }

    prompt: root.view.prompt
    attachments: root.view.attachments
    isResponding: root.pane.isResponding
    hasActiveTurn: root.pane.hasActiveTurn
    connection: root.pane.connection
    placeholder: root.pane.placeholder
    unavailableReason: root.pane.unavailableReason
    dismissKeyboard: root.pane.keyboardDismissals
    allowsSelectedMentions: !root.pane.hasFixedBot
    mentionCandidates: inputs.mentionCandidates
    commandCandidates: inputs.commandCandidates
    models: inputs.models
    defaultModelID: inputs.defaultModelID
    configurationCapabilities: inputs.capabilities
    canStage: inputs.canStage
    reportedConfiguration: root.pane.reportedConfiguration
    acceptedConfiguration: root.pane.acceptedConfiguration
    pendingConfiguration: root.pane.pendingConfiguration
    selectedConfiguration: root.pane.selectedConfiguration

    onStopRequested: root.view.stopRequested()

    Binding {
        target: root.pane
        property: "composer"
        value: root.composerModel
    }
    Binding {
        target: root.pane
        property: "modelSelector"
        value: root.modelSelector
    }
}
