/*
 * Turns the store's per-bot results into flat rows for a Qt view and keeps the store reloading
 * while the list is active. Focus and registry changes rebuild the rows at once and reconsider the
 * refresh loop, while store changes are gathered into one queued rebuild. rebuild() alone writes
 * the rows and the content state; the loop only loads the store and, after its first pass, lifts
 * the "loading" state. The loop shares ownership of the store but watches the model through a
 * QPointer, so a pass in flight does not need the model to be alive.
 */
#include "RoutinesListModel.h"

#include "BackendRegistry.h"
#include "Bot.h"
#include "RoutineRowTexts.h"
#include "RoutineTexts.h"
#include "RoutinesStore.h"
#include "RoutinesSurfaceModel.h"
#include "foundation/async/AsyncToolkit.h"

namespace nemba {

namespace {

constexpr auto refreshInterval = std::chrono::seconds(30);

// With a focus the result has only that bot; a focus on a bot the registry does not list gives an
// empty result, which rebuild() reports as "noBots".
QList<Bot> listedBots(const BackendRegistry &registry, const std::optional<BackendID> &focus)
{
    QList<Bot> bots = Bot::all(registry);
    if (focus)
        bots.removeIf([&](const Bot &bot) { return bot.id() != *focus; });
    return bots;
}

// Also used by isShown(), so both agree on what counts as a visible routine and no header stands
// above an empty section.
QList<BackendRoutine> shownRoutines(const RoutinesStore::Loaded &loaded)
{
    QList<BackendRoutine> shown = loaded.routines();
    shown.removeIf([](const BackendRoutine &routine) { return routine.isSystemOwned; });
    return shown;
}

// A bot without an entry has not answered yet and is shown, with a loading row. Unsupported bots
// are hidden, and so is a loaded bot with nothing visible: one whose two routines are both
// system-owned gets no header.
bool isShown(const std::optional<RoutinesStore::Loaded> &entry)
{
    if (!entry)
        return true;
    switch (entry->kind()) {
    case RoutinesStore::Loaded::Kind::unsupported:
        return false;
    case RoutinesStore::Loaded::Kind::loaded:
        return !shownRoutines(*entry).isEmpty();
    case RoutinesStore::Loaded::Kind::loading:
    case RoutinesStore::Loaded::Kind::failed:
        break;
    }
    return true;
}

} // namespace

RoutinesListModel::RoutinesListModel(QObject *parent)
    : KeyedListModel(parent)
{
}

RoutinesListModel::~RoutinesListModel()
{
    // The loop is a coroutine of its own, so it is told to stop here instead of waiting out its
    // sleep.
    if (m_refreshTask)
        m_refreshTask->cancel();
}

int RoutinesListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant RoutinesListModel::data(const QModelIndex &index, int role) const
{
    Q_ASSERT(checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid));
    const Row &row = m_rows[index.row()];
    switch (role) {
    case KindRole:
        return row.kind;
    case KeyRole:
        return row.key;
    case BotIDRole:
        return row.botID;
    case RoutineIDRole:
        return row.routineID;
    case TitleRole:
        return row.title;
    case BadgeRole:
        return row.badge;
    case TextRole:
        return row.text;
    case IsEnabledRole:
        return row.isEnabled;
    case SummaryRole:
        return row.summary;
    case PillTextRole:
        return row.pillText;
    case PillToneRole:
        return row.pillTone;
    default:
        return {};
    }
}

QHash<int, QByteArray> RoutinesListModel::roleNames() const
{
    return {{KindRole, "kind"},         {KeyRole, "key"},           {BotIDRole, "botID"},
            {RoutineIDRole, "routineID"}, {TitleRole, "title"},     {BadgeRole, "badge"},
            {TextRole, "text"},         {IsEnabledRole, "isEnabled"}, {SummaryRole, "summary"},
            {PillTextRole, "pillText"}, {PillToneRole, "pillTone"}};
}

// The registry and store are looked up once, here, so the surface has to be attached before it is
// set for their changes to reach this list.
void RoutinesListModel::setSurface(RoutinesSurfaceModel *surface)
{
    if (surface == m_surface)
        return;
    m_surface = surface;
    if (surface) {
        connect(surface, &RoutinesSurfaceModel::focusChanged, this, [this] {
            rebuild();
            updateRefreshTask();
        });
        if (BackendRegistry *registry = surface->registry()) {
            for (auto signal : {&BackendRegistry::configurationsChanged, &BackendRegistry::capabilitiesChanged,
                                &BackendRegistry::statusesChanged}) {
                // A registry change can alter the names, badges and pills shown as well as the set
                // of listed bots, hence both the rebuild and the check of the loop's key.
                connect(registry, signal, this, [this] {
                    rebuild();
                    updateRefreshTask();
                });
            }
        }
        if (surface->store())
            connect(surface->store().get(), &RoutinesStore::byBotChanged, this, &RoutinesListModel::rebuildSoon);
    }
    rebuild();
    updateRefreshTask();
    Q_EMIT surfaceChanged();
}

