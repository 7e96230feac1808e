/*
 * Loads the conversation behind one run and fills a chat transcript with it. A run arrives through
 * a route on the surface's path or directly through setRun, which starts a load unless that run
 * was the last one loaded. The load reads the history from the bot's backend, converts it to
 * messages, fetches their attachments and then shows them, checking after its waits that it is
 * still wanted. It ends in showMessages or showFailure, unless cancelled or left without a view.
 */
#include "RoutineRunModel.h"

#include "AgentBackend.h"
#include "BackendRegistry.h"
#include "ChatMarkdownCache.h"
#include "FileRepository.h"
#include "RoutinesStore.h"
#include "RoutinesSurfaceModel.h"
#include "RunTranscript.h"
#include "foundation/system/NembaError.h"

namespace nemba {

RoutineRunModel::RoutineRunModel(QObject *parent)
    : QObject(parent)
{
    m_transcript.setSession(&m_session);
    // Passing null makes the model create its own cache, so the session has one before QML assigns
    // any.
    setMarkdownCacheObject(nullptr);
}

RoutineRunModel::~RoutineRunModel()
{
    if (m_loadTask)
        m_loadTask->cancel();
}

void RoutineRunModel::setSurface(RoutinesSurfaceModel *surface)
{
    if (surface == m_surface)
        return;
    m_surface = surface;
    if (surface && surface->registry())
        m_transcript.setMentionRoster(surface->registry()->configurations());
    // The index may have been assigned before the surface, when it could not be looked up. It is
    // applied again now.
    setRouteIndex(m_routeIndex);
}

void RoutineRunModel::setRouteIndex(int index)
{
    // An unchanged index is not skipped, because setSurface() relies on this call to look the
    // route up again.
    m_routeIndex = index;
    // The index is kept even when it fits no route yet; the initial -1 ends here.
    if (!m_surface || index < 0 || index >= m_surface->path().size())
        return;
    const RoutinesRoute &route = m_surface->path()[index];
    if (route.run)
        setRun(route.selection, *route.run);
}

void RoutineRunModel::setRun(RoutineSelection selection, BackendRoutineRun run)
{
    m_selection = std::move(selection);
    m_run = std::move(run);
    // The run's id serves as the thread id, set before listeners hear of the new run.
    m_session.setThreadID(m_run->id);
    Q_EMIT runChanged();
    startLoad();
}

QString RoutineRunModel::state() const
{
    if (m_failure)
        return QStringLiteral("failed");
    // Absent messages mean nothing has been read yet, while an empty list means the conversation
    // had nothing to show.
    if (!m_messages)
        return QStringLiteral("loading");
    return m_messages->isEmpty() ? QStringLiteral("empty") : QStringLiteral("shown");
}

QStringList RoutineRunModel::textsToPrepare() const
{
    QStringList texts;
    for (const ChatMessage &message : m_messages.value_or(QList<ChatMessage>())) {
        // Only the bot side's messages with visible text count; the user's requests are left out.
        if (message.origin.kind() == MessageOrigin::Kind::manager && !message.content.trimmed().isEmpty())
            texts.append(message.content);
    }
    return texts;
}

QObject *RoutineRunModel::markdownCacheObject() const
{
    return m_cache;
}

void RoutineRunModel::setMarkdownCacheObject(QObject *cache)
{
    // An object of another type casts to null and is treated as if no cache were given.
    auto *given = qobject_cast<ChatMarkdownCache *>(cache);
    if (given) {
        if (given == m_cache)
            return;
        m_ownCache.reset();
        m_cache = given;
    } else {
        // Already on its own cache: keep it, as a new one would lose what has been rendered.
        if (m_cache && m_cache == m_ownCache.get())
            return;
        m_ownCache = std::make_unique<ChatMarkdownCache>();
        m_cache = m_ownCache.get();
    }
    m_session.setMarkdownCache(m_cache);
    Q_EMIT markdownCacheChanged();
}

void RoutineRunModel::startLoad()
{
    // m_loadKey holds the run last started, so setting the same run again, as setSurface() can do,
    // does not read it twice.
    if (!m_run || !m_selection || !m_surface || !m_surface->store() || m_loadKey == m_run->id)
        return;
    m_loadKey = m_run->id;
    if (m_loadTask)
        m_loadTask->cancel();
    // The clock is read here, while the surface is known to exist, and travels with the load by
    // value.
    auto work = [view = QPointer<RoutineRunModel>(this), store = m_surface->store(), selection = *m_selection,
                 run = *m_run, now = m_surface->services().now()](CancellationToken token) -> QCoro::Task<> {
        return load(view, store, selection, run, now, std::move(token));
    };
    m_loadTask = startTask(std::move(work));
}

QCoro::Task<> RoutineRunModel::load(QPointer<RoutineRunModel> view, std::shared_ptr<RoutinesStore> store,
                                    RoutineSelection selection, BackendRoutineRun run, QDateTime now,
                                    CancellationToken token)
{
    // Without a session there is no history to ask for, so the backend is not contacted.
    if (!run.sessionID) {
        if (view)
            view->showFailure(QStringLiteral("This run kept no transcript."));
        co_return;
    }
    QList<ConversationTurn<BackendFile>> history;
    std::optional<QString> failure;
    try {
        const std::shared_ptr<AgentBackend> backend = store->backend(selection.bot);
        QCoro::Task<QList<ConversationTurn<BackendFile>>> reading = backend->history(*run.sessionID, token);
        history = co_await std::move(reading);
    } catch (const std::exception &error) {
        failure = describeError(error);
    }
    // Comes before the failure check, so an error from a cancelled read is not shown over the run
    // that replaced it.
    if (token.isCancelled() || !view)
        co_return;
    if (failure) {
        view->showFailure(*failure);
        co_return;
    }
    QCoro::Task<QList<ChatMessage>> converting = transcriptMessages(history, selection.bot, *run.sessionID, now);
    const QList<ChatMessage> messages = co_await std::move(converting);
    QList<FileReference> attachments;
    for (const ChatMessage &message : messages)
        attachments.append(message.attachments);
    QCoro::Task<> prefetching = FileRepository::prefetch(attachments);
    co_await std::move(prefetching);
    // Converting and fetching both wait, and in that time the run may have changed or the view
    // gone, so the check is repeated.
    if (token.isCancelled() || !view)
        co_return;
    view->showMessages(messages);
}

void RoutineRunModel::showMessages(QList<ChatMessage> messages)
{
    QList<MessageRow> rows;
    rows.reserve(messages.size());
    for (const ChatMessage &message : messages)
        rows.append(MessageRow{message, {}, false});
    // The rows are built first because this move empties the argument. Both are in place before
    // the signal, whose listeners read state() and textsToPrepare().
    m_messages = std::move(messages);
    m_transcript.setRows(std::move(rows));
    Q_EMIT stateChanged();
}

void RoutineRunModel::showFailure(QString failure)
{
    m_failure = std::move(failure);
    Q_EMIT stateChanged();
}

} // namespace nemba
