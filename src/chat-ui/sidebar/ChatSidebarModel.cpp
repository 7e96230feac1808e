/*
 * Keeps the sidebar's rows in step with the coordinator and carries out clicks on them. Signals
 * and view-state changes ask for a rebuild at the next frame, and the rebuild gathers a snapshot
 * of input, has sidebarRows::rows lay it out and gives the result to the row model. Actions go the
 * other way: navigation is wrapped in a step for perform, and the coordinator's own signals then
 * bring the rows up to date. The coordinator is held weakly, so deferred work checks it again when
 * it runs.
 */
#include "ChatSidebarModel.h"

#include "BackendRegistry.h"
#include "Bot.h"
#include "ChatCoordinator.h"
#include "ConversationStore.h"
#include "DelegationCenter.h"
#include "SidebarSectionPreferences.h"
#include "platform/UserDefaults.h"

namespace nemba {

ChatSidebarModel::ChatSidebarModel(QObject *parent)
    : QObject(parent)
{
}

// Defined here because the header only forward-declares SidebarSectionPreferences, and the
// unique_ptr that owns it needs the complete type to delete it.
ChatSidebarModel::~ChatSidebarModel() = default;

QObject *ChatSidebarModel::coordinatorObject() const
{
    return m_coordinator.data();
}

void ChatSidebarModel::setCoordinatorObject(QObject *coordinator)
{
    setCoordinator(qobject_cast<ChatCoordinator *>(coordinator));
}

void ChatSidebarModel::setCoordinator(ChatCoordinator *coordinator)
{
    if (coordinator == m_coordinator)
        return;
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    // Dropped with the old coordinator, since its deadline came from that coordinator's registry.
    m_graceTimer.reset();
    m_coordinator = coordinator;
    Q_EMIT coordinatorChanged();
    if (!coordinator) {
        m_rows.setRows({});
        return;
    }
    // Made once and kept across coordinators, so a suite passed to setDefaults after this point is
    // not used.
    if (!m_preferences)
        m_preferences = std::make_unique<SidebarSectionPreferences>(m_defaults ? *m_defaults : UserDefaults::standard());

    const auto schedule = [this] { scheduleRebuild(); };
    BackendRegistry &registry = coordinator->registry();
    m_connections = {
        connect(coordinator, &ChatCoordinator::changed, this, schedule),
        connect(coordinator, &ChatCoordinator::recipientChanged, this, schedule),
        connect(coordinator, &ChatCoordinator::surfaceChanged, this, schedule),
        connect(coordinator, &ChatCoordinator::draftTextPublished, this, schedule),
        connect(coordinator, &ChatCoordinator::activeIDChanged, this, [this] {
            // The active chat has moved, so the mark that stood in for it while a chat was opening
            // is no longer needed.
            setOpening(std::nullopt);
            scheduleRebuild();
        }),
        // Most of these are streamed updates, which leave every row as it is.
        connect(&coordinator->conversations(), &ConversationStore::cachesChanged, this,
                &ChatSidebarModel::scheduleIfChatsChanged),
        connect(&coordinator->conversations(), &ConversationStore::changes, this,
                &ChatSidebarModel::scheduleIfChatsChanged),
        connect(&coordinator->center(), &DelegationCenter::activeChatsChanged, this, schedule),
        connect(&registry, &BackendRegistry::configurationsChanged, this, schedule),
        connect(&registry, &BackendRegistry::statusesChanged, this, schedule),
        connect(&registry, &BackendRegistry::pairedComputersChanged, this, schedule),
        connect(m_preferences.get(), &SidebarSectionPreferences::collapsedChanged, this, schedule),
    };

    // Offline and connecting bots are not flagged while the app starts.
    if (!m_showsConnectionWarnings) {
        // Once the deadline passes the flag stays true for the life of the model, so a later
        // coordinator gets no grace period of its own.
        m_graceTimer = std::make_unique<ClockTimer>(m_clock ? *m_clock : Clock::system());
        m_graceTimer->start(registry.initialStatusGraceDeadline(), [this] {
            m_showsConnectionWarnings = true;
            Q_EMIT showsConnectionWarningsChanged();
            scheduleRebuild();
        });
    }
    // The first rows are built at once, so the list does not keep the previous coordinator's rows
    // until the next frame.
    rebuildNow();
}

void ChatSidebarModel::setWindow(QQuickWindow *window)
{
    // The window only paces rebuilds: the rows stay as they are, and a rebuild
    // waiting for the old window's frame waits for the new one's.
    const bool pending = m_nextFrame.isPending();
    if (!m_nextFrame.setWindow(window))
        return;
    Q_EMIT windowChanged();
    if (pending)
        scheduleRebuild();
}

void ChatSidebarModel::scheduleIfChatsChanged()
{
    if (!m_coordinator)
        return;
    // The store changes its chat list only by replacing or detaching it, so a
    // list that shares its storage with the one the rows were built from is the same.
    const ConversationStore &conversations = m_coordinator->conversations();
    const QList<Chat> &chats = conversations.cachedChats();
    // m_builtChats shares the store's storage, so that storage stays alive and a change to the
    // store's list has to detach to a new address. An equal pointer therefore means equal chats,
    // without comparing them. The size is compared as well because the pointer alone does not tell
    // how long a list is. Running chats are compared by value.
    if (chats.constData() != m_builtChats.constData() || chats.size() != m_builtChats.size()
        || conversations.runningChats() != m_builtRunningChats)
        scheduleRebuild();
}

void ChatSidebarModel::rebuildNow()
{
    rebuild();
}

void ChatSidebarModel::rebuild()
{
    if (!m_coordinator)
        return;
    const ChatCoordinator &coordinator = *m_coordinator;
    const ConversationStore &conversations = coordinator.conversations();
    const BackendRegistry &registry = coordinator.registry();

    SidebarRowInput input;
    input.sections = SidebarBotSection::sections(conversations.cachedChats(), Bot::all(registry));
    input.configurations = registry.configurations();
    // Recorded along with the input so that scheduleIfChatsChanged compares against exactly what
    // these rows show.
    m_builtChats = conversations.cachedChats();
    m_builtRunningChats = conversations.runningChats();
    input.runningChats = m_builtRunningChats;
    input.showsRoutines = coordinator.showsRoutines();
    input.activeID = coordinator.activeID();
    input.opening = m_opening;
    // Only a direct-message recipient marks a bot row as current; in other chats the chat's own
    // row carries the mark.
    if (const std::optional<ChatRecipient> recipient = coordinator.recipient(); recipient && recipient->isDM)
        input.dmRecipient = recipient->backendID;
    input.collapsed = m_preferences->collapsed();
    input.revealed = m_revealed;
    input.showsConnectionWarnings = m_showsConnectionWarnings;
    m_rows.setRows(sidebarRows::rows(input));
}

// The pointer leads into the model's row list and is good only until the rows are next set.
const SidebarRow *ChatSidebarModel::botRow(const QString &botID) const
{
    for (const SidebarRow &row : m_rows.rows()) {
        if (row.kind == SidebarRow::Kind::bot && row.section && row.section->rawValue == botID)
            return &row;
    }
    return nullptr;
}

void ChatSidebarModel::perform(const std::function<void()> &step)
{
    // The step is passed by reference to a temporary, so a closer that runs it later must copy it.
    // For the same reason the steps capture a weak coordinator pointer and copies of the ids, not
    // this model or references.
    if (m_close)
        m_close(step);
    else
        step();
}

void ChatSidebarModel::setOpening(std::optional<QString> id)
{
    if (id == m_opening)
        return;
    m_opening = std::move(id);
    Q_EMIT openingChanged();
    scheduleRebuild();
}

void ChatSidebarModel::clickChat(const QString &chatID)
{
    // Marks the chat's row before the step runs. The step may change the active chat at once,
    // which clears the mark; set afterwards, it would remain.
    setOpening(chatID);
    QPointer<ChatCoordinator> coordinator = m_coordinator;
    perform([coordinator, chatID] {
        if (coordinator)
            coordinator->openBotChat(chatID, false);
    });
}

void ChatSidebarModel::clickBot(const QString &botID)
{
    setOpening(std::nullopt);
    QPointer<ChatCoordinator> coordinator = m_coordinator;
    perform([coordinator, botID] {
        if (!coordinator)
            return;
        // The bot is looked up when the step runs, so one removed in the meantime is simply not
        // shown.
        if (const std::optional<Bot> bot = Bot::make(BackendID{botID}, coordinator->registry()))
            coordinator->showBot(*bot);
    });
}

void ChatSidebarModel::doubleClickBot(const QString &botID)
{
    const SidebarRow *row = botRow(botID);
    // Copied out before the click, because the click can lead to new rows and leave the row
    // pointer dangling.
    const bool hasChats = row && row->hasChats;
    clickBot(botID);
    if (hasChats)
        toggle(botID);
}

void ChatSidebarModel::toggle(const QString &botID)
{
    if (m_preferences)
        m_preferences->toggle(BackendID{botID});
}

void ChatSidebarModel::compose(const QString &botID)
{
    QPointer<ChatCoordinator> coordinator = m_coordinator;
    perform([coordinator, botID] {
        if (!coordinator)
            return;
        if (const std::optional<Bot> bot = Bot::make(BackendID{botID}, coordinator->registry()))
            coordinator->startChatWith(*bot);
    });
}

void ChatSidebarModel::archive(const QString &chatID)
{
    // Runs directly, without going through perform.
    if (m_coordinator)
        m_coordinator->archiveChat(chatID);
}

void ChatSidebarModel::openRoutines()
{
    setOpening(std::nullopt);
    QPointer<ChatCoordinator> coordinator = m_coordinator;
    perform([coordinator] {
        if (!coordinator)
            return;
        // The focus is cleared before the surface changes, so whatever reacts to the change finds
        // no focus from an earlier visit.
        coordinator->setRoutinesFocus(std::nullopt);
        coordinator->setSurface(ContentSurface::routines);
    });
}

void ChatSidebarModel::showMore(const QString &botID)
{
    const BackendID id{botID};
    // Counts the chats listed now instead of reading the stored number. With 5 listed the entry
    // becomes 5 + revealStep, and a second call before the rebuild gives the same number instead
    // of adding another step. The result may exceed the number of chats; shownCount caps it.
    int shown = 0;
    for (const SidebarRow &row : m_rows.rows()) {
        if (row.kind == SidebarRow::Kind::chat && row.section == id)
            ++shown;
    }
    m_revealed.insert(id, shown + sidebarRows::revealStep);
    scheduleRebuild();
}

void ChatSidebarModel::showLess(const QString &botID)
{
    // Without an entry the group falls back to defaultShown.
    m_revealed.remove(BackendID{botID});
    scheduleRebuild();
}

void ChatSidebarModel::newChat()
{
    QPointer<ChatCoordinator> coordinator = m_coordinator;
    perform([coordinator] {
        if (coordinator)
            coordinator->startNewChat();
    });
}

void ChatSidebarModel::setHoveredSection(const QString &section)
{
    if (section == m_hoveredSection)
        return;
    m_hoveredSection = section;
    Q_EMIT hoveredSectionChanged();
}

void ChatSidebarModel::enterRow(const QString &section)
{
    setHoveredSection(section);
}

// Moving from group A to B may report enter B, then exit A: the hovered group is already B, so it
// stays. In the other order it is empty for a moment, then B.
void ChatSidebarModel::exitRow(const QString &section)
{
    // An exit reported after the entry into another group leaves that group.
    if (m_hoveredSection == section)
        setHoveredSection(QString());
}

} // namespace nemba