void RoutinesListModel::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    updateRefreshTask();
    Q_EMIT activeChanged();
}

// The bot ids are part of the key so that a newly listed bot is loaded at once: going from [a] to
// [a, b] changes the key and restarts the loop, where otherwise b could wait up to 30 s.
RoutinesListModel::RefreshKey RoutinesListModel::refreshKey() const
{
    RefreshKey key;
    if (!m_surface || !m_surface->registry())
        return key;
    key.bot = m_surface->focus();
    for (const Bot &bot : listedBots(*m_surface->registry(), key.bot))
        key.bots.append(bot.id());
    return key;
}

void RoutinesListModel::refresh()
{
    if (!m_surface || !m_surface->store())
        return;
    // This pass runs beside the refresh loop and does not reset its 30 s wait. New rows arrive
    // through the store's byBotChanged.
    auto pass = [store = m_surface->store(), bot = m_surface->focus()](CancellationToken) -> QCoro::Task<> {
        return loadPass(store, bot);
    };
    (void)startTask(std::move(pass));
}

void RoutinesListModel::rebuildSoon()
{
    if (m_rebuildQueued)
        return;
    m_rebuildQueued = true;
    // Posted to the event loop with this object as context, so Qt drops the call if the model is
    // destroyed first.
    QMetaObject::invokeMethod(this, [this] {
        // A direct rebuild() in the meantime clears the flag and has already picked up the
        // changes, so the queued call then does nothing.
        if (m_rebuildQueued)
            rebuild();
    }, Qt::QueuedConnection);
}

void RoutinesListModel::rebuild()
{
    m_rebuildQueued = false;
    QString content;
    QString description;
    QList<Row> rows;
    // Collects summaries for the routines shown in this pass only and replaces the old cache at
    // the end, so entries of vanished routines drop out without a cleanup step.
    QHash<QString, std::pair<BackendRoutineTiming, QString>> timingSummaries;
    const RoutineTextPlace place = RoutineTextPlace::current();
    // Cached summaries are text written for one locale and zone. They must go before the first
    // lookup below, or rows would mix old and new formats.
    if (place.locale != m_summaryLocale || place.zone != m_summaryZone) {
        m_timingSummaries.clear();
        m_summaryLocale = place.locale;
        m_summaryZone = place.zone;
    }
    if (m_surface && m_surface->registry() && m_surface->store()) {
        const BackendRegistry &registry = *m_surface->registry();
        const RoutinesStore &store = *m_surface->store();
        const QList<Bot> listed = listedBots(registry, m_surface->focus());
        if (listed.isEmpty()) {
            content = QStringLiteral("noBots");
        } else if (!m_hasLoadedOnce) {
            // Holds back all rows until the loop's first pass is done, even if some bots have
            // already answered.
            content = QStringLiteral("loading");
        } else {
            const QDateTime now = m_surface->services().now();
            for (const Bot &bot : listed) {
                const std::optional<RoutinesStore::Loaded> entry = store.state(bot.id());
                if (!isShown(entry))
                    continue;
                // Keys carry the row kind as a prefix, so a bot's header and its loading or failed
                // row stay distinct although they share the bot id.
                const QString botID = bot.id().rawValue;
                Row header{QStringLiteral("header"), QStringLiteral("header/") + botID, botID};
                header.title = bot.configuration.name;
                if (bot.configuration.kind != BackendKind::nemba())
                    header.badge = bot.configuration.kind.displayName();
                rows.append(header);
                if (!entry || entry->kind() == RoutinesStore::Loaded::Kind::loading) {
                    rows.append(Row{QStringLiteral("loading"), QStringLiteral("loading/") + botID, botID});
                } else if (entry->kind() == RoutinesStore::Loaded::Kind::failed) {
                    Row failed{QStringLiteral("failed"), QStringLiteral("failed/") + botID, botID};
                    failed.text = entry->reason();
                    rows.append(failed);
                } else {
                    for (const BackendRoutine &routine : shownRoutines(*entry)) {
                        Row row{QStringLiteral("routine"), RoutineSelection{bot.id(), routine.id}.identity(), botID,
                                routine.id};
                        row.title = routine.name;
                        row.isEnabled = routine.isEnabled;
                        // The cached text is reused only if the timing is unchanged: a renamed
                        // routine keeps its summary, while one moved to another time gets a new
                        // one.
                        const auto known = m_timingSummaries.constFind(row.key);
                        QString timingText = known != m_timingSummaries.constEnd() && known->first == routine.timing
                            ? known->second
                            : summary(routine.timing, place);
                        // Stores a copy of the text, so this has to come before the next line
                        // moves it away.
                        timingSummaries.insert(row.key, {routine.timing, timingText});
                        // Rebuilt on each pass, unlike the timing text, because it also depends on
                        // the present moment.
                        row.summary = routineSummaryLine(routine, now, std::move(timingText));
                        row.pillText = statusText(routine, bot);
                        row.pillTone = pillTone(routine.status);
                        rows.append(row);
                    }
                }
            }
            if (rows.isEmpty()) {
                content = QStringLiteral("empty");
                // With no bots in the store the text leaves out the offer to add a routine here.
                description = store.bots().isEmpty()
                    ? QStringLiteral("Ask a bot for something repeating.")
                    : QStringLiteral("Ask a bot for something repeating, or add one here.");
            } else {
                content = QStringLiteral("sections");
            }
        }
    }
    m_timingSummaries = std::move(timingSummaries);
    // The rows are in place before contentChanged goes out, so a view that switches to "sections"
    // finds them there.
    applyKeyedRows(m_rows, std::move(rows), [](const Row &row) { return row.key; });
    if (content != m_content || description != m_emptyDescription) {
        m_content = content;
        m_emptyDescription = description;
        Q_EMIT contentChanged();
    }
}

