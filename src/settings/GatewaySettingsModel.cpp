/*
 * Turns the roster of this computer's bots into list rows and owns the add-bot sheet, the bot
 * editors and the pending deletion. Roster changes rebuild the rows through refreshBots(), while
 * status changes need the owner to call it. At most one editor, of either kind, is held at a time,
 * and at most one sheet. Both are released with deleteLater(), because the request to close can
 * come from the object itself. Deletion takes two steps: a request stores the agent, then
 * confirmRemoval() removes it.
 */
#include "GatewaySettingsModel.h"

#include "BotSetupOption.h"
#include "BackendLocation.h"
#include "GatewayAgentRoster.h"
#include "HarnessAgentConfig.h"

#include <QTimer>

namespace nemba {

// The column names given to the row model must keep the same order as the values that
// refreshBots() appends. Only the folder revealer gets a fallback here, so showWorkspace() calls
// it unchecked; showRoutines, status and hasConfiguration may stay empty and are tested before
// use.
GatewaySettingsModel::GatewaySettingsModel(BotSetupServices services, Callbacks callbacks, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_callbacks(std::move(callbacks))
    , m_localBots(new KeyedRowModel({"botId", "name", "kind", "kindName", "isBuiltIn", "dot", "detail"}, this))
{
    if (!m_callbacks.revealFolder)
        m_callbacks.revealFolder = desktopFolderRevealer();
    connect(&m_services.roster, &GatewayAgentRoster::agentsChanged, this, &GatewaySettingsModel::refreshBots);
    refreshBots();
}

// These children are deleted here because ~QObject would delete them only after m_services and
// m_callbacks are already destroyed. A pointer that is already null is harmless to delete.
GatewaySettingsModel::~GatewaySettingsModel()
{
    delete m_sheet.data();
    delete m_nembaEditor.data();
    delete m_gatewayEditor.data();
}

QString GatewaySettingsModel::removalMessage() const
{
    return m_removing ? GatewayAgentEditorModel::botRemovalMessage(m_removing->name, m_removing->isBuiltIn()) : QString();
}

bool GatewaySettingsModel::handleBotAction(const BotAction &action)
{
    std::optional<GatewayAgent> agent;
    const QList<GatewayAgent> agents = m_services.roster.agents();
    for (const GatewayAgent &candidate : agents) {
        // The request carries a backend id, so each roster id is converted to its managed form for
        // this computer before comparing. A managed bot of another computer therefore matches
        // nothing, and the caller gets false.
        if (BackendID::managed(localComputerID, candidate.id) == action.backendID)
            agent = candidate;
    }
    if (!agent)
        return false;
    switch (action.kind) {
    case BotAction::Kind::detail:
    case BotAction::Kind::edit:
        openEditor(agent->id);
        break;
    case BotAction::Kind::remove:
        // Only asks for confirmation; the bot stays in the roster until confirmRemoval().
        m_removing = agent;
        Q_EMIT removingChanged();
        break;
    case BotAction::Kind::routines:
        if (m_callbacks.showRoutines)
            m_callbacks.showRoutines(BackendID::managed(localComputerID, agent->id));
        break;
    }
    return true;
}

void GatewaySettingsModel::openEditor(const QString &agentID)
{
    const std::optional<GatewayAgent> agent = m_services.roster.agent(agentID);
    if (!agent)
        return;
    // Any open editor goes first, even one for the same bot, so its unsaved input is dropped. An
    // unknown id has returned by now and leaves the open editor alone.
    closeEditor();
    if (agent->isBuiltIn()) {
        m_nembaEditor = new NembaAgentEditorModel(m_services.roster, *agent, m_services.nembaSetup, this);
        // Queued, so the editor's own call that emitted finished() has returned before
        // closeEditor() lets go of it.
        connect(m_nembaEditor, &NembaAgentEditorModel::finished, this, &GatewaySettingsModel::closeEditor,
                Qt::QueuedConnection);
    } else {
        m_gatewayEditor = new GatewayAgentEditorModel(m_services.roster, *agent, m_services.discovery.ompLaunch(agent->id),
                                                      this);
        connect(m_gatewayEditor, &GatewayAgentEditorModel::finished, this, &GatewaySettingsModel::closeEditor,
                Qt::QueuedConnection);
    }
    Q_EMIT editorChanged();
}

void GatewaySettingsModel::closeEditor()
{
    if (!m_nembaEditor && !m_gatewayEditor)
        return;
    if (m_nembaEditor)
        m_nembaEditor->deleteLater();
    if (m_gatewayEditor)
        m_gatewayEditor->deleteLater();
    // Deletion is deferred, so the pointers are cleared by hand; otherwise the bindings that react
    // to editorChanged() would still read the outgoing editor.
    m_nembaEditor = nullptr;
    m_gatewayEditor = nullptr;
    Q_EMIT editorChanged();
}

void GatewaySettingsModel::confirmRemoval()
{
    if (!m_removing)
        return;
    // Takes the id and clears the pending agent in one step, so confirmingRemoval() is already
    // false while the roster works, and a second confirmation does nothing.
    const QString id = std::exchange(m_removing, std::nullopt)->id;
    m_services.roster.remove(id);
    // Read straight after the removal, replacing the result of the previous one. The single signal
    // below covers the closed confirmation and this text together.
    m_removalFailure = m_services.roster.removalFailure();
    Q_EMIT removingChanged();
}

void GatewaySettingsModel::requestRemoval(const QString &agentID)
{
    // An id the roster does not know leaves nothing pending, which also withdraws an earlier
    // request.
    m_removing = m_services.roster.agent(agentID);
    Q_EMIT removingChanged();
}

void GatewaySettingsModel::dismissRemovalFailure()
{
    m_removalFailure.reset();
    Q_EMIT removingChanged();
}

void GatewaySettingsModel::showRoutines(const QString &agentID)
{
    if (m_callbacks.showRoutines)
        m_callbacks.showRoutines(BackendID::managed(localComputerID, agentID));
}

void GatewaySettingsModel::showWorkspace(const QString &agentID)
{
    const std::optional<GatewayAgent> agent = m_services.roster.agent(agentID);
    if (!agent || !agent->isBuiltIn())
        return;
    // The state directory may be absent, and then nothing is revealed. For a directory "/state/a"
    // the folder shown is "/state/a/workspace".
    if (const std::optional<QString> folder = harnessStateDirectory(agentID, m_callbacks.agentsFolder))
        m_callbacks.revealFolder(*folder + QStringLiteral("/workspace"));
}

void GatewaySettingsModel::cancelRemoval()
{
    m_removing.reset();
    Q_EMIT removingChanged();
}

QVariantList GatewaySettingsModel::setupEntries() const
{
    QVariantList entries;
    const QList<BotSetupOption> options = BotSetupOption::all(m_services.ompSetupEnabled);
    for (const BotSetupOption &option : options) {
        entries.append(QVariantMap{{QStringLiteral("kind"), option.kind.rawValue},
                                   {QStringLiteral("name"), option.kind.displayName()},
                                   {QStringLiteral("summary"), option.summary},
                                   {QStringLiteral("icon"), option.icon},
                                   {QStringLiteral("isExperimental"), option.isExperimental}});
    }
    return entries;
}

void GatewaySettingsModel::present(const AddBotFlow::Mode &mode)
{
    if (m_sheet) {
        // The same mode keeps the sheet that is up, along with whatever the user has done in it; a
        // different mode replaces it.
        if (m_sheet->mode().identity() == mode.identity())
            return;
        m_sheet->deleteLater();
    }
    AddBotFlow::Callbacks callbacks;
    callbacks.firstRunFinished = m_callbacks.firstRunFinished;
    callbacks.hasAnyBot = m_callbacks.hasAnyBot;
    // Closing waits a turn: the sheet is still on the stack that asked.
    callbacks.dismiss = [this] { QTimer::singleShot(0, this, &GatewaySettingsModel::closeSheet); };
    m_sheet = new AddBotFlow(m_services, mode, std::move(callbacks), this);
    Q_EMIT sheetChanged();
}

void GatewaySettingsModel::openSetup(const QString &kind)
{
    // Any kind other than the built-in one goes to discovery, with no check that it is among the
    // setup entries.
    if (kind == BackendKind::nemba().rawValue)
        present(AddBotFlow::Mode::createNemba());
    else
        present(AddBotFlow::Mode::discover(BackendKind{kind}));
}

void GatewaySettingsModel::lookAgain()
{
    present(AddBotFlow::Mode::discover(std::nullopt));
}

void GatewaySettingsModel::closeSheet()
{
    if (!m_sheet)
        return;
    m_sheet->deleteLater();
    // Cleared before the signal, since the sheet itself lives on until the event loop deletes it.
    m_sheet = nullptr;
    Q_EMIT sheetChanged();
}

void GatewaySettingsModel::refreshBots()
{
    QList<KeyedRow> rows;
    const QList<GatewayAgent> agents = m_services.roster.agents();
    for (const GatewayAgent &agent : agents) {
        const BackendID bot = BackendID::managed(localComputerID, agent.id);
        const std::optional<BackendConnectionStatus> status =
            m_callbacks.status ? m_callbacks.status(bot) : std::nullopt;
        // An unknown status counts as notConfigured, with an empty reason. A missing
        // hasConfiguration callback likewise counts as not configured.
        const BackendConnectionStatus::Kind kind = status ? status->kind() : BackendConnectionStatus::Kind::notConfigured;
        const bool configured = m_callbacks.hasConfiguration && m_callbacks.hasConfiguration(bot);
        // The agent id is both the row's key and its first value. Built-in bots get an empty kind
        // name.
        rows.append({agent.id,
                     {agent.id, agent.name, agent.kind, agent.isBuiltIn() ? QString() : BackendKind{agent.kind}.displayName(),
                      agent.isBuiltIn(), localBotDot(kind), localBotDetail(agent, kind, configured,
                                                                           status ? status->reason().value_or(QString())
                                                                                  : QString())}});
    }
    m_localBots->setRows(rows);
}

} // namespace nemba
