/*
 * Backs the view of one selected routine: the getters look it up in the store at each call, so a
 * view only has to read them again on factsChanged. Anything slow runs in static coroutines that
 * share ownership of the store but hold the model by QPointer, which has to be tested again after
 * a co_await. Polling, retrying, running now and announced changes all fetch runs through
 * loadRuns, where a counter drops results that a later read has overtaken. The polling task
 * follows the selection, the surface and the active flag through updateRunsTask.
 */
#include "RoutineDetailModel.h"

#include "AgentBackend.h"
#include "BackendRegistry.h"
#include "RoutineRowTexts.h"
#include "RoutineTexts.h"
#include "RoutinesStore.h"
#include "RoutinesSurfaceModel.h"
#include "foundation/async/AsyncToolkit.h"
#include "foundation/system/NembaError.h"
#include "foundation/text/Text.h"

namespace nemba {

namespace {

// The pause between two polls, counted from the end of one load: a load of 2 s makes the next one
// start about 32 s after it.
constexpr auto runsInterval = std::chrono::seconds(30);

} // namespace

RoutineDetailModel::RoutineDetailModel(QObject *parent)
    : QObject(parent)
{
}

RoutineDetailModel::~RoutineDetailModel()
{
    // Only the poll is stopped. An action under way holds what it needs itself and finds its
    // QPointer null from here on.
    if (m_runsTask)
        m_runsTask->cancel();
}

void RoutineDetailModel::setSurface(RoutinesSurfaceModel *surface)
{
    if (surface == m_surface)
        return;
    m_surface = surface;
    if (surface && surface->store()) {
        connect(surface->store().get(), &RoutinesStore::byBotChanged, this, &RoutineDetailModel::factsChanged);
        if (BackendRegistry *registry = surface->registry()) {
            connect(registry, &BackendRegistry::configurationsChanged, this, &RoutineDetailModel::factsChanged);
            connect(registry, &BackendRegistry::statusesChanged, this, &RoutineDetailModel::factsChanged);
            connect(registry, &BackendRegistry::changeAnnounced, this, &RoutineDetailModel::botChanged);
        }
    }
    // QML may assign routeIndex before surface. The index could only be stored then, so it is
    // applied again now that there is a path to look in.
    setRouteIndex(m_routeIndex);
    // The surface property notifies through selectionChanged, so this is emitted even when the
    // selection stayed the same.
    Q_EMIT selectionChanged();
    Q_EMIT factsChanged();
}

void RoutineDetailModel::setRouteIndex(int index)
{
    // An index outside the path, such as -1, is stored but leaves the previous selection in place.
    m_routeIndex = index;
    if (m_surface && index >= 0 && index < m_surface->path().size())
        setSelection(m_surface->path()[index].selection);
}

void RoutineDetailModel::setSelection(RoutineSelection selection)
{
    if (selection == m_selection)
        return;
    // Set before updateRunsTask, which reads it to decide which routine to poll.
    m_selection = std::move(selection);
    updateRunsTask();
    Q_EMIT selectionChanged();
    Q_EMIT factsChanged();
}

void RoutineDetailModel::setActive(bool active)
{
    if (active == m_active)
        return;
    // The flag starts out true, so polling does not wait for a first call of this method.
    m_active = active;
    updateRunsTask();
    Q_EMIT activeChanged();
}

std::optional<BackendRoutine> RoutineDetailModel::routine() const
{
    // None stands for several cases alike: no surface, no selection, a bot that is not loaded, or
    // a routine its bot no longer lists. The getters below turn it into empty text or false.
    if (!m_surface || !m_surface->store() || !m_selection)
        return std::nullopt;
    return m_surface->store()->routine(m_selection->routineID, m_selection->bot);
}

std::optional<Bot> RoutineDetailModel::bot() const
{
    if (!m_surface || !m_surface->registry() || !m_selection)
        return std::nullopt;
    return Bot::make(m_selection->bot, *m_surface->registry());
}

QString RoutineDetailModel::routineName() const
{
    const std::optional<BackendRoutine> shown = routine();
    return shown ? shown->name : QString();
}

QString RoutineDetailModel::botName() const
{
    const std::optional<Bot> shown = bot();
    return shown ? shown->configuration.name : QString();
}

QString RoutineDetailModel::statusText() const
{
    const std::optional<BackendRoutine> shown = routine();
    const std::optional<Bot> owner = bot();
    return shown && owner ? nemba::statusText(*shown, *owner) : QString();
}

QString RoutineDetailModel::pillTone() const
{
    const std::optional<BackendRoutine> shown = routine();
    return shown ? nemba::pillTone(shown->status) : QString();
}

QString RoutineDetailModel::when() const
{
    const std::optional<BackendRoutine> shown = routine();
    return shown ? summary(shown->timing) : QString();
}

QString RoutineDetailModel::nextRun() const
{
    const std::optional<BackendRoutine> shown = routine();
    // A paused routine shows no next run, even if its bot reports a time for one.
    if (!shown || !shown->isEnabled || !shown->nextRunAt)
        return {};
    return dateAndTimeText(*shown->nextRunAt);
}

QString RoutineDetailModel::lastRun() const
{
    const std::optional<BackendRoutine> shown = routine();
    if (!shown)
        return {};
    const std::optional<QDateTime> at = shown->lastRun.instant();
    return at ? dateAndTimeText(*at) : QString();
}

QString RoutineDetailModel::lastResult() const
{
    const std::optional<BackendRoutine> shown = routine();
    return shown && shown->lastOutcome ? outcomeText(*shown->lastOutcome) : QString();
}

QString RoutineDetailModel::about() const
{
    const std::optional<BackendRoutine> shown = routine();
    // The blank test only decides whether there is text to show; the text itself is returned
    // untrimmed.
    return shown && nonBlank(shown->description) ? *shown->description : QString();
}

QString RoutineDetailModel::prompt() const
{
    const std::optional<BackendRoutine> shown = routine();
    return shown && nonBlank(shown->prompt) ? *shown->prompt : QString();
}

QString RoutineDetailModel::systemNote() const
{
    const std::optional<BackendRoutine> shown = routine();
    if (!shown || !shown->isSystemOwned)
        return {};
    return botName() + QStringLiteral(" runs this routine for itself. It can be seen here but not changed.");
}

bool RoutineDetailModel::showsEdit() const
{
    const std::optional<BackendRoutine> shown = routine();
    // Permission from the bot is not enough: a system-owned routine, or one whose timing is of
    // kind other, does not offer editing.
    return shown && shown->allowedActions.contains(BackendRoutineActions::edit) && !shown->isSystemOwned
        && shown->timing.kind() != BackendRoutineTiming::Kind::other;
}

bool RoutineDetailModel::showsPause() const
{
    const std::optional<BackendRoutine> shown = routine();
    // Pause and resume test isEnabled in opposite ways, so at most one of them shows even when the
    // bot allows both.
    return shown && shown->isEnabled && shown->allowedActions.contains(BackendRoutineActions::pause);
}

bool RoutineDetailModel::showsResume() const
{
    const std::optional<BackendRoutine> shown = routine();
    return shown && !shown->isEnabled && shown->allowedActions.contains(BackendRoutineActions::resume);
}

bool RoutineDetailModel::showsRunNow() const
{
    const std::optional<BackendRoutine> shown = routine();
    return shown && shown->allowedActions.contains(BackendRoutineActions::runNow);
}

bool RoutineDetailModel::showsActions() const
{
    const std::optional<BackendRoutine> shown = routine();
    return shown
        && (shown->allowedActions.contains(BackendRoutineActions::edit)
            || shown->allowedActions.contains(BackendRoutineActions::runNow) || showsPause() || showsResume());
}

bool RoutineDetailModel::showsDelete() const
{
    const std::optional<BackendRoutine> shown = routine();
    return shown && shown->allowedActions.contains(BackendRoutineActions::delete_) && !shown->isSystemOwned;
}

QString RoutineDetailModel::runsState() const
{
    // No list and an empty list differ: the first means nothing has been read yet. Once there is a
    // list, a failed read no longer changes this state. With three runs listed and the next poll
    // failing, it stays "list" and only runsFailure is filled.
    if (!m_runs)
        return m_runsFailure ? QStringLiteral("retry") : QStringLiteral("loading");
    return m_runs->isEmpty() ? QStringLiteral("empty") : QStringLiteral("list");
}

void RoutineDetailModel::dismissFailure()
{
    setFailure(std::nullopt);
}

void RoutineDetailModel::retryRuns()
{
    if (!m_surface || !m_surface->store() || !m_selection)
        return;
    // Clearing the failure first moves the state from "retry" back to "loading" while the new read
    // is under way.
    applyRuns(m_runs, std::nullopt);
    auto load = [detail = QPointer<RoutineDetailModel>(this), store = m_surface->store(),
                 selection = *m_selection](CancellationToken) -> QCoro::Task<> {
        // The lambda is no coroutine itself: it hands copies to a static one, whose frame keeps
        // them. A coroutine lambda would read its captures from the closure, which may be gone
        // after the first suspension.
        return loadRuns(detail, store, selection);
    };
    (void)startTask(std::move(load));
}

void RoutineDetailModel::openRun(int index)
{
    if (!m_surface || !m_selection || !m_runs || index < 0 || index >= m_runs->size())
        return;
    m_surface->openRun(*m_selection, m_runs->at(index));
}

RoutineDetailModel::Saved RoutineDetailModel::savedCallback(const QString &openedID) const
{
    // Opened with "a" and saved as "b" closes the detail; saved as "a" leaves it open.
    return [closed = closedCallback(), openedID](const BackendRoutine &saved, const BackendID &) {
        if (saved.id != openedID)
            closed();
    };
}

RoutineDetailModel::Closed RoutineDetailModel::closedCallback() const
{
    // Captures the guarded surface pointer and not the model, so the callback still works after
    // the model is destroyed and does nothing once the surface is.
    return [surface = m_surface] {
        if (surface)
            surface->clearPath();
    };
}

void RoutineDetailModel::startAction(Action action)
{
    if (!m_surface || !m_surface->store() || !m_selection)
        return;
    // The routine and the selection are copied at the start, so the action stays with the routine
    // it was asked for if another one is selected meanwhile.
    auto work = [detail = QPointer<RoutineDetailModel>(this), store = m_surface->store(), action, routine = routine(),
                 selection = *m_selection, closed = closedCallback()](CancellationToken) -> QCoro::Task<> {
        return runAction(detail, store, action, routine, selection, closed);
    };
    (void)startTask(std::move(work));
}

QCoro::Task<> RoutineDetailModel::runAction(QPointer<RoutineDetailModel> detail, std::shared_ptr<RoutinesStore> store,
                                            Action action, std::optional<BackendRoutine> routine,
                                            RoutineSelection selection, Closed closed)
{
    // Removing needs only the ID in the selection, so it goes ahead even when the store no longer
    // has the routine.
    if (action != Action::remove && !routine)
        co_return;
    if (detail)
        detail->setWorking(true);
    std::optional<QString> failure;
    try {
        switch (action) {
        case Action::pause:
        case Action::resume: {
            // No load follows here, unlike in the cases below, because setEnabled reloads the bot
            // itself. The tasks are named before co_await for the reason given in
            // transcriptMessages.
            QCoro::Task<> changing = store->setEnabled(routine->id, action == Action::resume, selection.bot);
            co_await std::move(changing);
            break;
        }
        case Action::runNow: {
            // Throws when the bot is not configured, which ends in the catch below like a failed
            // call. The local pointer keeps the back end alive across the co_await.
            const std::shared_ptr<AgentBackend> backend = store->backend(selection.bot);
            QCoro::Task<BackendRoutineRun> running = backend->runRoutine(routine->id);
            const BackendRoutineRun started = co_await std::move(running);
            QCoro::Task<> reloading = store->load(selection.bot);
            co_await std::move(reloading);
            if (detail) {
                QCoro::Task<> listing = loadRuns(detail, store, selection);
                co_await std::move(listing);
            }
            // Merged after the listing, because loadRuns replaces the whole list and would drop a
            // run that the bot does not list yet.
            if (detail)
                detail->mergeStarted(started);
            break;
        }
        case Action::remove: {
            const std::shared_ptr<AgentBackend> backend = store->backend(selection.bot);
            QCoro::Task<> deleting = backend->deleteRoutine(selection.routineID);
            co_await std::move(deleting);
            // Reached only when the deletion succeeded; otherwise the path stays and the failure
            // is shown. The store is reloaded before the path is cleared, and both happen even
            // without the model.
            QCoro::Task<> reloading = store->load(selection.bot);
            co_await std::move(reloading);
            closed();
            break;
        }
        }
    } catch (const std::exception &error) {
        failure = describeError(error);
    }
    if (!detail)
        co_return;
    // Set before working ends, so whoever reacts to workingChanged already finds the failure.
    if (failure)
        detail->setFailure(failure);
    detail->setWorking(false);
}

QCoro::Task<> RoutineDetailModel::loadRuns(QPointer<RoutineDetailModel> detail, std::shared_ptr<RoutinesStore> store,
                                           RoutineSelection selection)
{
    if (!detail)
        co_return;
    // Numbers the reads of this model, across selections. If a poll takes 4 and a retry takes 5,
    // the result of 4 is discarded whenever it arrives, be it runs or a failure.
    const qint64 read = ++detail->m_runsRead;
    std::optional<QList<BackendRoutineRun>> runs;
    std::optional<QString> failure;
    try {
        const std::shared_ptr<AgentBackend> backend = store->backend(selection.bot);
        QCoro::Task<QList<BackendRoutineRun>> listing = backend->routineRuns(selection.routineID, runsLimit);
        runs = co_await std::move(listing);
    } catch (const std::exception &error) {
        failure = describeError(error);
    }
    if (!detail || detail->m_runsRead != read)
        co_return;
    if (runs)
        detail->applyRuns(std::move(runs), std::nullopt);
    else
        detail->applyRuns(detail->m_runs, std::move(failure));
}

QCoro::Task<> RoutineDetailModel::pollRuns(QPointer<RoutineDetailModel> detail, std::shared_ptr<RoutinesStore> store,
                                           RoutineSelection selection, Clock &clock, CancellationToken token)
{
    // The first round goes straight to the runs, so they appear without waiting for the store.
    // Later rounds reload the bot first, but only while a run is awaited.
    bool first = true;
    while (!token.isCancelled()) {
        // The agent ends the run on its own: the routine's status and last
        // result come with its list, which nothing else reads while it shows.
        if (!std::exchange(first, false) && detail && detail->awaitsARun()) {
            try {
                QCoro::Task<> reloading = store->load(selection.bot);
                co_await std::move(reloading);
            } catch (const std::exception &) {
                // The store keeps what it had; the next poll asks again.
            }
            // A cancelled poll must not reach loadRuns: it would raise the read counter and so
            // discard the read of the poll that replaced it.
            if (token.isCancelled())
                break;
        }
        QCoro::Task<> loading = loadRuns(detail, store, selection);
        co_await std::move(loading);
        try {
            QCoro::Task<> waiting = sleepFor(clock, runsInterval, token);
            co_await std::move(waiting);
        } catch (const std::exception &) {
            // Cancelled: the check above ends the loop.
        }
    }
}

void RoutineDetailModel::botChanged(const BackendID &bot)
{
    // A run that ended is shown as ended now, not at the next poll.
    if (!m_active || !m_surface || !m_surface->store() || !m_selection || m_selection->bot != bot)
        return;
    startTask([detail = QPointer<RoutineDetailModel>(this), store = m_surface->store(),
               selection = *m_selection](CancellationToken) { return reloadAfterChange(detail, store, selection); });
}

QCoro::Task<> RoutineDetailModel::reloadAfterChange(QPointer<RoutineDetailModel> detail,
                                                    std::shared_ptr<RoutinesStore> store, RoutineSelection selection)
{
    // The store comes first, so the facts are renewed through byBotChanged before the runs are
    // listed. With the model gone the store is still reloaded, and loadRuns returns at once.
    QCoro::Task<> reloading = store->load(selection.bot);
    co_await std::move(reloading);
    QCoro::Task<> listing = loadRuns(detail, store, selection);
    co_await std::move(listing);
}

void RoutineDetailModel::setWorking(bool working)
{
    if (working == m_isWorking)
        return;
    m_isWorking = working;
    Q_EMIT workingChanged();
}

void RoutineDetailModel::setFailure(std::optional<QString> failure)
{
    if (failure == m_failure)
        return;
    m_failure = std::move(failure);
    Q_EMIT failureChanged();
}

// The one place where the runs, their failure and the list model change, so the three agree by the
// time runsChanged is emitted. The arguments are taken by value, which lets callers pass m_runs
// itself.
void RoutineDetailModel::applyRuns(std::optional<QList<BackendRoutineRun>> runs, std::optional<QString> failure)
{
    m_runs = std::move(runs);
    m_runsFailure = std::move(failure);
    m_runsModel.setRuns(m_runs.value_or(QList<BackendRoutineRun>()));
    Q_EMIT runsChanged();
}

void RoutineDetailModel::mergeStarted(const BackendRoutineRun &run)
{
    // A run already listed is left as the bot reported it, since that entry may be newer.
    // Otherwise the started run goes on top: r3 joins r2, r1 as r3, r2, r1. When no list could be
    // read, the started run alone becomes the list.
    QList<BackendRoutineRun> merged = m_runs.value_or(QList<BackendRoutineRun>());
    if (std::any_of(merged.cbegin(), merged.cend(), [&](const BackendRoutineRun &listed) { return listed.id == run.id; }))
        return;
    merged.prepend(run);
    applyRuns(std::move(merged), m_runsFailure);
}

bool RoutineDetailModel::awaitsARun() const
{
    const std::optional<BackendRoutine> shown = routine();
    if (shown && shown->status.kind() == BackendRoutineStatus::Kind::running)
        return true;
    const QList<BackendRoutineRun> runs = m_runs.value_or(QList<BackendRoutineRun>());
    // Either an outcome or a finish time marks a run as ended; only one with neither is waited
    // for.
    return std::any_of(runs.cbegin(), runs.cend(),
                       [](const BackendRoutineRun &run) { return !run.outcome && !run.finishedAt; });
}

void RoutineDetailModel::updateRunsTask()
{
    // The key is the routine to poll, or none while the view is inactive or has no store.
    // Comparing it with the key of the current task makes repeated calls harmless: the same key
    // leaves the poll and its pause undisturbed.
    const std::optional<RoutineSelection> key
        = m_active && m_surface && m_surface->store() ? m_selection : std::nullopt;
    if (key == m_runsTaskKey)
        return;
    m_runsTaskKey = key;
    // The old poll is cancelled before another starts, so at most one uncancelled poll belongs to
    // the model.
    if (m_runsTask)
        m_runsTask->cancel();
    m_runsTask.reset();
    if (!key)
        return;
    // The clock is captured by reference and must outlive the poll, while the store is kept alive
    // by its shared pointer.
    auto poll = [detail = QPointer<RoutineDetailModel>(this), store = m_surface->store(), selection = *key,
                 &clock = *m_surface->services().clock](CancellationToken token) -> QCoro::Task<> {
        return pollRuns(detail, store, selection, clock, std::move(token));
    };
    m_runsTask = startTask(std::move(poll));
}

} // namespace nemba
