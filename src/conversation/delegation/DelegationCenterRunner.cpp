// The turn runner: session, send, outcome, and the end of a turn.

#include "DelegationCenter.h"

#include "BackendRegistry.h"
#include "ComputerUnreachableError.h"
#include "FileRepository.h"
#include "foundation/async/AsyncToolkit.h"
#include "foundation/async/DetachedTask.h"
#include "foundation/system/Log.h"
#include "foundation/system/NembaError.h"
#include "services/WireHelpers.h"


namespace nemba {

namespace {

// Carries one turn of a thread from its start to its recorded end. runTurn finds the backend,
// syncs or creates the session, reads the attachments, builds the input and sends it; a returned
// result goes on to runResult, while an exception is turned into a status in runTurn itself. Both
// end a turn that is still current through finishTurn, which settles it, saves the chat and starts
// the next pending request. The center or the turn can be gone after any wait, so `self` and
// isCurrentTurn are checked again before shared state is touched. Each trace sits in m_traces
// under its thread and turn id until endTrace takes it out.
const QString kNotConfigured = QStringLiteral("That bot is not configured.");
const QString kNoOutput = QStringLiteral("The bot returned no output.");
const QString kPartialOutput = QStringLiteral(" (partial output was captured)");

// The request's files with their bytes, in order, read off the main thread.
// Only files already on disk count (the media folder, else the full download);
// one that is missing or unreadable is left out. The repository joins only
// bare names to its folders, so a damaged reference cannot send another file.
QCoro::Task<QList<BackendAttachment>> inlineAttachments(QList<FileReference> references)
{
    // A turn without files needs no detached task, so it returns at once.
    if (references.isEmpty())
        co_return QList<BackendAttachment>();
    // The lambda owns the list, so the detached work does not reach into this coroutine's
    // parameter from another thread.
    auto read = [references = std::move(references)] {
        QList<BackendAttachment> attachments;
        for (const FileReference &reference : references) {
            if (std::optional<BackendAttachment> attachment = FileRepository::inlineAttachment(reference))
                attachments.append(std::move(*attachment));
        }
        return attachments;
    };
    QCoro::Task<QList<BackendAttachment>> reading = runDetached<QList<BackendAttachment>>(std::move(read));
    QList<BackendAttachment> attachments = co_await std::move(reading);
    co_return attachments;
}

// Each field of `overlay` that is present replaces the one in `base`.
void overlayChange(BackendSessionConfigurationChange &base, const BackendSessionConfigurationChange &overlay)
{
    // Only presence is tested: an absent field leaves `base` as it was, while a present one of
    // kind inherit still replaces it. With several overlays in a row, the last one that carries a
    // value wins.
    if (overlay.model)
        base.model = overlay.model;
    if (overlay.reasoningEffort)
        base.reasoningEffort = overlay.reasoningEffort;
}

} // namespace

// A backend without an entry in the registry gets the default capabilities, so callers need no
// case of their own for it.
BackendSessionConfigurationCapabilities DelegationCenter::sessionCapabilities(const BackendID &backendID) const
{
    const auto it = m_registry.capabilities().constFind(backendID);
    if (it == m_registry.capabilities().constEnd())
        return defaultSessionConfigurationCapabilities();
    return it->sessionConfiguration;
}

// Builds what the backend receives from the stored thread and the runner's arguments. The
// configuration is layered: accepted request parameters first, then pending request parameters,
// then pending session changes. If model A was accepted earlier and B is pending as a request
// parameter, B is sent, while an accepted reasoning effort with nothing pending goes along
// unchanged.
BackendInput DelegationCenter::inputFor(const DelegationThread &thread, const RunnerArguments &arguments,
                                        const BackendSessionConfigurationCapabilities &capabilities) const
{
    BackendSessionConfigurationChange accepted = thread.acceptedConfiguration;
    // An accepted inherit is dropped from this local copy, so it is not repeated with every later
    // request. A pending inherit is not filtered, so the change back to inheriting is itself still
    // sent.
    if (accepted.model && accepted.model->kind() == BackendOverrideChange::Kind::inherit)
        accepted.model.reset();
    if (accepted.reasoningEffort && accepted.reasoningEffort->kind() == BackendOverrideChange::Kind::inherit)
        accepted.reasoningEffort.reset();
    BackendSessionConfigurationChange configuration
        = accepted.applicable(capabilities, BackendConfigurationApplication::requestParameter);
    overlayChange(configuration, thread.pendingConfiguration.applicable(
                                     capabilities, BackendConfigurationApplication::requestParameter));
    overlayChange(configuration, thread.pendingConfiguration.applicable(
                                     capabilities, BackendConfigurationApplication::sessionMutation));

    BackendInput input;
    input.text = arguments.request.text;
    input.instructions = arguments.instructions;
    input.turnID = arguments.turnID;
    input.configuration = configuration;
    // Earlier messages go along only with a previous response id; without one the list stays
    // empty, however many turns the thread has.
    input.previousResponseID = thread.lastResponseID;
    if (thread.lastResponseID)
        input.priorMessages = priorMessagesOf(thread);
    return input;
}

// Walks back from the turn before the last, taking each answer and then its request, and reverses
// the list at the end so the result reads oldest first. With turns 1 to 4 and turn 4 being sent,
// it collects answer 3, request 3, answer 2 and so on, and returns request 1, answer 1 up to
// answer 3 if all fit.
QList<BackendInput::PriorMessage> DelegationCenter::priorMessagesOf(const DelegationThread &thread)
{
    // Newest first, within both bounds; the turn being sent is the last one.
    QList<BackendInput::PriorMessage> newestFirst;
    qsizetype characters = 0;
    const auto keep = [&](bool fromUser, const QString &text) {
        // A text that does not fit is refused whole, never cut. If priorTextLimit were 100 and 80
        // characters were already kept, a text of 20 would still fit and one of 21 would not.
        if (text.isEmpty() || newestFirst.size() >= priorMessageLimit || characters + text.size() > priorTextLimit)
            return false;
        characters += text.size();
        newestFirst.append(BackendInput::PriorMessage{fromUser, text});
        return true;
    };
    // The index is signed, so a thread with only the turn being sent starts at -1 and the loop
    // does not run.
    for (qsizetype index = thread.turns.size() - 2; index >= 0; --index) {
        const DelegationTurn &turn = thread.turns.at(index);
        // Failed, cancelled and unfinished turns are stepped over without ending the walk, so
        // older completed turns can still be included.
        if (turn.status.kind() != DelegationTurnStatus::Kind::completed)
            continue;
        // A request without its answer would read as a question left open.
        const QString answer = turn.answerText().value_or(QString());
        if (answer.isEmpty())
            continue;
        // The first refusal ends the walk instead of trying older, shorter texts, so the completed
        // exchanges kept have no gap between them. If the answer fits and its request does not,
        // the answer is left at the end of the list and removed below.
        if (!keep(false, answer) || !keep(true, turn.request))
            break;
    }
    // A reply kept without the request it answers is dropped.
    if (!newestFirst.isEmpty() && !newestFirst.constLast().fromUser)
        newestFirst.removeLast();
    return QList<BackendInput::PriorMessage>(newestFirst.crbegin(), newestFirst.crend());
}

void DelegationCenter::endTrace(const DelegationThreadTurn &key, BackendTurnTrace::Outcome outcome)
{
    // Taking the trace also removes it, so a second call for the same turn finds nothing and does
    // nothing. Exit paths can therefore call this without knowing whether the trace was already
    // closed.
    if (const std::shared_ptr<BackendTurnTrace> trace = m_traces.take(key))
        trace->finish(outcome);
}

// The arguments are held by value and the center through a guarded pointer, because the coroutine
// can outlive its caller's locals and the center itself.
QCoro::Task<> DelegationCenter::runTurn(QPointer<DelegationCenter> self, RunnerArguments arguments,
                                        CancellationToken token)
{
    // A runner started by a request begins only after the request's own work,
    // so a second request in the same job finds the first one running and queues.
    co_await nextEventLoopTurn();
    const QString threadID = arguments.threadID;
    const QString turnID = arguments.turnID;
    // The turn may have been stopped during that event loop turn. No trace exists yet, so there is
    // nothing to close.
    if (!self || !self->isCurrentTurn(threadID, turnID))
        co_return;
    // The shared pointer keeps the backend alive across all the waits below, whatever happens to
    // the registry meanwhile.
    const std::shared_ptr<AgentBackend> backend = self->m_registry.backend(arguments.backendID);
    if (!backend) {
        self->finishTurn(threadID, turnID, DelegationTurnStatus::failed(kNotConfigured), std::nullopt);
        co_return;
    }

    const DelegationThreadTurn key{threadID, turnID};
    // A turn for a computer that is away says it waits for it.
    self->refreshComputerWaits();
    {
        const auto thread = self->thread(threadID);
        self->m_traces.insert(key, self->m_tracing->startTrace(backend->descriptor().kind.displayName(),
                                                               thread ? thread->chatID : threadID));
    }
    // Copied once, so creating the session and building the input work from the same capabilities
    // even if the registry changes during a wait.
    const BackendSessionConfigurationCapabilities capabilities = self->sessionCapabilities(arguments.backendID);
    // Used when the turn is no longer current: its status is no longer this runner's to set, so
    // only the trace is closed. It captures locals by reference and must not leave this coroutine.
    const auto stopQuietly = [&] {
        if (self)
            self->endTrace(key, BackendTurnTrace::Outcome::cancelled);
    };

    std::optional<QString> sessionID = arguments.sessionID;
    // Once the try block is left without an early return, exactly one of these two is set, and
    // that decides between runResult and the error outcome.
    std::optional<BackendResult> result;
    std::exception_ptr error;
    try {
        if (sessionID) {
            // An existing session is synced before anything new is sent, and the boundary is
            // recorded only when the sync has ended and the turn is still current.
            QCoro::Task<bool> syncing = self->syncHistory(threadID);
            co_await std::move(syncing);
            if (!self || !self->isCurrentTurn(threadID, turnID)) {
                stopQuietly();
                co_return;
            }
            self->recordServerBoundary(threadID, turnID);
        } else {
            // Only the part of the request's configuration that is applied by changing the session
            // goes into its creation. Request parameters follow with the message, through
            // inputFor.
            const BackendSessionConfigurationChange change = arguments.request.configuration.applicable(
                capabilities, BackendConfigurationApplication::sessionMutation);
            // A cancelled runner never reaches the bot.
            token.throwIfCancelled();
            // The key depends on the thread id alone, so thread "t1" passes "session-t1" on every
            // attempt to create its session.
            QCoro::Task<BackendSession> creating = backend->createSessionWithOptions(
                sessionTitle(arguments.request.text), std::nullopt, change, QStringLiteral("session-") + threadID,
                token);
            const BackendSession session = co_await std::move(creating);
            if (!self || !self->isCurrentTurn(threadID, turnID)) {
                stopQuietly();
                co_return;
            }
            // Stored before the send, because mediaLocator needs the thread's session id to build
            // a locator for files that arrive while the turn streams.
            self->updateThread(threadID, turnID, [&session](DelegationThread &thread) { thread.sessionID = session.id; });
            self->applyReportedConfiguration(threadID, std::nullopt, session.configuration, capabilities);
            sessionID = session.id;
        }
        if (!self->isCurrentTurn(threadID, turnID)) {
            stopQuietly();
            co_return;
        }
        // A session of an archived chat stays hidden at the bot; the turn does not wait for it.
        if (const auto thread = self->thread(threadID); thread && self->m_archivedChatIDs.contains(thread->chatID))
            self->runSessionOperation(arguments.backendID, *sessionID, SessionOperation::setHidden(true));

        QCoro::Task<QList<BackendAttachment>> inlining = inlineAttachments(arguments.request.attachments);
        QList<BackendAttachment> attachments = co_await std::move(inlining);
        if (!self || !self->isCurrentTurn(threadID, turnID)) {
            stopQuietly();
            co_return;
        }
        // The ids come from the files that were really read. If one of three is missing, two are
        // announced here, and the third is announced by finishTurn with the turn's whole list.
        if (!attachments.isEmpty()) {
            // Handed over: no progress to show any more, and delivered from now on.
            QSet<QString> ids;
            bool hadProgress = false;
            for (const BackendAttachment &attachment : std::as_const(attachments)) {
                ids.insert(attachment.id);
                // The removal stands on the left of the `||` so that it runs for every file. The
                // other way round, the first hit would short-circuit the rest and leave their
                // progress entries behind.
                hadProgress = self->m_attachmentProgress.remove(attachment.id) > 0 || hadProgress;
            }
            if (hadProgress)
                Q_EMIT self->attachmentProgressChanged();
            self->m_deliveredAttachmentIDs.unite(ids);
            Q_EMIT self->deliveries(ids);
        }

        // Read again here, after the waits, so that the input uses the configuration and response
        // id as they are now and not as they were when the runner began.
        const auto thread = self->thread(threadID);
        if (!thread || !self->isCurrentTurn(threadID, turnID)) {
            stopQuietly();
            co_return;
        }
        BackendInput input = self->inputFor(*thread, arguments, capabilities);
        input.attachments = std::move(attachments);
        // The sink can be called after this coroutine has ended, so it captures the guarded
        // pointer and copies of the ids, and no reference to a local.
        BackendUpdateSink onUpdate = [self, threadID, turnID](BackendUpdate update) {
            return sink(self, std::move(update), threadID, turnID);
        };
        // With an existing session this is the first direct check of the token. The exception
        // lands in the catch below and, if the turn is still current, ends it as cancelled.
        token.throwIfCancelled();
        QCoro::Task<BackendResult> sending = backend->send(*sessionID, input, std::move(onUpdate), token);
        result = co_await std::move(sending);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return;

    // Handled outside the try block, so an exception thrown while the result is processed is not
    // taken for a failed send.
    if (result) {
        QCoro::Task<> outcome = runResult(self, arguments, *result, token);
        co_await std::move(outcome);
        co_return;
    }

    // The error outcome.
    if (!self->isCurrentTurn(threadID, turnID)) {
        stopQuietly();
        co_return;
    }
    // Text still in the delta buffer has to be in the turn before its items are searched for
    // partial output.
    self->flushTurnDeltas(threadID, turnID);
    std::optional<QString> partial;
    if (const auto thread = self->thread(threadID))
        partial = lastAnswerOrActivityText(thread->turns.last().items);
    // A cancelled token outweighs the kind of error, since cancelling can surface as some other
    // failure. Such a turn ends as cancelled, not failed.
    if (isCancellationError(error) || token.isCancelled()) {
        self->finishTurn(threadID, turnID, DelegationTurnStatus::cancelled(), std::nullopt);
        self->endTrace(key, BackendTurnTrace::Outcome::cancelled);
        co_return;
    }
    // Partial output only adds a note: an error described as "Timed out" becomes "Timed out
    // (partial output was captured)". The text itself stays in the turn's items.
    const QString description = describeError(error) + (partial ? kPartialOutput : QString());
    self->finishTurn(threadID, turnID, DelegationTurnStatus::failed(description), std::nullopt);
    self->endTrace(key, BackendTurnTrace::Outcome::failed);
    if (ComputerUnreachableError::isOne(error))
        self->awaitComputerReturn(threadID, arguments.backendID);
}

// Turns a returned result into a completed or failed turn. `self` must be valid on entry, as
// runTurn has just made sure; it is checked again only after the wait for a late reply.
QCoro::Task<> DelegationCenter::runResult(QPointer<DelegationCenter> self, RunnerArguments arguments,
                                          BackendResult result, CancellationToken token)
{
    const QString threadID = arguments.threadID;
    const QString turnID = arguments.turnID;
    const DelegationThreadTurn key{threadID, turnID};
    if (!self->isCurrentTurn(threadID, turnID)) {
        self->endTrace(key, BackendTurnTrace::Outcome::cancelled);
        co_return;
    }
    self->flushTurnDeltas(threadID, turnID);
    // An empty text is not recorded, so it cannot overwrite an answer that already came in through
    // the sink.
    if (!result.text.isEmpty())
        self->recordAnswer(threadID, turnID, result.text);
    // inputFor sends this id with the next turn. A result without one leaves the earlier id in
    // place.
    if (result.responseID) {
        self->updateThread(threadID, turnID,
                           [&result](DelegationThread &thread) { thread.lastResponseID = result.responseID; });
    }

    const auto hasSomethingToShow = [](const std::optional<DelegationThread> &thread) {
        return thread
            && (lastAnswerOrActivityText(thread->turns.last().items) || !thread->turns.last().media.isEmpty());
    };
    std::optional<DelegationThread> thread = self->thread(threadID);
    // The send may return before the reply has shown up. The wait is for that case only: a
    // reported failure or anything already visible goes straight on.
    if (!result.reportedFailure && !hasSomethingToShow(thread)) {
        QCoro::Task<> waiting = self->awaitReply(threadID, turnID, token);
        co_await std::move(waiting);
        if (!self)
            co_return;
        if (!self->isCurrentTurn(threadID, turnID)) {
            self->endTrace(key, BackendTurnTrace::Outcome::cancelled);
            co_return;
        }
        // The copy taken before the wait cannot contain what arrived during it.
        thread = self->thread(threadID);
    }

    QString replyText;
    QList<FileReference> media;
    if (thread) {
        const DelegationTurn &last = thread->turns.last();
        // A proper answer comes first and activity text is the fallback, so a bot that only
        // streamed its output still gets a reply.
        replyText = lastAnswerText(last.items).value_or(lastAnswerOrActivityText(last.items).value_or(QString()));
        media = last.media;
    }
    // Content decides before a reported failure does: a result that reports a failure but left
    // text or files completes the turn. The failure text, or the no-output message, is used only
    // when there is nothing to show.
    if (!replyText.isEmpty() || !media.isEmpty()) {
        // The answer has to be in place before finishTurn, which saves the chat and publishes the
        // completion from the stored thread.
        self->setFinalAnswer(threadID, turnID, replyText, media);
        self->finishTurn(threadID, turnID, DelegationTurnStatus::completed(), result.finishedAt);
        self->endTrace(key, BackendTurnTrace::Outcome::ok);
        co_return;
    }
    self->finishTurn(threadID, turnID, DelegationTurnStatus::failed(result.reportedFailure.value_or(kNoOutput)),
                     result.finishedAt);
    self->endTrace(key, BackendTurnTrace::Outcome::failed);
}

// Ends a turn at most once: only the thread's last turn, and only while it is running, gets past
// the check below. A late failure after a cancellation therefore changes nothing.
void DelegationCenter::finishTurn(const QString &threadID, const QString &turnID, const DelegationTurnStatus &status,
                                  const std::optional<QDateTime> &finishedAt)
{
    // Buffered text is folded in before the turn is settled, so the end of a stream is part of
    // what gets saved.
    flushDeltas();
    const qsizetype index = indexOfThread(threadID);
    if (index < 0)
        return;
    {
        const DelegationTurn &last = m_threads.at(index).turns.last();
        if (last.id != turnID || last.status.kind() != DelegationTurnStatus::Kind::running)
            return;
    }
    m_threads[index].turns.last().settleOpenTools(status);
    m_threads[index].turns.last().keepTextsApart();
    publish();
    expireOpenInteractions(index);
    m_threads[index].setLastTurnStatus(status);
    // The backend's own finish time is preferred; paths without one, such as errors and
    // cancellations, use the current time.
    m_threads[index].setLastTurnFinishedAt(finishedAt ? *finishedAt : now());
    publish();

    // Covers all the turn's attachments however it ended, including those that were never read or
    // sent. The set union makes ids already marked as delivered harmless.
    QSet<QString> attachmentIDs;
    for (const FileReference &attachment : m_threads.at(index).turns.last().attachments)
        attachmentIDs.insert(attachment.id);
    if (!attachmentIDs.isEmpty()) {
        m_deliveredAttachmentIDs.unite(attachmentIDs);
        Q_EMIT deliveries(attachmentIDs);
    }
    clearRunning(threadID, turnID);
    // Copied, and its completion published, before the next pending request starts, because after
    // that the thread's last turn may be a different one.
    const DelegationThread finishedThread = m_threads.at(index);
    saveNow(finishedThread.chatID);
    publishCompletion(finishedThread);
    startNextPending(threadID);
    // A cancelled turn gets no follow-up syncs; completed and failed ones do.
    if (status.kind() == DelegationTurnStatus::Kind::cancelled)
        return;
    const QPointer<DelegationCenter> self(this);
    startTask([self, threadID, turnID](CancellationToken) -> QCoro::Task<> {
        if (!self)
            co_return;
        QCoro::Task<> syncs = self->followUpSyncs(threadID, turnID);
        co_await std::move(syncs);
    });
}

// Cancels the questions still open in the thread's last turn, forgets their local state and
// returns their ids. The index must be valid, and the thread must have at least one turn.
QList<QString> DelegationCenter::expireOpenInteractions(qsizetype index)
{
    const DelegationThread &thread = m_threads.at(index);
    const DelegationTurn &last = thread.turns.constLast();
    QList<QString> ids;
    for (const BackendInteraction &interaction : pendingInteractions(last.items))
        ids.append(interaction.id);
    // The ids are copied because `thread` and `last` refer into m_threads, and the write below can
    // detach its shared data and leave those references behind.
    const QString threadID = thread.id;
    const QString turnID = last.id;
    // Written only when something is open, so that a turn without questions
    // leaves its thread's turns shared with the published copies.
    if (!ids.isEmpty())
        m_threads[index].turns.last().settlePendingInteractions(BackendInteractionStatus::cancelled, now());
    publish();
    bumpPendingGeneration(threadID);
    for (const QString &id : std::as_const(ids)) {
        const InteractionStateKey key{threadID, turnID, id};
        m_questionStates.remove(key);
        m_locallyAnswered.remove(key);
    }
    return ids;
}

} // namespace nemba
