pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nemba.Ui
import Nemba.ChatUi

// The message box at the bottom of a chat: the add-attachment menu, the message
// field growing to six lines, the round send/stop button, and the floating
// mention or command list above. The owner keeps the prompt and hears the actions.
FocusScope {
    id: root
    objectName: "chatComposer"

    property string prompt
    // The files that go with the next message: a list of FileReference, owned by the caller.
    property var attachments
    property bool isResponding: false
    property bool hasActiveTurn: false
    property bool isFocused: false
    // Bumped by the owner to put the keyboard away; only kept.
    property int dismissKeyboard: 0
    property bool canStage: false
    // "ready", "connecting", "notConnected" or "needsSetup".
    property string connection: "ready"
    property bool allowsSelectedMentions: true
    // A list of MentionCandidate and of BackendCommand, as the agent gives them.
    property var mentionCandidates
    property var commandCandidates
    // Replaces the connection's placeholder when not empty.
    property string placeholder
    // Why the bot cannot take a message now; the connection's hint when empty.
    property string unavailableReason
    // The bot's models and configuration (BackendModel list, BackendSessionConfigurationCapabilities,
    // BackendSessionConfiguration, BackendSessionConfigurationChange values).
    property var models
    property string defaultModelID
    property var configurationCapabilities
    property var reportedConfiguration
    property var acceptedConfiguration
    property var pendingConfiguration
    // The user's unsent model and reasoning choice, owned by the caller.
    property var selectedConfiguration

    signal promptEdited(string text)
    signal sendRequested()
    signal stopRequested()
    signal focusEdited(bool focused)
    signal attachmentsEdited(var attachments)
    signal selectedConfigurationEdited(var change)

    readonly property alias composerModel: composerState
    readonly property alias modelSelector: modelSelector
    readonly property alias field: field
    readonly property real metricScale: Theme.scale
    readonly property real buttonDiameter: 36 * metricScale
    readonly property real contentPadding: 6 * metricScale
    readonly property real rowSpacing: 8 * metricScale
    readonly property real baselineLift: 2 * metricScale
    readonly property real cornerRadius: buttonDiameter / 2 + contentPadding

    implicitHeight: surface.height + 24
    implicitWidth: 400

    // Files dropped on the pane are read into attachments.
    function adoptFiles(urls) {
        composerState.adoptFiles(urls);
    }
    // Opens the file picker.
    function chooseFile(): void {
        importer.open();
    }

    onIsFocusedChanged: {
        // Hidden behind a card, the field must not keep taking keys.
        if (!root.isFocused && field.activeFocus)
            field.focus = false;
    }

    ComposerState {
        id: composerState
        prompt: root.prompt
        attachments: root.attachments
        canStage: root.canStage
        onAttachmentsEdited: attachments => root.attachmentsEdited(attachments)
        isResponding: root.isResponding
        hasActiveTurn: root.hasActiveTurn
        connection: root.connection
        allowsSelectedMentions: root.allowsSelectedMentions
        mentionCandidates: root.allowsSelectedMentions ? root.mentionCandidates : undefined
        commandCandidates: root.commandCandidates
        placeholder: root.placeholder
        unavailableReason: root.unavailableReason
        interfaceScale: root.metricScale
        onPromptEdited: text => root.promptEdited(text)
        onSendRequested: root.sendRequested()
        onStopRequested: root.stopRequested()
        onFocusReported: focused => root.focusEdited(focused)
    }

    ModelSelectorState {
        id: modelSelector
        models: root.models
        defaultModelID: root.defaultModelID
        capabilities: root.configurationCapabilities
        reportedConfiguration: root.reportedConfiguration
        acceptedConfiguration: root.acceptedConfiguration
        pendingConfiguration: root.pendingConfiguration
        selectedConfiguration: root.selectedConfiguration
        onSelectedConfigurationEdited: change => root.selectedConfigurationEdited(change)
    }

    ComposerTextController {
        id: controller
        composer: composerState
        field: field
        tint: Theme.accentColor
    }

    Rectangle {
        id: surface
        objectName: "composerSurface"
        x: 16
        y: 12
        width: root.width - 32
        height: stack.implicitHeight + 2 * root.contentPadding
        radius: root.cornerRadius
        color: Theme.surfaceColor
        border.color: Theme.separatorColor

        Column {
            id: stack
            anchors.fill: parent
            anchors.margins: root.contentPadding
            spacing: 8

        // Made with the first file.
        Loader {
            id: attachmentStrip
            objectName: "composerAttachmentStrip"
            readonly property bool needed: composerState.attachmentItems.count > 0 || composerState.isAdopting > 0
            visible: attachmentStrip.needed
            width: parent.width
            // By address: the composer may be made in a context other than this file's.
            function make(): void {
                if (attachmentStrip.needed && !attachmentStrip.item)
                    attachmentStrip.setSource("qrc:/Nemba/Files/qml/ComposerAttachmentStrip.qml", {
                        attachments: Qt.binding(() => composerState.attachments),
                        pendingCount: Qt.binding(() => composerState.isAdopting)
                    });
            }
            onNeededChanged: attachmentStrip.make()
            Component.onCompleted: attachmentStrip.make()

            Connections {
                target: attachmentStrip.item
                function onRemoveRequested(attachmentId: string): void {
                    composerState.removeAttachment(attachmentId);
                }
            }
        }

        RowLayout {
            id: controls
            width: parent.width
            spacing: root.rowSpacing

            Button {
                id: addButton
                objectName: "composerAddAttachment"
                Layout.alignment: Qt.AlignBottom
                Layout.preferredWidth: root.buttonDiameter
                Layout.preferredHeight: root.buttonDiameter
                enabled: !root.isResponding
                flat: true
                Accessible.name: qsTr("Add attachment")
                background: Rectangle {
                    radius: width / 2
                    color: Qt.alpha(Theme.secondaryTextColor, 0.2)
                }
                contentItem: Item {
                    Icon {
                        objectName: "composerAddIcon"
                        anchors.centerIn: parent
                        name: "plus"
                        size: 14 * root.metricScale
                        color: Theme.secondaryTextColor
                    }
                }
                onClicked: addMenu.open()

                // The menu, made when first opened.
                Loader {
                    id: addMenu
                    function open(): void {
                        if (!addMenu.item)
                            addMenu.setSource(Qt.resolvedUrl("ComposerAddMenu.qml"), {composer: root, parent: addButton});
                        addMenu.item.open();
                    }
                }
            }

            Item {
                id: fieldColumn
                readonly property real verticalPadding: Math.max(0, root.rowSpacing - controller.verticalInset)
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignBottom
                Layout.bottomMargin: root.baselineLift
                Layout.preferredHeight: composerState.fieldHeight + 2 * verticalPadding

                Flickable {
                    id: flickable
                    objectName: "composerFlickable"
                    anchors.fill: parent
                    anchors.topMargin: fieldColumn.verticalPadding
                    anchors.bottomMargin: fieldColumn.verticalPadding
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    flickableDirection: Flickable.VerticalFlick

                    TextArea.flickable: TextArea {
                        id: field
                        objectName: "message-composer"
                        focus: true
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.Wrap
                        font: controller.bodyFont
                        color: Theme.textColor
                        selectByMouse: true
                        persistentSelection: false
                        leftPadding: 0
                        rightPadding: 0
                        topPadding: controller.verticalInset
                        bottomPadding: controller.verticalInset
                        background: null
                        placeholderText: composerState.prompt.length === 0 ? composerState.placeholderText : ""
                        placeholderTextColor: Theme.secondaryTextColor
                        Accessible.name: composerState.placeholderText

                        Keys.onPressed: event => {
                            if (controller.handleKey(event.key, event.modifiers))
                                event.accepted = true;
                        }
                        onActiveFocusChanged: controller.focusChanged(field.activeFocus)

                        // Dragged text is taken; anything carrying URLs is left to the pane beneath.
                        DropArea {
                            anchors.fill: parent
                            onEntered: drag => {
                                if (drag.hasUrls || !drag.hasText)
                                    drag.accepted = false;
                            }
                            onDropped: drop => {
                                if (drop.hasUrls || !drop.hasText)
                                    return;
                                field.insert(field.positionAt(drop.x, drop.y), drop.text);
                                drop.acceptProposedAction();
                            }
                        }
                    }
                }
            }

            ComposerModelSelector {
                id: modelSelectorButton
                visible: modelSelector.isShown
                selector: modelSelector
                Layout.alignment: Qt.AlignBottom
                Layout.maximumWidth: 160 * root.metricScale
                Layout.preferredHeight: root.buttonDiameter
            }

            Button {
                id: primaryButton
                objectName: "composerPrimaryButton"
                readonly property string kind: composerState.primaryAction
                Layout.alignment: Qt.AlignBottom
                Layout.preferredWidth: root.buttonDiameter
                Layout.preferredHeight: root.buttonDiameter
                enabled: kind !== "disabled"
                flat: true
                Accessible.name: composerState.sendLabel
                Accessible.description: composerState.sendHint
                background: Rectangle {
                    radius: width / 2
                    color: primaryButton.kind === "disabled" ? Theme.secondaryTextColor : Theme.accentColor
                }
                contentItem: Item {
                    Icon {
                        objectName: "composerPrimaryIcon"
                        anchors.centerIn: parent
                        name: primaryButton.kind === "stop" ? "stop.fill" : "arrow.up"
                        size: (primaryButton.kind === "stop" ? 11 : 14) * root.metricScale
                        color: Theme.accent === "orange" || Theme.accent === "green" ? "black" : "white"
                    }
                }
                onClicked: composerState.triggerPrimaryAction()
            }
        }
        }
    }

    // The file picker, made when first opened.
    Loader {
        id: importer
        function open(): void {
            if (!importer.item)
                importer.setSource(Qt.resolvedUrl("ComposerFileImporter.qml"), {composer: root});
            importer.item.open();
        }
    }

    // Floats above the surface; it never changes the composer's size. Made
    // when the list first opens, by address.
    Loader {
        id: completionSurface
        readonly property bool needed: composerState.completionListIsOpen
        visible: completionSurface.needed
        x: surface.x
        width: surface.width
        y: surface.y - root.rowSpacing - height
        z: 1
        onNeededChanged: {
            if (needed && !item)
                setSource(Qt.resolvedUrl("ComposerCompletionSurface.qml"), {composerState: composerState, composer: root});
        }
    }

    // By address, made while a failure waits: the dialog's types load when one comes.
    Loader {
        anchors.centerIn: parent
        active: composerState.failure.length > 0
        Component.onCompleted: setSource(Qt.resolvedUrl("ComposerFailureAlert.qml"), {composerState: composerState})
    }
}
