pragma ComponentBehavior: Bound
import QtQuick
import Nemba.ChatUi

// The composer in the chat pane's slot: its inputs from the pane and from the
// chat's agent for the current draft, its actions back to the pane.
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
    selectedConfiguration: inputs.changeFromJson(root.pane.selectedConfiguration)

    onPromptEdited: text => root.view.promptEdited(text)
    onAttachmentsEdited: attachments => root.view.attachmentsEdited(attachments)
    onSendRequested: root.view.send()
    onStopRequested: root.view.stopRequested()
    onSelectedConfigurationEdited: change => root.pane.selectConfigurationJson(inputs.changeToJson(change))
}
