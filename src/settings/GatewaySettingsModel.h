#pragma once

#include "AddBotFlow.h"
#include "BotSetupServices.h"
#include "GatewayAgentEditorModel.h"
#include "KeyedRowModel.h"
#include "LocalBotRows.h"
#include "NembaAgentEditorModel.h"
#include "SettingsDestination.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>

#include <functional>
#include <optional>

namespace nemba {

// The Bots pane's content for this computer's bots until the gateway settings
// land: the roster's bots, the kinds of bot that can be added, and the add-bot
// sheet, presented once per mode ("firstRun", "createNemba", "discover.<kind>").
class GatewaySettingsModel : public QObject
{
    Q_OBJECT
    // {botId, name, kind, kindName, isBuiltIn, dot, detail}, keyed by agent id; dot is
    // "none", "secondary" or "orange".
    Q_PROPERTY(nemba::KeyedRowModel *localBots READ localBots CONSTANT)
    // {kind, name, summary, icon, isExperimental}, one per kind that can be set up.
    Q_PROPERTY(QVariantList setupEntries READ setupEntries CONSTANT)
    Q_PROPERTY(nemba::AddBotFlow *sheet READ sheet NOTIFY sheetChanged)
    Q_PROPERTY(nemba::NembaAgentEditorModel *nembaEditor READ nembaEditor NOTIFY editorChanged)
    Q_PROPERTY(nemba::GatewayAgentEditorModel *gatewayEditor READ gatewayEditor NOTIFY editorChanged)
    // The list's own deletion confirmation.
    Q_PROPERTY(bool confirmingRemoval READ confirmingRemoval NOTIFY removingChanged)
    Q_PROPERTY(QString removalMessage READ removalMessage NOTIFY removingChanged)
    // Why the last deletion was refused, until dismissed.
    Q_PROPERTY(QString removalFailure READ removalFailureText NOTIFY removingChanged)

public:
    struct Callbacks
    {
        std::function<void(const std::optional<QString> &agentID)> firstRunFinished;
        std::function<void(const BackendID &bot)> showRoutines;
        // Whether any bot at all is configured, here or elsewhere.
        std::function<bool()> hasAnyBot;
        // A bot's connection status, none when unknown, and whether it is configured.
        std::function<std::optional<BackendConnectionStatus>(const BackendID &bot)> status;
        std::function<bool(const BackendID &bot)> hasConfiguration;
        // Shows a built-in bot's workspace; default: the desktop's file manager.
        FolderRevealer revealFolder;
        // Where the built-in bots keep their state; empty: the default folder.
        QString agentsFolder;
    };

    GatewaySettingsModel(BotSetupServices services, Callbacks callbacks, QObject *parent = nullptr);
    ~GatewaySettingsModel() override;

    [[nodiscard]] KeyedRowModel *localBots() const { return m_localBots; }
    [[nodiscard]] QVariantList setupEntries() const;
    [[nodiscard]] AddBotFlow *sheet() const { return m_sheet; }
    [[nodiscard]] NembaAgentEditorModel *nembaEditor() const { return m_nembaEditor; }
    [[nodiscard]] GatewayAgentEditorModel *gatewayEditor() const { return m_gatewayEditor; }
    [[nodiscard]] bool confirmingRemoval() const { return m_removing.has_value(); }
    [[nodiscard]] QString removalMessage() const;
    [[nodiscard]] QString removalFailureText() const { return m_removalFailure.value_or(QString()); }

    // Acts on a request about a bot of this computer's roster; false, doing
    // nothing, for any other bot.
    bool handleBotAction(const BotAction &action);
    // The editor by the agent's runtime: the built-in one's or the other.
    Q_INVOKABLE void openEditor(const QString &agentID);
    Q_INVOKABLE void closeEditor();
    Q_INVOKABLE void confirmRemoval();
    Q_INVOKABLE void cancelRemoval();
    Q_INVOKABLE void requestRemoval(const QString &agentID);
    Q_INVOKABLE void dismissRemovalFailure();
    Q_INVOKABLE void showRoutines(const QString &agentID);
    // Reveals a built-in bot's "workspace" folder.
    Q_INVOKABLE void showWorkspace(const QString &agentID);
    // The rows again, after the statuses changed.
    void refreshBots();

    // Presents the sheet for `mode` unless one for the same mode is up.
    void present(const AddBotFlow::Mode &mode);
    // A setup entry: the built-in kind creates a bot, the others look for that kind.
    Q_INVOKABLE void openSetup(const QString &kind);
    // Looks for every kind of bot.
    Q_INVOKABLE void lookAgain();
    Q_INVOKABLE void closeSheet();

Q_SIGNALS:
    void sheetChanged();
    void editorChanged();
    void removingChanged();

private:

    BotSetupServices m_services;
    Callbacks m_callbacks;
    KeyedRowModel *m_localBots = nullptr;
    QPointer<AddBotFlow> m_sheet;
    QPointer<NembaAgentEditorModel> m_nembaEditor;
    QPointer<GatewayAgentEditorModel> m_gatewayEditor;
    std::optional<GatewayAgent> m_removing;
    std::optional<QString> m_removalFailure;
};

} // namespace nemba
