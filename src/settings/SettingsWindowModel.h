#pragma once

#include "BackendConfiguration.h"
#include "BotDetailModel.h"
#include "BotSetupServices.h"
#include "DirectAgentEditorModel.h"
#include "GatewayDevicesSettingsContent.h"
#include "GatewaySettingsModel.h"
#include "KeyedRowModel.h"
#include "PairComputerModel.h"
#include "SettingsDestination.h"
#include "SettingsPane.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace nemba {

class BackendRegistry;
class GatewayService;
class SettingsRouter;
class NembaProviderSettingsModel;

// The settings window's root: the selected pane, the routing of requests
// from other windows into panes, sheets and hand-offs back to the chat
// window, the bot list after this computer's bots, and the sheets it presents.
class SettingsWindowModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString selectedPane READ selectedPaneRaw WRITE selectPaneRaw NOTIFY selectedPaneChanged)
    Q_PROPERTY(QString navigationTitle READ navigationTitle NOTIFY selectedPaneChanged)
    Q_PROPERTY(QVariantList panes READ panes CONSTANT)
    Q_PROPERTY(int guidedAddAgentRequest READ guidedAddAgentRequest NOTIFY requestsChanged)
    Q_PROPERTY(int pairPhoneRequest READ pairPhoneRequest NOTIFY requestsChanged)
    // "detail", "edit", "remove" or "routines" and the bot id; empty when none.
    Q_PROPERTY(QString gatewayBotActionKind READ gatewayBotActionKind NOTIFY gatewayBotActionChanged)
    Q_PROPERTY(QString gatewayBotActionBot READ gatewayBotActionBot NOTIFY gatewayBotActionChanged)
    // Sections after this computer's bots: {sectionId, header, footer, bots}.
    Q_PROPERTY(nemba::KeyedRowModel *botSections READ botSections CONSTANT)
    Q_PROPERTY(nemba::BotDetailModel *detail READ detail NOTIFY detailChanged)
    Q_PROPERTY(nemba::DirectAgentEditorModel *editor READ editor NOTIFY editorChanged)
    // The sheet pairing this device with another computer; null while closed.
    Q_PROPERTY(nemba::PairComputerModel *pairing READ pairing NOTIFY pairingChanged)
    Q_PROPERTY(bool confirmingRemoval READ confirmingRemoval NOTIFY removingChanged)
    Q_PROPERTY(QString removalMessage READ removalMessage NOTIFY removingChanged)
    // This computer's bots and their setup; null without setup services.
    Q_PROPERTY(nemba::GatewaySettingsModel *gatewaySettings READ gatewaySettings CONSTANT)
    // The model providers of the built-in bots; null where they cannot be set up.
    Q_PROPERTY(QObject *providerSettings READ providerSettings CONSTANT)
    // The Devices pane; null without a gateway.
    Q_PROPERTY(nemba::GatewayDevicesSettingsContent *devices READ devices CONSTANT)

