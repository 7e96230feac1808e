/*
 * Turns requests left in the router into pane changes, sheets and hand-offs to the main window. On
 * screen, a router change goes straight to handleDestination(); otherwise it waits for appeared().
 * Requests for the panes' content travel as counters or as m_gatewayBotAction, announced by a
 * signal and cleared by the matching handled call. After a first run the chat to open is parked in
 * m_pendingChat while a phone is being paired. Sheets are child objects replaced through the
 * private setters, and the bot sections are rebuilt whenever the registry signals a change.
 */
#include "SettingsWindowModel.h"

#include "BotDetailModel.h"
#include "BotListing.h"
#include "DirectAgentEditorModel.h"
#include "KeyedRowModel.h"
#include "NembaBotForm.h"
#include "NembaProviderRowModel.h"
#include "SettingsRouter.h"

#include "BackendRegistry.h"
#include "ConnectionSupervising.h"

#include <QTimer>
#include <QVariantMap>

namespace nemba {

namespace {

// The values of a section row in refreshSections() are listed in this same order; change both
// together.
const QByteArrayList sectionRoles{"sectionId", "header", "footer", "bots"};
// Same order as the values in botRow().
const QByteArrayList botRoles{"botId", "title", "detail", "status", "badge", "menu", "manageTitle"};

QString statusName(StatusDotColor color)
{
    switch (color) {
    case StatusDotColor::none:
        return QStringLiteral("none");
    case StatusDotColor::orange:
        return QStringLiteral("orange");
    case StatusDotColor::secondary:
        return QStringLiteral("secondary");
    }
    return QStringLiteral("none");
}

QString menuName(BotMenu::Kind kind)
{
    switch (kind) {
    case BotMenu::Kind::direct:
        return QStringLiteral("direct");
    case BotMenu::Kind::missingComputer:
        return QStringLiteral("missingComputer");
    case BotMenu::Kind::manage:
        return QStringLiteral("manage");
    case BotMenu::Kind::empty:
        return QStringLiteral("empty");
    }
    return QStringLiteral("empty");
}

// The bot's id serves twice, as the row's key and as its first value, botId.
KeyedRow botRow(const BackendConfiguration &configuration, const BackendRegistry &registry)
{
    const BotRowPresentation row = BotListing::row(configuration, registry);
    const BotMenu menu = BotListing::menu(configuration, registry);
    return {configuration.id.rawValue,
            {configuration.id.rawValue, row.title, row.detail, statusName(row.status), row.badge, menuName(menu.kind),
             menu.manageTitle}};
}

QString actionName(BotAction::Kind kind)
{
    switch (kind) {
    case BotAction::Kind::detail:
        return QStringLiteral("detail");
    case BotAction::Kind::edit:
        return QStringLiteral("edit");
    case BotAction::Kind::remove:
        return QStringLiteral("remove");
    case BotAction::Kind::routines:
        return QStringLiteral("routines");
    }
    return {};
}

} // namespace

SettingsWindowModel::SettingsWindowModel(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_sections(new KeyedRowModel(sectionRoles, this))
{
    connect(&m_services.router, &SettingsRouter::destinationChanged, this, [this] {
        // Only changes while on screen; the value present on arrival is handled by appeared().
        if (m_onScreen)
            handleDestination(m_services.router.destination());
    });
    BackendRegistry &registry = m_services.registry;
    connect(&registry, &BackendRegistry::configurationsChanged, this, &SettingsWindowModel::refreshSections);
    connect(&registry, &BackendRegistry::pairedComputersChanged, this, &SettingsWindowModel::refreshSections);
    connect(&registry, &BackendRegistry::statusesChanged, this, &SettingsWindowModel::refreshSections);
    // The signals above announce later changes only, so the list is filled once by hand.
    refreshSections();
    if (m_services.gateway) {
        GatewayDevicesSettingsContent::Callbacks devices;
        devices.pairPhoneRequestHandled = [this] { pairPhoneRequestHandled(); };
        devices.addDeviceFinished = [this](bool connected) { finishAddingDevice(connected); };
        m_devices = new GatewayDevicesSettingsContent(*m_services.gateway, std::move(devices), this);
        // requestsChanged also fires for guided requests and when a counter returns to 0, so the
        // devices content can be handed an unchanged count or 0.
        connect(this, &SettingsWindowModel::requestsChanged, m_devices,
                [this] { m_devices->watchPairPhoneRequest(m_pairPhoneRequest); });
    }
    if (m_services.setup) {
        GatewaySettingsModel::Callbacks callbacks;
        // A missing agent id becomes an empty string, which finishFirstRun() takes as "no
        // particular bot".
        callbacks.firstRunFinished = [this](const std::optional<QString> &agentID) {
            finishFirstRun(agentID.value_or(QString()));
        };
        callbacks.showRoutines = [this](const BackendID &bot) { showRoutines(bot.rawValue); };
        callbacks.hasAnyBot = [this] { return !m_services.registry.configurations().isEmpty(); };
        // A bot without an entry gives nullopt, which keeps "no status known" apart from a real
        // status.
        callbacks.status = [this](const BackendID &bot) -> std::optional<BackendConnectionStatus> {
            const auto found = m_services.registry.statuses().constFind(bot);
            if (found == m_services.registry.statuses().constEnd())
                return std::nullopt;
            return *found;
        };
        callbacks.hasConfiguration = [this](const BackendID &bot) {
            return m_services.registry.configuration(bot).has_value();
        };
        m_gateway = new GatewaySettingsModel(*m_services.setup, std::move(callbacks), this);
        connect(&registry, &BackendRegistry::statusesChanged, m_gateway, &GatewaySettingsModel::refreshBots);
        connect(&registry, &BackendRegistry::configurationsChanged, m_gateway, &GatewaySettingsModel::refreshBots);
        // The provider settings need a store to work on; without one m_providers stays null.
        if (NembaProviderStore *store = m_services.setup->nembaSetup.providerStore())
            m_providers = new NembaProviderSettingsModel(m_services.setup->roster, *store, {}, this);
        // Connected only when there are setup services. Without them the counters stay up until
        // whoever shows the panes calls the handled methods.
        connect(this, &SettingsWindowModel::requestsChanged, this, &SettingsWindowModel::answerContentRequests);
        connect(this, &SettingsWindowModel::gatewayBotActionChanged, this, [this] {
            // An action the gateway settings do not take stays set. The clearing below emits this
            // signal again, now without an action, and ends here too.
            if (!m_gatewayBotAction || !m_gateway->handleBotAction(*m_gatewayBotAction))
                return;
            // Clearing waits a turn, so other listeners of the running signal can still read the
            // action.
            QTimer::singleShot(0, this, &SettingsWindowModel::botActionRequestHandled);
        });
    }
}

QObject *SettingsWindowModel::providerSettings() const
{
    return m_providers;
}

void SettingsWindowModel::answerContentRequests()
{
    // Several signals can queue several answers, so the counter is checked again inside. With two
    // requests in one turn the count reaches 2 and two callbacks are queued: the first presents
    // the flow and sets the count to 0, the second finds 0 and stops.
    if (m_guidedAddAgentRequest > 0) {
        QTimer::singleShot(0, this, [this] {
            if (m_guidedAddAgentRequest == 0)
                return;
            m_gateway->present(AddBotFlow::Mode::firstRun());
            guidedAddAgentRequestHandled();
        });
    }
    if (m_pairPhoneRequest > 0 && !m_devices) {
        // Without a gateway no phone can be paired: the request is taken and the pairing ends unconnected.
        QTimer::singleShot(0, this, [this] {
            if (m_pairPhoneRequest == 0)
                return;
            // The request is taken before the pairing ends; the requestsChanged this emits finds
            // the counter at 0 and queues nothing more.
            pairPhoneRequestHandled();
            finishAddingDevice(false);
        });
    }
}

SettingsWindowModel::~SettingsWindowModel() = default;

QVariantList SettingsWindowModel::panes() const
{
    QVariantList result;
    for (SettingsPane pane : allSettingsPanes())
        result.append(QVariantMap{{QStringLiteral("pane"), paneRawValue(pane)},
                                  {QStringLiteral("title"), paneTitle(pane)},
                                  {QStringLiteral("icon"), paneIconName(pane)}});
    return result;
}

void SettingsWindowModel::selectPane(SettingsPane pane)
{
    // Selecting the current pane again is silent, so callers may select without checking first.
    if (pane == m_selectedPane)
        return;
    m_selectedPane = pane;
    Q_EMIT selectedPaneChanged();
}

void SettingsWindowModel::selectPaneRaw(const QString &raw)
{
    // A raw name that matches no pane selects "General" instead of being ignored.
    selectPane(settingsPaneFromRaw(raw).value_or(SettingsPane::general));
}

void SettingsWindowModel::moveSelection(int direction)
{
    const QList<SettingsPane> &all = allSettingsPanes();
    const int at = static_cast<int>(all.indexOf(m_selectedPane));
    // Only the sign of the direction counts, and 0 does nothing. With five panes, up from 0 gives
    // max(0, -1) = 0 and down from 4 gives min(4, 5) = 4; selectPane() then sees no change.
    if (direction < 0)
        selectPane(all.at(std::max(0, at - 1)));
    else if (direction > 0)
        selectPane(all.at(std::min(static_cast<int>(all.size()) - 1, at + 1)));
}

QString SettingsWindowModel::gatewayBotActionKind() const
{
    return m_gatewayBotAction ? actionName(m_gatewayBotAction->kind) : QString();
}

QString SettingsWindowModel::gatewayBotActionBot() const
{
    return m_gatewayBotAction ? m_gatewayBotAction->backendID.rawValue : QString();
}

QString SettingsWindowModel::removalMessage() const
{
    if (!m_removingBot)
        return {};
    return QStringLiteral("This deletes %1, its key, and chats that use it from this device.").arg(m_removingBot->name);
}

KeyedRowModel *SettingsWindowModel::botsOf(const QString &sectionID) const
{
    // Null for an unknown section. A model lives only as long as its section, so don't keep the
    // pointer across a registry change.
    return m_sectionBots.value(sectionID);
}

void SettingsWindowModel::appeared()
{
    // Set before the pending request is handled, so that a request written to the router from here
    // on is handled at once rather than left waiting.
    m_onScreen = true;
    // The reset comes before the request, because the request may select another pane and must
    // have the last word.
    selectPane(SettingsPane::general);
    handleDestination(m_services.router.destination());
    if (m_services.bridgeLocalAgents)
        m_services.bridgeLocalAgents();
    m_services.registry.connections().recover(2);
}

void SettingsWindowModel::disappeared()
{
    // From here on new requests stay in the router until the next appeared().
    m_onScreen = false;
    selectPane(SettingsPane::general);
    setViewing(std::nullopt);
    setEditing(std::nullopt, false);
    closePairing();
    setRemoving(std::nullopt);
    setGatewayBotAction(std::nullopt);
    if (m_devices) {
        m_devices->closeSheet();
        m_devices->cancelRemoval();
    }
    // A chat still waiting for a phone to be paired is given up with the window, so a later
    // pairing does not open it.
    m_pendingChat.reset();
    if (m_gateway)
        m_gateway->closeSheet();
}

void SettingsWindowModel::handleDestination(const std::optional<SettingsDestination> &destination)
{
    if (!destination)
        return;
    // The argument can refer to the router's own stored value, which changes when a listener
    // writes a new destination. The copy keeps the original for the comparison in markHandled().
    const SettingsDestination handled = *destination;
    switch (handled.kind) {
    case SettingsDestination::Kind::bot:
        selectPane(SettingsPane::agents);
        if (handled.action)
            performBotAction(*handled.action);
        break;
    case SettingsDestination::Kind::routines:
        m_services.router.setRoutinesToOpen(RoutinesTarget{handled.routinesBot});
        showMainWindow();
        break;
    case SettingsDestination::Kind::agents:
        selectPane(SettingsPane::agents);
        break;
    case SettingsDestination::Kind::addAgent:
        selectPane(SettingsPane::agents);
        // A counter rather than a flag: a second request before the first is answered still
        // changes the value, so bindings notice it.
        ++m_guidedAddAgentRequest;
        Q_EMIT requestsChanged();
        break;
    case SettingsDestination::Kind::pairPhone:
        selectPane(SettingsPane::devices);
        ++m_pairPhoneRequest;
        Q_EMIT requestsChanged();
        break;
    case SettingsDestination::Kind::pairComputer:
        break;
    }
    // Comes after the work and clears the router only if it still holds this request. The
    // resulting destinationChanged brings an empty destination back here, which returns at the
    // top.
    m_services.router.markHandled(handled);
}

void SettingsWindowModel::performBotAction(const BotAction &action)
{
    // The bot may have been removed since the request was made; then nothing opens, although
    // handleDestination() still marks the request handled.
    const std::optional<BackendConfiguration> configuration = m_services.registry.configuration(action.backendID);
    if (!configuration)
        return;
    // Routines are shown in the main window for any kind of bot, so this is settled before the
    // bots are told apart.
    if (action.kind == BotAction::Kind::routines) {
        m_services.router.setRoutinesToOpen(RoutinesTarget{configuration->id});
        showMainWindow();
        return;
    }
    if (configuration->isDirect()) {
        switch (action.kind) {
        case BotAction::Kind::edit:
            setEditing(configuration, false);
            break;
        case BotAction::Kind::detail:
            setViewing(configuration);
            break;
        case BotAction::Kind::remove:
            setRemoving(configuration);
            break;
        // Already handled above; the case only completes the switch.
        case BotAction::Kind::routines:
            break;
        }
        return;
    }
    // This computer's bots belong to the gateway settings, so the action is published for them
    // instead of opening a sheet here.
    if (configuration->computerID() == localComputerID) {
        setGatewayBotAction(action);
        return;
    }
    // For a bot on another computer the detail sheet opens whatever was asked, edit and remove
    // included.
    setViewing(configuration);
}

void SettingsWindowModel::showRoutines(const QString &botID)
{
    m_services.router.setRoutinesToOpen(RoutinesTarget{BackendID{botID}});
    showMainWindow();
}

void SettingsWindowModel::finishFirstRun(const QString &agentID)
{
    // Recorded before the early return, so a setup that ended without any bot counts as finished
    // as well.
    m_services.router.noteFirstRunFinished();
    // With no bot at all there is no chat to open and nothing for a phone to
    // reach: the Bots pane stays, saying how to add one.
    if (agentID.isEmpty() && m_services.registry.configurations().isEmpty())
        return;
    // Example: an empty id with two bots configured parks firstAvailable; id "x" parks the bot
    // that BackendID::managed() makes from the local computer and "x".
    if (agentID.isEmpty())
        m_pendingChat = FirstRunChat{FirstRunChat::Kind::firstAvailable, std::nullopt};
    else
        m_pendingChat = FirstRunChat{FirstRunChat::Kind::bot, BackendID::managed(localComputerID, agentID)};
    const int phones = m_services.pairedPhoneCount ? m_services.pairedPhoneCount() : 0;
    // With no phone paired the chat stays parked and the request takes the usual way through the
    // router: on screen, handleDestination() selects the Devices pane and raises the pairing
    // counter. finishAddingDevice() then decides about the chat.
    if (phones > 0)
        openPendingChat();
    else
        m_services.router.setDestination(SettingsDestination::pairPhone());
}

void SettingsWindowModel::finishAddingDevice(bool connected)
{
    // A device added outside a first run has no chat waiting, and the settings window stays as it
    // is.
    if (!m_pendingChat)
        return;
    if (connected)
        openPendingChat();
    else
        m_pendingChat.reset();
}

void SettingsWindowModel::openPendingChat()
{
    if (!m_pendingChat)
        return;
    // Emptied before anything is signalled, so a call that comes back in during the hand-off finds
    // no chat and cannot open it twice.
    const FirstRunChat chat = *std::exchange(m_pendingChat, std::nullopt);
    // Written before the main window is called, so the request is already there when that window
    // comes forward.
    m_services.router.setChatToOpen(chat);
    showMainWindow();
}

void SettingsWindowModel::showMainWindow()
{
    if (m_services.showMainWindow)
        m_services.showMainWindow();
    // Closing waits a turn so that the main window comes forward first.
    QTimer::singleShot(0, this, [this] {
        // Because this model is the timer's context, the call is dropped if the model is destroyed
        // within that turn.
        if (m_services.dismissSettings)
            m_services.dismissSettings();
    });
}

void SettingsWindowModel::guidedAddAgentRequestHandled()
{
    // Calling this with nothing pending is harmless and silent. One call settles all guided
    // requests counted so far, not just one.
    if (m_guidedAddAgentRequest == 0)
        return;
    m_guidedAddAgentRequest = 0;
    Q_EMIT requestsChanged();
}

void SettingsWindowModel::pairPhoneRequestHandled()
{
    // Same rule as for the guided requests: the whole count is taken at once.
    if (m_pairPhoneRequest == 0)
        return;
    m_pairPhoneRequest = 0;
    Q_EMIT requestsChanged();
}

void SettingsWindowModel::botActionRequestHandled()
{
    setGatewayBotAction(std::nullopt);
}

void SettingsWindowModel::view(const QString &botID)
{
    // Opens the detail sheet for direct and other bots alike; an unknown id is ignored.
    if (const std::optional<BackendConfiguration> configuration = m_services.registry.configuration(BackendID{botID}))
        setViewing(configuration);
}

void SettingsWindowModel::editDirect(const QString &botID)
{
    const std::optional<BackendConfiguration> configuration = m_services.registry.configuration(BackendID{botID});
    // The editor handles direct bots only, so other ids are ignored here rather than opening an
    // editor that cannot fit them.
    if (configuration && configuration->isDirect())
        setEditing(configuration, false);
}

void SettingsWindowModel::connectBot()
{
    setEditing(std::nullopt, true);
}

void SettingsWindowModel::pairComputer()
{
    // A second call keeps the open sheet and what was entered in it.
    if (m_pairing)
        return;
    m_pairing = new PairComputerModel(m_services.registry, this);
    connect(m_pairing, &PairComputerModel::finished, this, &SettingsWindowModel::closePairing);
    Q_EMIT pairingChanged();
}

void SettingsWindowModel::closePairing()
{
    if (!m_pairing)
        return;
    // This can run from the sheet's own finished signal, so the object must outlive the call. The
    // pointer is cleared before pairingChanged so that readers see null.
    m_pairing->deleteLater();
    m_pairing = nullptr;
    Q_EMIT pairingChanged();
}

void SettingsWindowModel::requestRemoval(const QString &botID)
{
    // Only remembers the bot, which makes confirmingRemoval true; nothing is deleted before
    // confirmRemoval().
    if (const std::optional<BackendConfiguration> configuration = m_services.registry.configuration(BackendID{botID}))
        setRemoving(configuration);
}

void SettingsWindowModel::confirmRemoval()
{
    if (!m_removingBot)
        return;
    // The id is copied because the next line empties m_removingBot. The question closes first, so
    // the signals of the removal itself find none pending.
    const BackendID id = m_removingBot->id;
    setRemoving(std::nullopt);
    m_services.registry.removeConfiguration(id);
}

void SettingsWindowModel::cancelRemoval()
{
    setRemoving(std::nullopt);
}

void SettingsWindowModel::closeDetail()
{
    setViewing(std::nullopt);
}

void SettingsWindowModel::closeEditor()
{
    setEditing(std::nullopt, false);
}

void SettingsWindowModel::setViewing(std::optional<BackendConfiguration> configuration)
{
    // Asking for the bot already shown keeps its sheet and the state in it.
    if (m_detail && configuration && m_detail->botID() == configuration->id.rawValue)
        return;
    // closeDetail() is called from this object's own dismissed signal, so it is deleted later, not
    // here.
    if (m_detail)
        m_detail->deleteLater();
    m_detail = nullptr;
    if (configuration) {
        m_detail = new BotDetailModel(m_services.registry, *configuration,
                                      [this](const BackendID &id) { showRoutines(id.rawValue); }, this);
        connect(m_detail, &BotDetailModel::dismissed, this, &SettingsWindowModel::closeDetail);
    }
    Q_EMIT detailChanged();
}

void SettingsWindowModel::setEditing(std::optional<BackendConfiguration> existing, bool isNew)
{
    // The identity decides what happens: an existing bot gives its id, a new one "new", and
    // neither gives an empty string, which closes the editor. An open editor with the same
    // identity is kept, so repeating the request does not throw away edits.
    const QString identity = existing ? existing->id.rawValue : (isNew ? QStringLiteral("new") : QString());
    if (m_editor && m_editor->identity() == identity)
        return;
    if (m_editor)
        m_editor->deleteLater();
    m_editor = nullptr;
    if (!identity.isEmpty()) {
        m_editor = new DirectAgentEditorModel(m_services.registry, std::move(existing), this);
        connect(m_editor, &DirectAgentEditorModel::finished, this, &SettingsWindowModel::closeEditor);
    }
    Q_EMIT editorChanged();
}

void SettingsWindowModel::setRemoving(std::optional<BackendConfiguration> configuration)
{
    if (m_removingBot == configuration)
        return;
    m_removingBot = std::move(configuration);
    Q_EMIT removingChanged();
}

void SettingsWindowModel::setGatewayBotAction(std::optional<BotAction> action)
{
    // An equal action is not announced while the first is still set; it has to be cleared before
    // the same request can be made again.
    if (m_gatewayBotAction == action)
        return;
    m_gatewayBotAction = std::move(action);
    Q_EMIT gatewayBotActionChanged();
}

void SettingsWindowModel::refreshSections()
{
    const BackendRegistry &registry = m_services.registry;
    struct Section
    {
        QString id;
        QString header;
        QString footer;
        QList<BackendConfiguration> bots;
    };
    QList<Section> sections;
    const QList<BackendConfiguration> synced = BotListing::syncedBots(registry);
    // The section of synced bots is left out when empty, so no bare header appears.
    if (!synced.isEmpty())
        sections.append({QStringLiteral("synced"), QStringLiteral("Bots"), QString(), synced});
    for (const AgentGroup &group : BotListing::directGroups(registry))
        sections.append({group.id, group.title,
                         QStringLiteral("Added on this device \u2014 reached over HTTPS, without a paired computer."),
                         group.configurations});

    QList<KeyedRow> rows;
    QHash<QString, KeyedRowModel *> kept;
    for (const Section &section : sections) {
        // Models are reused by section id, so a view bound to one keeps it across refreshes.
        // Taking them out leaves only those of vanished sections: with "synced" and "a" before and
        // "synced" and "b" now, "synced" is reused, "b" is new and "a" stays behind.
        KeyedRowModel *bots = m_sectionBots.take(section.id);
        if (!bots)
            bots = new KeyedRowModel(botRoles, this);
        QList<KeyedRow> botRowsOfSection;
        for (const BackendConfiguration &configuration : section.bots)
            botRowsOfSection.append(botRow(configuration, registry));
        bots->setRows(botRowsOfSection);
        kept.insert(section.id, bots);
        rows.append({section.id, {section.id, section.header, section.footer, QVariant::fromValue<QObject *>(bots)}});
    }
    // Must be read before the next line overwrites the map, or the leftover models would stay
    // alive until this object is destroyed.
    const QList<KeyedRowModel *> dropped = m_sectionBots.values();
    m_sectionBots = kept;
    m_sections->setRows(rows);
    // Deleted only after the new rows are set, and then on a later turn, so the section rows no
    // longer point to these models when they go.
    for (KeyedRowModel *model : dropped)
        model->deleteLater();
}

} // namespace nemba
