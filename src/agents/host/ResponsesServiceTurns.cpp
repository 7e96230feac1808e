/*
 * Runs one agent turn per request key and lets callers create, join, resume and cancel it.
 * createResponse enters an ActiveResponse in m_runs, prepares the back end and attachments, then
 * starts runTurn as a separate task; back-end updates reach the response through updateSink. When
 * the turn ends, finishRun moves the entry to m_terminalRuns, where a retry or a resume still
 * finds it until newer finished runs push it out. m_responseSessions ties a key to one session.
 * Turns that end without being cancelled are announced through a hook, with a title from
 * chatTitle.
 */
#include "NembaResponsesService.h"

#include "ResponsesTransportError.h"
#include "foundation/async/AsyncToolkit.h"
#include "foundation/async/Cancellation.h"

#include <QUuid>

namespace nemba {

namespace {

const QString cancelledCode = QStringLiteral("cancelled");
const QString cancelledMessage = QStringLiteral("The Response was cancelled.");
// Stands in as the title when the listing fails, comes too late or does not name the session.
const QString untitledChat = QStringLiteral("this chat");

ResponsesTransportError sessionMismatch(const QString &message)
{
    return {QStringLiteral("nemba:response_session_mismatch"), message};
}

// Only the exact value "false" keeps the request's model out of the turn.
bool overridesModel(const ResponseCreate &request)
{
    // A missing entry is not equal to "false" either, so a request without this metadata does
    // override.
    return request.metadata.value(QStringLiteral("nemba:model_override")) != QLatin1String("false");
}

// An explicit configuration takes precedence over the request's own model and reasoning, but the
// two fall back differently: a configuration without a model leaves the model change at its
// default, while one without an effort still takes request.reasoning. With model "a", effort "low"
// and a configuration that names only model "b", the change carries "b" and "low"; if the
// configuration names only effort "high", it carries "high" and no model.
BackendSessionConfigurationChange turnConfiguration(const ResponseCreate &request)
{
    BackendSessionConfigurationChange change;
    if (request.configuration && request.configuration->model)
        change.model = request.configuration->model;
    else if (!request.configuration && overridesModel(request))
        change.model = BackendOverrideChange::set(request.model);
    if (request.configuration && request.configuration->reasoningEffort)
        change.reasoningEffort = request.configuration->reasoningEffort;
    else if (request.reasoning)
        change.reasoningEffort = BackendOverrideChange::set(request.reasoning->effort);
    return change;
}

} // namespace

// What the turn task holds for its whole run.
struct NembaResponsesService::TurnContext
{
    std::shared_ptr<ActiveResponse> response;
    ResponseRequestKey key;
    std::shared_ptr<AgentBackend> backend;
    QString sessionID;
    BackendInput input;
};

// The key makes the call idempotent: a repeat joins the running or finished response, and the
// repeat's request body is not used. Set-up errors after the run is entered are recorded on the
// response for its waiters, while the session checks throw straight to the caller.
QCoro::Task<OpenResponse> NembaResponsesService::createResponse(ResponseCreate request, QString sessionID,
                                                                QString requestID, QString agentID,
                                                                QString ownerID, ResponseEventHandler onEvent,
                                                                CancellationToken token)
{
    if (request.previousResponseID)
        throw sessionMismatch(QStringLiteral("Managed Responses use Nemba sessions, not previous_response_id."));
    const ResponseRequestKey key{ownerID, agentID, requestID};
    // If the key is bound to session "s1", a repeat naming "s2" is refused, while one naming "s1"
    // passes and just writes the same binding again.
    if (const auto bound = m_responseSessions.constFind(key); bound != m_responseSessions.constEnd() && *bound != sessionID)
        throw sessionMismatch(QStringLiteral("This idempotency key belongs to another session."));
    m_responseSessions.insert(key, sessionID);

    // finishRun fills m_terminalRuns before it empties m_runs, with no await between, so a retry
    // finds the run in one of the two until it is evicted.
    if (std::shared_ptr<ActiveResponse> running = m_runs.value(key))
        co_return co_await running->awaitResult(std::move(onEvent), std::move(token));
    if (std::shared_ptr<ActiveResponse> finished = m_terminalRuns.value(key))
        co_return co_await finished->awaitResult(std::move(onEvent), std::move(token));

    // Entered before the first await, so a retry with the key joins this one.
    const QString responseID = QStringLiteral("resp_") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // Left empty when a configuration is given, even if that configuration names a model;
    // turnConfiguration applies that one to the turn.
    std::optional<QString> model;
    if (!request.configuration && overridesModel(request))
        model = request.model;
    const auto response = std::make_shared<ActiveResponse>(responseID, model, m_clock);
    m_runs.insert(key, response);

    // C++ forbids co_await inside a catch handler, so the exception is carried out of it and
    // finishRun is awaited below.
    std::exception_ptr failure;
    try {
        std::shared_ptr<AgentBackend> backend = co_await backendFor(agentID);
        m_runBackends.insert(key, backend);
        QCoro::Task<QList<BackendAttachment>> attaching = inputAttachments(request.input, agentID, ownerID);
        const QList<BackendAttachment> attachments = co_await std::move(attaching);
        // Stopped while the agent was being set up (its owner forgotten): the
        // turn never starts, and the run ends as the stop left it.
        if (response->isFinished())
            throw CancellationError();

        auto turn = std::make_shared<TurnContext>();
        turn->response = response;
        turn->key = key;
        turn->backend = std::move(backend);
        turn->sessionID = sessionID;
        turn->input.text = inputText(request.input);
        turn->input.attachments = attachments;
        turn->input.instructions = request.instructions;
        turn->input.turnID = requestID;
        turn->input.configuration = turnConfiguration(request);
        // Its own token: a caller that stops waiting does not stop the turn.
        response->setWork(startTask([service = QPointer(this), turn](CancellationToken turnToken) {
            // The lambda is not a coroutine: it copies its captures into runTurn's by-value
            // parameters, so the turn does not depend on the closure's lifetime. No await lies
            // between the finished check and setWork, so on the event loop no stop can slip in
            // between them.
            return runTurn(service, turn, std::move(turnToken));
        }));
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        // Used for exceptions other than ResponsesTransportError, which brings its own code and
        // message.
        QString code = QStringLiteral("nemba:agent_error");
        QString message = describeError(failure);
        try {
            std::rethrow_exception(failure);
        } catch (const ResponsesTransportError &error) {
            code = error.code();
            message = error.message();
        } catch (...) {
        }
        const QString status = code == cancelledCode ? QStringLiteral("cancelled") : QStringLiteral("failed");
        response->fail(response->snapshot(status), code, message);
        // On this path no turn does this, and without it the key would stay in m_runs and never
        // age out.
        co_await finishRun(response, key);
    }
    // The token is first used here, so a caller that cancels during set-up is not released until
    // set-up has ended.
    co_return co_await response->awaitResult(std::move(onEvent), std::move(token));
}

// Never starts a turn. It looks among the running responses first, then the finished ones; a key
// that finishRun has evicted is reported as lost, just like one that was never used.
QCoro::Task<OpenResponse> NembaResponsesService::resumeResponse(QString sessionID, QString requestID,
                                                                qint64 afterSequence, QString agentID, QString ownerID,
                                                                ResponseEventHandler onEvent, CancellationToken token)
{
    const ResponseRequestKey key{ownerID, agentID, requestID};
    std::shared_ptr<ActiveResponse> response = m_runs.value(key);
    if (!response)
        response = m_terminalRuns.value(key);
    if (!response)
        throw ResponsesTransportError(QStringLiteral("nemba:response_lost"),
                                      QStringLiteral("The computer no longer has this reply: Nemba may have restarted "
                                                     "there while it ran."));
    // Checked after the lookup, since an evicted key has lost its binding too and is to be
    // reported as lost, not as a mismatch.
    if (m_responseSessions.value(key) != sessionID)
        throw sessionMismatch(QStringLiteral("This idempotency key belongs to another session."));
    co_return co_await response->resume(afterSequence, std::move(onEvent), std::move(token));
}

// Takes the service as a QPointer and tests it again after awaits, because the service can be
// destroyed while the turn is suspended. The response gets its outcome first; the announcement and
// finishRun follow.
QCoro::Task<> NembaResponsesService::runTurn(QPointer<NembaResponsesService> service, std::shared_ptr<TurnContext> turn,
                                             CancellationToken token)
{
    // The creating caller subscribes first, so it sees the response created.
    co_await nextEventLoopTurn();
    if (!service)
        co_return;
    const std::shared_ptr<ActiveResponse> &response = turn->response;
    const QString &agentID = turn->key.agentID;
    const QString &ownerID = turn->key.ownerID;
    response->start();

    std::optional<BackendResult> result;
    std::exception_ptr error;
    try {
        // Named first: GCC 12 may destroy a temporary in a co_await expression twice.
        BackendUpdateSink sink = service->updateSink(response, turn->key, turn->sessionID);
        QCoro::Task<BackendResult> sending = turn->backend->send(turn->sessionID, turn->input, std::move(sink), token);
        result = co_await std::move(sending);
    } catch (...) {
        error = std::current_exception();
    }
    // The service goes only when the application quits: the waiters still get
    // the outcome, but files, the announcement and the run tables went with it.
    if (result) {
        if (service) {
            // Done before complete, so the final text and the files are in the response when it is
            // marked as ended.
            QCoro::Task<PublishedReply> publishing = service->publishReplyFiles(result->text, agentID, ownerID);
            const PublishedReply published = co_await std::move(publishing);
            if (published.text != result->text) {
                result->text = published.text;
                response->replaceText(published.text);
            }
            for (const NembaFile &file : published.files)
                response->addFile(file);
        }
        // A result with reportedFailure set is still passed to complete, but is announced as not
        // succeeded.
        response->complete(*result);
        if (service)
            service->announce(turn->backend, turn->sessionID, agentID, result->text, !result->reportedFailure);
    } else if (isCancellation(error)) {
        response->fail(response->snapshot(QStringLiteral("cancelled")), cancelledCode, cancelledMessage);
    } else {
        response->fail(response->snapshot(QStringLiteral("failed")), QStringLiteral("nemba:agent_error"),
                       describeError(error));
        // A cancelled turn is not announced, even when the back end answered the cancel with some
        // other error.
        if (service && !token.isCancelled())
            service->announce(turn->backend, turn->sessionID, agentID, QString(), false);
    }
    if (service)
        co_await service->finishRun(response, turn->key);
}

// Turns back-end updates into changes on the response. The sink holds the service and the response
// weakly, so a back end that keeps it for long does not extend their lives; updates that arrive
// after either is gone are dropped.
BackendUpdateSink NembaResponsesService::updateSink(const std::shared_ptr<ActiveResponse> &response,
                                                    const ResponseRequestKey &key, const QString &sessionID)
{
    return [service = QPointer(this), weakResponse = std::weak_ptr<ActiveResponse>(response), key,
            sessionID](BackendUpdate update) -> QCoro::Task<> {
        const std::shared_ptr<ActiveResponse> response = weakResponse.lock();
        if (!service || !response)
            co_return;
        switch (update.kind()) {
        case BackendUpdate::Kind::delta:
            response->appendDelta(*update.asDelta());
            break;
        case BackendUpdate::Kind::answer:
            // Replaces the whole text, where a delta adds to it: after "Hel" and "lo", an answer
            // of "Hello!" leaves just "Hello!".
            response->replaceText(*update.asAnswer());
            break;
        case BackendUpdate::Kind::tool:
            response->recordTool(*update.asTool());
            break;
        case BackendUpdate::Kind::media:
            try {
                QCoro::Task<NembaFile> registering
                    = service->files().registerFile(*update.asMedia(), sessionID, key.agentID, key.ownerID);
                response->addFile(co_await std::move(registering));
            } catch (const std::exception &) {
                // A file that cannot be kept is left out of the response; the turn goes on.
            }
            break;
        case BackendUpdate::Kind::interaction:
            response->recordInteraction(*update.asInteraction());
            break;
        case BackendUpdate::Kind::modelCall:
            break;
        case BackendUpdate::Kind::sessionConfiguration:
            response->reportConfiguration(*update.asSessionConfiguration());
            break;
        case BackendUpdate::Kind::configurationAccepted:
            response->acceptConfiguration(*update.asConfigurationAccepted());
            break;
        case BackendUpdate::Kind::queued:
            response->setQueued(*update.asQueued());
            break;
        }
    };
}

// Up to the final await it runs without suspending, so other calls on the event loop see the move
// from running to finished as one step.
QCoro::Task<> NembaResponsesService::finishRun(std::shared_ptr<ActiveResponse> response, ResponseRequestKey key)
{
    m_runBackends.remove(key);
    m_terminalRuns.insert(key, response);
    // Keeps a key in the order once, at its newest place; a leftover earlier entry would evict the
    // run too soon. With a limit of 2 and the order a, b, finishing a again gives b, a, and
    // finishing c then evicts b.
    m_terminalOrder.removeAll(key);
    m_terminalOrder.append(key);
    while (m_terminalOrder.size() > finishedResponsesKept) {
        const ResponseRequestKey oldest = m_terminalOrder.takeFirst();
        m_terminalRuns.remove(oldest);
        // The binding goes with the run, so after eviction the same key starts a new response and
        // may name another session.
        m_responseSessions.remove(oldest);
    }
    m_runs.remove(key);
    // A device that was away when the response ended gets it whole for a
    // while; the events themselves are not kept for good.
    const std::weak_ptr<ActiveResponse> ended = response;
    // The weak pointer lets an evicted response be freed before the timer fires.
    m_clock.schedule(m_clock.now() + ActiveResponse::logAge, [ended] {
        if (const std::shared_ptr<ActiveResponse> kept = ended.lock())
            kept->releaseLog();
    });
    co_await sweepRetiredBackends();
}

// Runs are keyed by request, so the response id is found by scanning. Owner, agent and session
// must all match; otherwise nothing happens and nothing is reported. It only asks the turn to
// stop: runTurn records the outcome.
void NembaResponsesService::cancelResponse(const QString &responseID, const QString &sessionID,
                                           const QString &agentID, const QString &ownerID)
{
    for (auto it = m_runs.constBegin(); it != m_runs.constEnd(); ++it) {
        if (it.key().ownerID != ownerID || it.key().agentID != agentID || it.value()->id() != responseID)
            continue;
        const auto bound = m_responseSessions.constFind(it.key());
        if (bound != m_responseSessions.constEnd() && *bound == sessionID && it.value()->work())
            it.value()->work()->cancel();
        return;
    }
}

// Collects first and acts afterwards, so that cancelling or failing a response cannot upset the
// iteration over m_runs. Runs with a work handle are cancelled through it and ended by runTurn;
// unfinished ones without a handle are still in set-up and are ended here.
void NembaResponsesService::cancelResponsesOf(const QString &ownerID)
{
    QList<TaskHandle<>> stopping;
    QList<std::shared_ptr<ActiveResponse>> settingUp;
    for (auto it = m_runs.constBegin(); it != m_runs.constEnd(); ++it) {
        if (it.key().ownerID != ownerID)
            continue;
        if (it.value()->work())
            stopping.append(*it.value()->work());
        else if (!it.value()->isFinished())
            settingUp.append(it.value());
    }
    for (const TaskHandle<> &work : std::as_const(stopping))
        work.cancel();
    // Its agent is still being started: it ends now, and createResponse starts no turn for it.
    for (const std::shared_ptr<ActiveResponse> &response : std::as_const(settingUp))
        response->fail(response->snapshot(QStringLiteral("cancelled")), cancelledCode, cancelledMessage);
}

void NembaResponsesService::announce(std::shared_ptr<AgentBackend> backend, QString sessionID, QString agentID,
                                     QString replyText, bool succeeded)
{
    const QString agentName = backend->descriptor().name;
    // Its own task: finishing the run does not wait for the title or the hook.
    startTask([service = QPointer(this), box = m_turnCompletionHook, backend = std::move(backend),
               sessionID = std::move(sessionID), agentID = std::move(agentID), agentName,
               replyText = std::move(replyText), succeeded](CancellationToken token) -> QCoro::Task<> {
        QString title = untitledChat;
        if (service)
            title = co_await service->chatTitle(backend, sessionID, agentID, token);
        const TurnCompletionEvent event{agentName, title, ChatIdentity{sessionID, agentID}, replyText, succeeded};
        // The box, not the hook, is captured, so a hook changed while the title was being looked
        // up is the one called.
        const TurnCompletionHookBox::Hook hook = box->hook();
        co_await hook(event);
    });
}

// Races the session listing against a time limit and the token. A failed, late or cancelled
// listing gives the fallback title instead of an exception, so the announcement can still go out.
QCoro::Task<QString> NembaResponsesService::chatTitle(std::shared_ptr<AgentBackend> backend, QString sessionID,
                                                      QString agentID, CancellationToken token)
{
    const ChatIdentity identity{sessionID, agentID};
    if (const auto cached = m_sessionTitles.constFind(identity); cached != m_sessionTitles.constEnd())
        co_return *cached;

    // The listing runs on its own; whichever comes first, it or the limit, settles the wait.
    const TaskHandle<QList<BackendSession>> listing
        = startTask([backend](CancellationToken listingToken) { return backend->listSessions(listingToken); });
    const AsyncResult<std::optional<QList<BackendSession>>> outcome;
    startTask([listing, outcome](CancellationToken) -> QCoro::Task<> {
        try {
            outcome.resolve(co_await listing.result());
        } catch (...) {
            outcome.resolve(std::nullopt);
        }
    });
    const TimerId limit = m_clock.schedule(m_clock.now() + titleListingLimit, [outcome] { outcome.resolve(std::nullopt); });
    const CancellationRegistration stop = token.onCancel([outcome] { outcome.resolve(std::nullopt); });
    const std::optional<QList<BackendSession>> sessions = co_await outcome;
    m_clock.cancel(limit);
    if (!sessions) {
        listing.cancel();
        co_return untitledChat;
    }
    // The other listed titles are cached too, so later turns in those chats need no listing.
    for (const BackendSession &session : *sessions)
        m_sessionTitles.insert(ChatIdentity{session.id, agentID}, session.title);
    // A session missing from the listing gets the fallback uncached, so its next turn asks the
    // back end again.
    co_return m_sessionTitles.value(identity, untitledChat);
}

} // namespace nemba