// Starts, restarts or stops the loop to fit the present key; no key means no loop. Going inactive
// clears the key, so becoming active again counts as a change and reloads at once.
void RoutinesListModel::updateRefreshTask()
{
    const std::optional<RefreshKey> key
        = m_active && m_surface && m_surface->store() ? std::optional(refreshKey()) : std::nullopt;
    // An equal key leaves the running loop alone, so a mere status change neither reloads the
    // store nor restarts the wait.
    if (key == m_taskKey)
        return;
    m_taskKey = key;
    if (m_refreshTask)
        m_refreshTask->cancel();
    m_refreshTask.reset();
    if (!key)
        return;
    // The lambda is no coroutine itself: it passes its captures on to refreshLoop(), whose
    // by-value parameters live in the coroutine's own frame. The clock goes by reference and must
    // outlive the loop.
    auto loop = [list = QPointer<RoutinesListModel>(this), store = m_surface->store(), bot = key->bot,
                 &clock = *m_surface->services().clock](CancellationToken token) -> QCoro::Task<> {
        return refreshLoop(list, store, bot, clock, std::move(token));
    };
    m_refreshTask = startTask(std::move(loop));
}

QCoro::Task<> RoutinesListModel::loadPass(std::shared_ptr<RoutinesStore> store, std::optional<BackendID> bot)
{
    QCoro::Task<> pass = bot ? store->load(*bot) : store->loadAll();
    co_await std::move(pass);
}

QCoro::Task<> RoutinesListModel::refreshLoop(QPointer<RoutinesListModel> list, std::shared_ptr<RoutinesStore> store,
                                             std::optional<BackendID> bot, Clock &clock, CancellationToken token)
{
    while (!token.isCancelled()) {
        QCoro::Task<> pass = loadPass(store, bot);
        co_await std::move(pass);
        // Both can change while the load is suspended: the key may have been replaced or the model
        // destroyed, so this check comes before the list is touched.
        if (token.isCancelled() || !list)
            co_return;
        list->markLoadedOnce();
        try {
            QCoro::Task<> waiting = sleepFor(clock, refreshInterval, token);
            co_await std::move(waiting);
        } catch (const std::exception &) {
            // An exception out of the wait ends the loop quietly; nothing is rethrown to the task.
            co_return;
        }
    }
}

// Called after every pass of the loop, but only the first one has an effect: it replaces the
// "loading" state with the real rows.
void RoutinesListModel::markLoadedOnce()
{
    if (m_hasLoadedOnce)
        return;
    m_hasLoadedOnce = true;
    rebuild();
}

} // namespace nemba
