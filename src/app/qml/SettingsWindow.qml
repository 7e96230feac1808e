pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nemba.Ui
import Nemba.App
import Nemba.Settings

// The single settings window: the list of panes and the chosen pane, with the
// bot sheets over it. Requests from other windows arrive through its model.
ThemedWindow {
    id: root
    objectName: "settingsWindow"
    width: 780
    height: 560
    title: "Settings"

    readonly property var model: SettingsServices.attachSettingsWindow(root)
    readonly property var paneIds: ({
        general: "settings-general", agents: "settings-bots", providers: "settings-providers",
        devices: "settings-devices", themeAndInterface: "settings-theme"
    })

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            color: Theme.surfaceColor
            Layout.fillHeight: true
            Layout.preferredWidth: 240 * Theme.scale

            ColumnLayout {
                id: sidebar
                objectName: "settingsSidebar"
                anchors.fill: parent
                anchors.leftMargin: 18 * Theme.scale
                anchors.rightMargin: 18 * Theme.scale
                anchors.topMargin: 12 * Theme.scale
                spacing: 2
                focus: true
                Keys.onUpPressed: root.model.moveSelection(-1)
                Keys.onDownPressed: root.model.moveSelection(1)

                Repeater {
                    model: root.model.panes
                    delegate: SelectableRow {
                        id: paneRow
                        required property var modelData
                        objectName: root.paneIds[modelData.pane]
                        Accessible.name: modelData.title
                        Accessible.selected: isSelected
                        isSelected: root.model.selectedPane === modelData.pane
                        selectedFill: Qt.rgba(Theme.accentColor.r, Theme.accentColor.g, Theme.accentColor.b, 0.12)
                        cornerRadius: 8 * Theme.scale
                        Layout.fillWidth: true
                        Layout.topMargin: 1
                        Layout.bottomMargin: 1
                        implicitHeight: 32 * Theme.scale
                        onClicked: {
                            root.model.selectedPane = modelData.pane;
                            sidebar.forceActiveFocus();
                        }
                        contentItem: RowLayout {
                            spacing: 8 * Theme.scale
                            Item {
                                implicitWidth: 20 * Theme.scale
                                implicitHeight: 20 * Theme.scale
                                Layout.leftMargin: 10 * Theme.scale
                                Icon {
                                    anchors.centerIn: parent
                                    name: paneRow.modelData.icon
                                    color: Theme.accentColor
                                    size: 16 * Theme.scale
                                }
                            }
                            Text {
                                text: paneRow.modelData.title
                                textFormat: Text.PlainText
                                font: Theme.body
                                color: Theme.textColor
                                Layout.fillWidth: true
                            }
                        }
                    }
                }
                Item { Layout.fillHeight: true }
            }
        }

        Rectangle {
            color: Theme.separatorColor
            Layout.fillHeight: true
            Layout.preferredWidth: 1
        }

        ColumnLayout {
            spacing: 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: 400

            // The navigation title of the shown pane.
            Rectangle {
                color: Theme.windowColor
                Layout.fillWidth: true
                implicitHeight: 44 * Theme.scale
                Text {
                    objectName: "navigationTitle"
                    anchors.verticalCenter: parent.verticalCenter
                    x: 24 * Theme.scale
                    text: root.model.navigationTitle
                    textFormat: Text.PlainText
                    font: Theme.headline
                    color: Theme.textColor
                }
                Rectangle {
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: 1
                    color: Theme.separatorColor
                }
            }

            StackLayout {
                currentIndex: ["general", "agents", "providers", "devices", "themeAndInterface"].indexOf(root.model.selectedPane)
                Layout.fillWidth: true
                Layout.fillHeight: true

                GeneralSettingsView {}
                SettingsPane {
                    objectName: "botsPane"
                    BotsPane {
                        model: root.model
                    }
                }
                SettingsPane {
                    objectName: "providersPane"
                    // By address: a bound inline component cannot be made
                    // by a loader inside a pane of another file.
                    Loader {
                        id: providersView
                        active: root.model.providerSettings !== null
                        visible: active
                        Layout.fillWidth: true
                        Component.onCompleted: providersView.setSource("qrc:/Nemba/Settings/qml/NembaProviderSettingsView.qml", {
                            settings: Qt.binding(() => root.model.providerSettings)
                        })
                    }
                    Text {
                        visible: root.model.providerSettings === null
                        text: "No model provider is set up on this computer yet."
                        textFormat: Text.PlainText
                        font: Theme.body
                        color: Theme.secondaryTextColor
                    }
                }
                SettingsPane {
                    id: devicesPane
                    objectName: "devicesPane"
                    GatewayDevicesPane {
                        content: root.model.devices
                        flickable: devicesPane.contentItem
                    }
                }
                ThemeAndInterfaceSettingsView {}
            }
        }
    }

    BotDetailSheet {
        detail: root.model.detail
    }

    DirectAgentEditorSheet {
        editor: root.model.editor
    }

    PairComputerSheet {
        pairing: root.model.pairing
    }

    AddBotSheet {
        flow: root.model.gatewaySettings ? root.model.gatewaySettings.sheet : null
    }

    NembaAgentEditorSheet {
        editor: root.model.gatewaySettings ? root.model.gatewaySettings.nembaEditor : null
    }

    GatewayAgentEditorSheet {
        editor: root.model.gatewaySettings ? root.model.gatewaySettings.gatewayEditor : null
    }

    DeleteBotDialog {
        visible: root.model.gatewaySettings !== null && root.model.gatewaySettings.confirmingRemoval
        message: root.model.gatewaySettings ? root.model.gatewaySettings.removalMessage : ""
        onConfirmedDeletion: root.model.gatewaySettings.confirmRemoval()
        onDismissedWithoutDeleting: root.model.gatewaySettings.cancelRemoval()
    }

    DeleteBotDialog {
        visible: root.model.confirmingRemoval
        message: root.model.removalMessage
        onConfirmedDeletion: root.model.confirmRemoval()
        onDismissedWithoutDeleting: root.model.cancelRemoval()
    }
}
