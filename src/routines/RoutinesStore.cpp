/*
 * Holds the latest known routine list, or the reason there is none, for each bot, and signals when
 * one is set. A load asks the bot's backend, sorts the answer and stores it; switching a routine
 * on or off goes to the backend first and then loads again. Each load takes a number per bot, so
 * when several overlap only the newest may store its answer. The store can be destroyed while a
 * backend call is awaited, so coroutines check that it still exists before touching its members
 * again.
 */
#include "RoutinesStore.h"

#include "BackendError.h"
#include "BackendRegistry.h"
#include "foundation/async/AsyncToolkit.h"
#include "foundation/system/NembaError.h"

#include <QCollator>
#include <QLocale>
#include <QPointer>

#include <algorithm>

namespace nemba {

namespace {

// Locale-aware, ignoring case, runs of digits by value ("Run 2" before "Run 10").
QCollator nameCollator()
{
    // Qt's collator compares plainly under the C locale, without numbers or case folding.
    const QLocale locale = QLocale().language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : QLocale();
    QCollator collator{locale};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    return collator;
}

// Enabled routines come first, then the earlier next run, then those with a next run before those
// without. Names decide only when both run at the same moment or neither has a next run.
bool comesBefore(const BackendRoutine &a, const BackendRoutine &b, const QCollator &collator)
{
    if (a.isEnabled != b.isEnabled)
        return a.isEnabled;
    if (a.nextRunAt && b.nextRunAt && *a.nextRunAt != *b.nextRunAt)
        return *a.nextRunAt < *b.nextRunAt;
    if (a.nextRunAt.has_value() != b.nextRunAt.has_value())
        return a.nextRunAt.has_value();
    return collator.compare(a.name, b.name) < 0;
}

} // namespace

RoutinesStore::RoutinesStore(BackendRegistry &registry, QObject *parent)
    : QObject(parent)
    , m_registry(registry)
{
}

// None means that no load has begun for this bot, which differs from a stored loading or failed
// state.
std::optional<RoutinesStore::Loaded> RoutinesStore::state(const BackendID &bot) const
{
    const auto found = m_byBot.constFind(bot);
    return found == m_byBot.constEnd() ? std::nullopt : std::optional(*found);
}

QList<Bot> RoutinesStore::bots() const
{
    QList<Bot> managing;
    const BackendRegistry::CapabilityMap &capabilities = m_registry.capabilities();
    for (const Bot &bot : Bot::all(m_registry)) {
        const auto found = capabilities.constFind(bot.id());
        // A bot whose capabilities are not known is left out, just like one that cannot manage
        // routines.
        if (found != capabilities.constEnd() && found->routineManagement)
            managing.append(bot);
    }
    return managing;
}

std::optional<BackendRoutine> RoutinesStore::routine(const QString &routineID, const BackendID &bot) const
{
    const auto state = m_byBot.constFind(bot);
    // A list still loading or failed has no routines to search, so the answer is none even if the
    // bot has the routine.
    if (state == m_byBot.constEnd() || state->kind() != Loaded::Kind::loaded)
        return std::nullopt;
    for (const BackendRoutine &routine : state->routines()) {
        if (routine.id == routineID)
            return routine;
    }
    return std::nullopt;
}

// The ID is taken by value because the coroutine still uses it after waiting, when a caller's
// reference could be gone.
QCoro::Task<> RoutinesStore::load(BackendID bot)
{
    // If loads 4 and 5 overlap, the counter stands at 5 when the answer to 4 arrives, and that
    // answer is dropped whichever comes first.
    const qint64 read = m_reads.value(bot) + 1;
    m_reads.insert(bot, read);
    std::shared_ptr<AgentBackend> backend = m_registry.status(bot).isConnected() ? m_registry.backend(bot) : nullptr;
    if (!backend) {
        // Replaces any list at once; earlier loads still waiting are now stale.
        setState(bot, Loaded::failed(QStringLiteral("Not connected")));
        co_return;
    }
    // Only the first load shows as loading; on a reload the old state stays visible until the new
    // answer replaces it.
    if (!m_byBot.contains(bot))
        setState(bot, Loaded::loading());

    QPointer<RoutinesStore> self(this);
    std::optional<Loaded> answer;
    try {
        QList<BackendRoutine> routines = co_await backend->routines();
        answer = Loaded::loaded(sorted(std::move(routines)));
    } catch (const BackendError &error) {
        // A bot without routine support gets its own state, apart from errors. Failures end up in
        // the state, not with the caller.
        answer = error.kind() == BackendError::Kind::unsupported ? Loaded::unsupported() : Loaded::failed(error.description());
    } catch (const std::exception &error) {
        answer = Loaded::failed(describeError(error));
    }
    // The order matters: the counter is a member and may be read only once the store is known to
    // exist.
    if (!self || m_reads.value(bot) != read)
        co_return;
    setState(bot, std::move(*answer));
}

QCoro::Task<> RoutinesStore::loadAll()
{
    std::vector<QCoro::Task<>> loads;
    for (const Bot &bot : Bot::all(m_registry))
        loads.push_back(load(bot.id()));
    QCoro::Task<> all = whenAll(std::move(loads));
    co_await std::move(all);
}

std::shared_ptr<AgentBackend> RoutinesStore::backend(const BackendID &bot) const
{
    // Both callers are coroutines, so this error reaches whoever awaits them.
    if (!m_registry.configuration(bot))
        throw BackendError::unreachable(QStringLiteral("This bot is not connected."));
    return m_registry.backend(bot);
}

QCoro::Task<> RoutinesStore::setEnabled(QString routineID, bool enabled, BackendID bot)
{
    const std::shared_ptr<AgentBackend> botBackend = backend(bot);
    QPointer<RoutinesStore> self(this);
    (void)co_await botBackend->setRoutineEnabled(routineID, enabled);
    // The list shows the bot's own account of the change, not the returned routine.
    if (self)
        co_await load(bot);
}

QCoro::Task<QList<BackendSession>> RoutinesStore::originSessions(BackendID bot)
{
    const std::shared_ptr<AgentBackend> botBackend = backend(bot);
    QList<BackendSession> sessions = co_await botBackend->listSessions();
    // Sessions that routines themselves started are left out, so what remains are the candidates
    // for an origin.
    sessions.removeIf([](const BackendSession &session) { return session.origin == BackendSessionOrigin::routine; });
    co_return sortedSessions(std::move(sessions));
}

bool RoutinesStore::routineOrder(const BackendRoutine &a, const BackendRoutine &b)
{
    return comesBefore(a, b, nameCollator());
}

QList<BackendRoutine> RoutinesStore::sorted(QList<BackendRoutine> routines)
{
    const QCollator collator = nameCollator();
    // Stable, so routines that compare equal keep the order the bot gave them. The collator is
    // made once for the whole sort, not for each comparison as in routineOrder.
    std::stable_sort(routines.begin(), routines.end(),
                     [&](const BackendRoutine &a, const BackendRoutine &b) { return comesBefore(a, b, collator); });
    return routines;
}

QList<BackendSession> RoutinesStore::sortedSessions(QList<BackendSession> sessions)
{
    std::stable_sort(sessions.begin(), sessions.end(), [](const BackendSession &a, const BackendSession &b) {
        // Dated sessions come before undated ones. Two undated ones compare as equal, which the
        // sort requires, and so keep their order.
        if (!a.updatedAt || !b.updatedAt)
            return a.updatedAt.has_value() && !b.updatedAt.has_value();
        return *a.updatedAt > *b.updatedAt;
    });
    return sessions;
}

// Signals on every call, even if the new state equals the old one.
void RoutinesStore::setState(const BackendID &bot, Loaded state)
{
    m_byBot.insert(bot, std::move(state));
    Q_EMIT byBotChanged();
}

} // namespace nemba