public:
    struct Services
    {
        BackendRegistry &registry;
        SettingsRouter &router;
        // How many phones the gateway has paired.
        std::function<int()> pairedPhoneCount;
        // Brings the first main window forward, or opens one.
        std::function<void()> showMainWindow;
        // Closes the settings window.
        std::function<void()> dismissSettings;
        // Starts publishing this computer's agents to the registry.
        std::function<void()> bridgeLocalAgents;
        // Setting up this computer's bots; without it the Bots and Devices
        // panes leave their requests to whoever shows them.
        BotSetupServices *setup = nullptr;
        // This computer's gateway, for the Devices pane; without it a request
        // to pair a device ends at once, unconnected.
        GatewayService *gateway = nullptr;
    };

    explicit SettingsWindowModel(Services services, QObject *parent = nullptr);
    ~SettingsWindowModel() override;

    [[nodiscard]] SettingsPane selectedPane() const { return m_selectedPane; }
    [[nodiscard]] QString selectedPaneRaw() const { return paneRawValue(m_selectedPane); }
    void selectPaneRaw(const QString &raw);
    [[nodiscard]] QString navigationTitle() const { return paneTitle(m_selectedPane); }
    [[nodiscard]] QVariantList panes() const;
    [[nodiscard]] int guidedAddAgentRequest() const { return m_guidedAddAgentRequest; }
    [[nodiscard]] int pairPhoneRequest() const { return m_pairPhoneRequest; }
    [[nodiscard]] const std::optional<BotAction> &gatewayBotAction() const { return m_gatewayBotAction; }
    [[nodiscard]] QString gatewayBotActionKind() const;
    [[nodiscard]] QString gatewayBotActionBot() const;
    [[nodiscard]] const std::optional<FirstRunChat> &pendingChat() const { return m_pendingChat; }
    [[nodiscard]] KeyedRowModel *botSections() const { return m_sections; }
    [[nodiscard]] GatewaySettingsModel *gatewaySettings() const { return m_gateway; }
    [[nodiscard]] QObject *providerSettings() const;
    [[nodiscard]] GatewayDevicesSettingsContent *devices() const { return m_devices; }
    [[nodiscard]] BotDetailModel *detail() const { return m_detail; }
    [[nodiscard]] DirectAgentEditorModel *editor() const { return m_editor; }
    [[nodiscard]] PairComputerModel *pairing() const { return m_pairing; }
    [[nodiscard]] const std::optional<BackendConfiguration> &removingBot() const { return m_removingBot; }
    [[nodiscard]] bool confirmingRemoval() const { return m_removingBot.has_value(); }
    [[nodiscard]] QString removalMessage() const;
    // The bot models of the sections, by section id.
    [[nodiscard]] KeyedRowModel *botsOf(const QString &sectionID) const;

    // The window came on screen: "General", then the pending request; then the
    // bridge and a recovery.
    Q_INVOKABLE void appeared();
    // The window left the screen: back to "General", no sheet; counters stay.
    Q_INVOKABLE void disappeared();

    void selectPane(SettingsPane pane);
    // -1 up, +1 down; stops at either end.
    Q_INVOKABLE void moveSelection(int direction);
    void handleDestination(const std::optional<SettingsDestination> &destination);
    void performBotAction(const BotAction &action);
    Q_INVOKABLE void showRoutines(const QString &botID);
    // The gateway settings' first run ended; the new built-in agent's id or empty.
    Q_INVOKABLE void finishFirstRun(const QString &agentID);
    Q_INVOKABLE void finishAddingDevice(bool connected);
    void openPendingChat();
    void showMainWindow();

    Q_INVOKABLE void guidedAddAgentRequestHandled();
    Q_INVOKABLE void pairPhoneRequestHandled();
    Q_INVOKABLE void botActionRequestHandled();

    // The bot list's actions.
    Q_INVOKABLE void view(const QString &botID);
    Q_INVOKABLE void editDirect(const QString &botID);
    // The editor for a new direct bot.
    Q_INVOKABLE void connectBot();
    // The sheet that pairs with another computer from its pairing code.
    Q_INVOKABLE void pairComputer();
    Q_INVOKABLE void closePairing();
    Q_INVOKABLE void requestRemoval(const QString &botID);
    Q_INVOKABLE void confirmRemoval();
    Q_INVOKABLE void cancelRemoval();
    Q_INVOKABLE void closeDetail();
    Q_INVOKABLE void closeEditor();

Q_SIGNALS:
    void selectedPaneChanged();
    void requestsChanged();
    void gatewayBotActionChanged();
    void detailChanged();
    void editorChanged();
    void pairingChanged();
    void removingChanged();

private:
    void setViewing(std::optional<BackendConfiguration> configuration);
    void setEditing(std::optional<BackendConfiguration> existing, bool isNew);
    void setRemoving(std::optional<BackendConfiguration> configuration);
    void setGatewayBotAction(std::optional<BotAction> action);
    void refreshSections();
    // The panes' content answers its requests on the next turn.
    void answerContentRequests();

    Services m_services;
    SettingsPane m_selectedPane = SettingsPane::general;
    int m_guidedAddAgentRequest = 0;
    int m_pairPhoneRequest = 0;
    std::optional<BotAction> m_gatewayBotAction;
    std::optional<FirstRunChat> m_pendingChat;
    std::optional<BackendConfiguration> m_removingBot;
    QPointer<BotDetailModel> m_detail;
    QPointer<DirectAgentEditorModel> m_editor;
    QPointer<PairComputerModel> m_pairing;
    KeyedRowModel *m_sections = nullptr;
    GatewaySettingsModel *m_gateway = nullptr;
    NembaProviderSettingsModel *m_providers = nullptr;
    GatewayDevicesSettingsContent *m_devices = nullptr;
    QHash<QString, KeyedRowModel *> m_sectionBots;
    bool m_onScreen = false;
};

} // namespace nemba
