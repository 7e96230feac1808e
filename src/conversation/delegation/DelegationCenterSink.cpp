// The update sink: streamed updates folded into their turn, the delta buffer,
// answers and the session configuration the bot reports or accepts.

#include "DelegationCenter.h"

#include "FileRepository.h"

#include "DelegationReconciliation.h"

#include "foundation/async/AsyncToolkit.h"
#include "foundation/system/Log.h"
#include "foundation/system/NembaError.h"
#include "foundation/text/Text.h"

namespace nemba {

// Folds what a bot streams during a turn into the stored thread. Updates enter through sink, which
// holds the center weakly, and handleUpdate drops those whose turn is no longer current. Text
// deltas collect in m_deltaBuffer and are written together by a timed flush; answers, tools, media
// and interactions first flush their turn's buffer so that items keep the order of arrival.
// Configuration reports and acceptances update the thread's settings and clear the pending changes
// they confirm.
NEMBA_LOGGING_CATEGORY(lcDelegation, "delegation")

QCoro::Task<> DelegationCenter::sink(QPointer<DelegationCenter> self, BackendUpdate update, QString threadID,
                                     QString turnID)
{
    if (!self)
        co_return;
    QCoro::Task<> handling = self->handleUpdate(std::move(update), std::move(threadID), std::move(turnID));
    co_await std::move(handling);
}

QCoro::Task<> DelegationCenter::handleUpdate(BackendUpdate update, QString threadID, QString turnID)
{
    // Updates can still arrive after a turn has been finished or replaced; they must not alter the
    // thread any more.
    if (!isCurrentTurn(threadID, turnID))
        co_return;
    const DelegationThreadTurn key{threadID, turnID};
    switch (update.kind()) {
    // Deltas "a", "b" and "c" arriving before one flush become a single appendActivity("abc").
    case BackendUpdate::Kind::delta:
        // Only buffered: the published list is rebuilt at most once per flush.
        m_deltaBuffer[key].append(*update.asDelta());
        scheduleDeltaFlush();
        co_return;
    case BackendUpdate::Kind::answer:
        flushTurnDeltas(threadID, turnID);
        recordAnswer(threadID, turnID, *update.asAnswer());
        co_return;
    case BackendUpdate::Kind::tool: {
        const BackendToolEvent &event = *update.asTool();
        // The trace is looked up each time, because it may already have been taken out by
        // endTrace.
        if (const auto trace = m_traces.constFind(key); trace != m_traces.constEnd())
            (*trace)->recordTool(event);
        flushTurnDeltas(threadID, turnID);
        updateThread(threadID, turnID, [&event](DelegationThread &thread) {
            DelegationTurn &last = thread.turns.last();
            // Thinking arrives as a tool event but is kept as reasoning, not as a tool entry. The
            // preview is used unless it is blank, then the details.
            if (event.name == BackendToolEvent::thinkingName)
                last.appendReasoning(isBlank(event.preview) ? event.details : event.preview);
            else
                last.upsertTool(event);
        });
        co_return;
    }
    case BackendUpdate::Kind::media: {
        flushTurnDeltas(threadID, turnID);
        const BackendFile file = *update.asMedia();
        // Worked out before the wait, from the session the thread has as the file arrives.
        const std::optional<DeferredFileLocator> locator = mediaLocator(threadID, file);
        const QPointer<DelegationCenter> self(this);
        std::optional<FileReference> reference;
        try {
            QCoro::Task<FileReference> making = m_referenceFile(file, locator);
            reference = co_await std::move(making);
        } catch (...) {
            logWarning(QStringLiteral("A streamed file could not be recorded: %1")
                           .arg(describeError(std::current_exception())),
                       lcDelegation());
            // Still the turn's file, by its name, shown as one that cannot be opened.
            reference = FileRepository::buildReference(file, std::nullopt, std::nullopt);
            reference->source = FileSource::unavailable();
        }
        // The turn may have moved on while the file was written.
        if (!self)
            co_return;
        updateThread(threadID, turnID, [&reference](DelegationThread &thread) {
            thread.turns.last().upsertMedia(*reference, &FileRepository::isOnDisk);
        });
        co_return;
    }
    case BackendUpdate::Kind::interaction: {
        flushTurnDeltas(threadID, turnID);
        const BackendInteraction &arriving = *update.asInteraction();
        std::optional<BackendInteraction> previous;
        // The stored version has to be read before the upsert below replaces it; it is needed to
        // see whether the interaction changed its kind.
        if (const auto current = turn(threadID, turnID)) {
            for (const BackendInteraction &interaction : turnInteractions(current->items)) {
                if (interaction.id == arriving.id) {
                    previous = interaction;
                    break;
                }
            }
        }
        const InteractionStateKey stateKey{threadID, turnID, arriving.id};
        const BackendInteraction stored = markAnsweredElsewhere(arriving, stateKey);
        updateThread(threadID, turnID,
                     [&stored](DelegationThread &thread) { thread.turns.last().upsertInteraction(stored); });
        bumpPendingGeneration(threadID);
        // The state kept for a question is dropped once it is no longer pending or has become
        // another kind of question. A repeat of the same pending kind keeps it, so a resent update
        // does not reset it.
        if (arriving.status != BackendInteractionStatus::pending || (previous && !(previous->kind == arriving.kind)))
            m_questionStates.remove(stateKey);
        co_return;
    }
    case BackendUpdate::Kind::modelCall:
        if (const auto trace = m_traces.constFind(key); trace != m_traces.constEnd())
            (*trace)->recordModelCall(*update.asModelCall());
        co_return;
    // The report concerns the session and not one turn, so no turn id is passed on. If the thread
    // is gone, the defaults stand in for its capabilities.
    case BackendUpdate::Kind::sessionConfiguration: {
        const auto current = thread(threadID);
        applyReportedConfiguration(threadID, std::nullopt, *update.asSessionConfiguration(),
                                   current ? sessionCapabilities(current->backendID)
                                           : defaultSessionConfigurationCapabilities());
        co_return;
    }
    case BackendUpdate::Kind::queued: {
        // The flag follows each report, so a later false clears the waiting state set by an
        // earlier true.
        const bool waits = *update.asQueued();
        updateThread(threadID, turnID, [waits](DelegationThread &thread) { thread.turns.last().waitsForBot = waits; });
        co_return;
    }
    case BackendUpdate::Kind::configurationAccepted: {
        const auto current = thread(threadID);
        applyAcceptedConfiguration(threadID, std::nullopt, *update.asConfigurationAccepted(),
                                   current ? sessionCapabilities(current->backendID)
                                           : defaultSessionConfigurationCapabilities());
        co_return;
    }
    }
}

BackendInteraction DelegationCenter::markAnsweredElsewhere(BackendInteraction interaction,
                                                           const InteractionStateKey &key) const
{
    // An interaction counts as answered elsewhere only if it is settled, carries a resolution and
    // was not answered here. One that was settled without a resolution is left unmarked.
    if (interaction.status != BackendInteractionStatus::pending && interaction.resolution
        && !m_locallyAnswered.contains(key))
        interaction.answeredElsewhere = true;
    return interaction;
}

std::optional<DeferredFileLocator> DelegationCenter::mediaLocator(const QString &threadID, const BackendFile &file) const
{
    // A locator needs the file's handle, the backend and a session id. If the handle, the thread
    // or its session is missing, there is none, and the file is recorded without it.
    const auto handle = file.content.handle();
    if (!handle)
        return std::nullopt;
    const qsizetype index = indexOfThread(threadID);
    if (index < 0 || !m_threads.at(index).sessionID)
        return std::nullopt;
    const DelegationThread &thread = m_threads.at(index);
    return DeferredFileLocator{thread.backendID, *thread.sessionID, *handle};
}

void DelegationCenter::bumpPendingGeneration(const QString &threadID)
{
    ++m_pendingGeneration[threadID];
}

// --- Delta buffer -----------------------------------------------------------------------

void DelegationCenter::flushTurnDeltas(const QString &threadID, const QString &turnID)
{
    const auto it = m_deltaBuffer.find(DelegationThreadTurn{threadID, turnID});
    if (it == m_deltaBuffer.end())
        return;
    // The text is moved out and its entry erased before the thread is updated, so a flush
    // triggered by that update cannot add the same text twice.
    const QString text = std::move(*it);
    m_deltaBuffer.erase(it);
    updateThread(threadID, turnID, [&text](DelegationThread &thread) { thread.turns.last().appendActivity(text); });
}

void DelegationCenter::scheduleDeltaFlush()
{
    // The first delta starts the timer and later ones do not push it back, so a steady stream
    // still shows up regularly. If the delay were 50 ms, deltas at 0, 20 and 40 ms would all
    // appear at about 50 ms.
    if (m_flushTask)
        return;
    const QPointer<DelegationCenter> self(this);
    Clock *clock = &m_clock;
    m_flushTask = startTask([self, clock](CancellationToken token) -> QCoro::Task<> {
        co_await sleepFor(*clock, deltaFlushDelay, token);
        if (!token.isCancelled() && self)
            self->flushDeltas();
    });
}

void DelegationCenter::flushDeltas()
{
    // Clearing the handle lets the next delta start a new timer. An early flush cancels the
    // waiting one; when the timer itself calls this, its sleep is already over and the cancel
    // stops nothing.
    if (m_flushTask) {
        m_flushTask->cancel();
        m_flushTask.reset();
    }
    if (m_deltaBuffer.isEmpty())
        return;
    // The keys are copied first because each flush erases its entry from the buffer.
    const QList<DelegationThreadTurn> keys = m_deltaBuffer.keys();
    for (const DelegationThreadTurn &key : keys)
        flushTurnDeltas(key.threadID, key.turnID);
}

// --- Answers and configuration ------------------------------------------------------------

void DelegationCenter::recordAnswer(const QString &threadID, const QString &turnID, const QString &text)
{
    updateThread(threadID, turnID, [&text](DelegationThread &thread) { thread.turns.last().setAnswerText(text); });
}

void DelegationCenter::setFinalAnswer(const QString &threadID, const QString &turnID, const QString &text,
                                      const QList<FileReference> &media)
{
    // A reply made of files alone gets a text derived from them, so the recorded answer does not
    // depend on the bot having written one.
    const QString answer = text.isEmpty() ? DelegationReconciliation::filesOnlyReply(media) : text;
    recordAnswer(threadID, turnID, answer);
}

void DelegationCenter::applyReportedConfiguration(const QString &threadID, const std::optional<QString> &lastTurnID,
                                                  const BackendSessionConfiguration &configuration,
                                                  const BackendSessionConfigurationCapabilities &capabilities)
{
    // The report is merged in any case, but a pending change is cleared only if the field is
    // changed on the session and the reported value matches. A pending model B stays pending while
    // the bot still reports A. Fields sent as request parameters are left to
    // applyAcceptedConfiguration.
    updateThread(threadID, lastTurnID, [&](DelegationThread &thread) {
        thread.reportedConfiguration.merge(configuration);
        // The bot applied a change made on the session: it is no longer pending.
        const auto applied = [](const std::optional<BackendConfigurationFieldCapabilities> &capability,
                                std::optional<BackendOverrideChange> &pending, const BackendConfiguredValue &reported) {
            if (capability && capability->application == BackendConfigurationApplication::sessionMutation && pending
                && pending->matches(reported))
                pending.reset();
        };
        applied(capabilities.model, thread.pendingConfiguration.model, configuration.model);
        applied(capabilities.reasoningEffort, thread.pendingConfiguration.reasoningEffort,
                configuration.reasoningEffort);
    });
}

void DelegationCenter::applyAcceptedConfiguration(const QString &threadID, const std::optional<QString> &lastTurnID,
                                                  const BackendSessionConfigurationChange &change,
                                                  const BackendSessionConfigurationCapabilities &capabilities)
{
    updateThread(threadID, lastTurnID, [&](DelegationThread &thread) {
        // A change sent with the request is confirmed by the bot accepting it.
        const auto accept = [](const std::optional<BackendConfigurationFieldCapabilities> &capability,
                               const std::optional<BackendOverrideChange> &incoming,
                               std::optional<BackendOverrideChange> &accepted,
                               std::optional<BackendOverrideChange> &pending) {
            // Fields changed on the session are confirmed by a report instead, and a field missing
            // from the acceptance leaves both its accepted and its pending value alone.
            if (!capability || capability->application != BackendConfigurationApplication::requestParameter
                || !incoming)
                return;
            accepted = incoming;
            // Cleared only if it is still the same change. If B was sent and C was chosen before
            // the bot accepted B, then B becomes the accepted value and C stays pending for the
            // next request.
            if (pending && *pending == *incoming)
                pending.reset();
        };
        accept(capabilities.model, change.model, thread.acceptedConfiguration.model, thread.pendingConfiguration.model);
        accept(capabilities.reasoningEffort, change.reasoningEffort, thread.acceptedConfiguration.reasoningEffort,
               thread.pendingConfiguration.reasoningEffort);
    });
}

} // namespace nemba
