/*
 * Lists and answers a session's open interactions and turns its history into response items.
 * Interactions come from two places, the agent's back end in m_backends and the running responses
 * in m_runs, whose back ends are looked up in m_runBackends and may be different ones. Answering
 * tries the running responses first, while listing merges both and drops what a run still
 * announces but its back end no longer holds. History is read from the back end and converted turn
 * by turn, with files going through the file store.
 */
#include "NembaResponsesService.h"

#include "OutputItems.h"

#include "BackendError.h"
#include "BackendLiveness.h"
#include "ResponsesTransportError.h"
#include "foundation/async/Cancellation.h"

#include <QSet>

#include <algorithm>

namespace nemba {

namespace {

// Used alike for an agent without a back end, a back end that could not be asked and an unknown
// ID, so the caller sees one error for all three.
ResponsesTransportError interactionNotFound()
{
    return {QStringLiteral("nemba:interaction_not_found"),
            QStringLiteral("This interaction does not belong to the current session.")};
}

// The ids a back end still holds open; none when it could not be asked.
using OwnerReading = std::optional<QSet<QString>>;

QSet<QString> idsOf(const QList<BackendInteraction> &interactions)
{
    QSet<QString> ids;
    for (const BackendInteraction &interaction : interactions)
        ids.insert(interaction.id);
    return ids;
}

// An empty set and no value mean opposite things to pendingInteractions. A back end that has ended
// gives an empty set, so everything its run still announces is dropped; one that fails to answer
// gives no value, so everything is kept.
QCoro::Task<OwnerReading> liveInteractionIDs(std::shared_ptr<AgentBackend> backend, QString sessionID)
{
    // A back end that does not implement BackendLiveness makes the cast null, and then hasEnded is
    // not called.
    if (auto *liveness = dynamic_cast<BackendLiveness *>(backend.get()); liveness && co_await liveness->hasEnded())
        co_return QSet<QString>();
    try {
        QCoro::Task<QList<BackendInteraction>> asking = backend->pendingInteractions(sessionID);
        co_return idsOf(co_await std::move(asking));
    } catch (...) {
        co_return std::nullopt;
    }
}

// `kept` with the dates and turn it lacks taken from `other`.
BackendInteraction mergeInteraction(BackendInteraction kept, const BackendInteraction &other)
{
    // What `kept` already has is not overwritten, even where `other` differs.
    if (!kept.sourceTurnID)
        kept.sourceTurnID = other.sourceTurnID;
    if (!kept.createdAt)
        kept.createdAt = other.createdAt;
    if (!kept.updatedAt)
        kept.updatedAt = other.updatedAt;
    if (!kept.expiresAt)
        kept.expiresAt = other.expiresAt;
    return kept;
}

} // namespace

// Returns a copy, so callers can co_await while walking it even if m_runs changes meanwhile; the
// shared pointers in it keep the runs alive.
NembaResponsesService::RunSnapshot NembaResponsesService::matchingRuns(const QString &agentID,
                                                                       const QString &sessionID) const
{
    RunSnapshot matching;
    for (auto it = m_runs.constBegin(); it != m_runs.constEnd(); ++it) {
        if (it.key().agentID == agentID && m_responseSessions.value(it.key()) == sessionID)
            matching.append({it.key(), it.value()});
    }
    return matching;
}

// The answer goes to the back end of the running response that announces the interaction. Only if
// no such run can be used does the agent's own back end get it, and then only after it has
// confirmed that the interaction is pending.
QCoro::Task<BackendInteraction> NembaResponsesService::resolveInteraction(QString agentID, QString sessionID,
                                                                          QString interactionID,
                                                                          BackendInteractionResolution resolution)
{
    const auto announces = [&interactionID](const std::shared_ptr<ActiveResponse> &run) {
        const QList<BackendInteraction> pending = run->pendingInteractions();
        return std::any_of(pending.cbegin(), pending.cend(),
                           [&](const BackendInteraction &interaction) { return interaction.id == interactionID; });
    };
    for (const auto &[key, run] : matchingRuns(agentID, sessionID)) {
        if (!announces(run))
            continue;
        const std::shared_ptr<AgentBackend> runBackend = m_runBackends.value(key);
        // The run announces the interaction but has no back end on record, so the search stops and
        // the agent's back end below is tried.
        if (!runBackend)
            break;
        QCoro::Task<BackendInteraction> answering = runBackend->respond(sessionID, interactionID, resolution);
        // After this wait the code touches only the run, held by the snapshot, and none of the
        // service's members.
        const BackendInteraction answered = co_await std::move(answering);
        // Its subscribers see the request settled.
        run->recordInteraction(answered);
        co_return answered;
    }
    const std::shared_ptr<AgentBackend> backend = m_backends.value(agentID);
    if (!backend)
        throw interactionNotFound();
    // Asking first turns an ID this session does not hold into interactionNotFound before respond
    // is called. A failure while asking is reported the same way.
    QList<BackendInteraction> pending;
    try {
        QCoro::Task<QList<BackendInteraction>> asking = backend->pendingInteractions(sessionID);
        pending = co_await std::move(asking);
    } catch (...) {
        throw interactionNotFound();
    }
    if (!idsOf(pending).contains(interactionID))
        throw interactionNotFound();
    QCoro::Task<BackendInteraction> answering = backend->respond(sessionID, interactionID, resolution);
    co_return co_await std::move(answering);
}

// Starts with what the agent's back end lists, then adds what the running responses announce. If
// the back end lists A and a run on that same back end announces A and B, A is merged and B is
// left out as already settled.
QCoro::Task<QList<BackendInteraction>> NembaResponsesService::pendingInteractions(QString agentID, QString sessionID)
{
    QList<BackendInteraction> result;
    const std::shared_ptr<AgentBackend> agentBackend = m_backends.value(agentID);
    // Separates a back end that listed nothing from one that gave no list. In the first case the
    // empty list is an answer and hides what runs on that back end announce; in the second they
    // are asked about separately.
    bool agentListed = false;
    if (agentBackend) {
        try {
            QCoro::Task<QList<BackendInteraction>> asking = agentBackend->pendingInteractions(sessionID);
            result = co_await std::move(asking);
            agentListed = true;
        } catch (const BackendError &error) {
            // A back end that cannot list interactions counts as giving no list; any other
            // BackendError ends the call.
            if (error.kind() != BackendError::Kind::unsupported)
                throw;
        }
    }
    // Taken before the loop adds to result, so it holds only what the back end itself reported.
    const QSet<QString> agentIDs = idsOf(result);

    const RunSnapshot runs = matchingRuns(agentID, sessionID);
    // One answer per back end, so several runs on the same one cause a single query. A failed
    // reading is remembered too.
    QHash<const AgentBackend *, OwnerReading> memo;
    for (const auto &[key, run] : runs) {
        // Stays without a value when the run has no back end on record, and its interactions are
        // then kept.
        OwnerReading reading;
        const std::shared_ptr<AgentBackend> runBackend = m_runBackends.value(key);
        if (runBackend && agentListed && runBackend == agentBackend) {
            reading = agentIDs;
        } else if (runBackend) {
            if (const auto known = memo.constFind(runBackend.get()); known != memo.constEnd()) {
                reading = *known;
            } else {
                reading = co_await liveInteractionIDs(runBackend, sessionID);
                memo.insert(runBackend.get(), reading);
            }
        }
        for (const BackendInteraction &interaction : run->pendingInteractions()) {
            // Searches the growing result, so an interaction announced by two runs is merged into
            // one entry as well.
            const auto existing = std::find_if(result.begin(), result.end(), [&](const BackendInteraction &listed) {
                return listed.id == interaction.id;
            });
            if (existing != result.end())
                *existing = mergeInteraction(*existing, interaction);
            else if (!reading || reading->contains(interaction.id))
                result.append(interaction);
        }
    }

    // Stable: equal dates keep their order, and the undated come first.
    std::stable_sort(result.begin(), result.end(), [](const BackendInteraction &a, const BackendInteraction &b) {
        // Dates 5, none and 3 come out as none, 3, 5.
        if (!b.createdAt)
            return false;
        return !a.createdAt || *a.createdAt < *b.createdAt;
    });
    co_return result;
}

QCoro::Task<QList<ResponseItem>> NembaResponsesService::sessionItems(QString agentID, QString sessionID,
                                                                     QString ownerID)
{
    const QPointer<NembaResponsesService> self(this);
    const std::shared_ptr<AgentBackend> backend = co_await backendFor(agentID);
    QCoro::Task<QList<ConversationTurn<BackendFile>>> reading = backend->history(sessionID);
    const QList<ConversationTurn<BackendFile>> turns = co_await std::move(reading);
    // The agent may answer after the service has gone (at quit).
    if (!self)
        throw CancellationError();
    QCoro::Task<QList<ResponseItem>> listing = self->historyItems(turns, sessionID, agentID, ownerID);
    co_return co_await std::move(listing);
}

// Each turn gives the user's message, its tool events, the assistant's message, the files found
// only in the reply and last the media.
QCoro::Task<QList<ResponseItem>> NembaResponsesService::historyItems(QList<ConversationTurn<BackendFile>> turns,
                                                                      QString sessionID, QString agentID, QString ownerID)
{
    const QPointer<NembaResponsesService> self(this);
    QList<ResponseItem> items;
    for (const ConversationTurn<BackendFile> &turn : turns) {
        items.append(output_items::message(turn.id, QStringLiteral("user"), turn.request));
        for (const BackendToolEvent &tool : turn.tools)
            items.append(output_items::tool(tool));

        // Starts empty for each turn, so a file used in two turns is listed in both.
        QSet<QString> seen;
        QList<NembaFile> media;
        for (const BackendFile &file : turn.media) {
            // Stands outside the try, so that this CancellationError ends the listing instead of
            // being caught below as one more file to leave out.
            if (!self)
                throw CancellationError();
            try {
                QCoro::Task<NembaFile> registering = self->m_files->registerFile(file, sessionID, agentID, ownerID);
                const NembaFile registered = co_await std::move(registering);
                if (!seen.contains(registered.id)) {
                    seen.insert(registered.id);
                    media.append(registered);
                }
            } catch (const std::exception &) {
                // A file that cannot be kept is left out; the history still shows.
            }
        }

        if (!self)
            throw CancellationError();
        // Runs after the media are registered, because it looks the reply's links up in the same
        // store and cuts out images it cannot find there.
        QCoro::Task<PublishedReply> publishing = self->publishReplyFiles(turn.text, agentID, ownerID);
        const PublishedReply reply = co_await std::move(publishing);
        // Without a response ID the text is left out, but the turn's files are still listed.
        if (turn.responseID)
            items.append(output_items::message(*turn.responseID, QStringLiteral("assistant"), reply.text));
        // A file both shown in the reply and among the media is listed once, with the media.
        for (const NembaFile &file : reply.files) {
            if (seen.contains(file.id))
                continue;
            seen.insert(file.id);
            items.append(output_items::file(file));
        }
        for (const NembaFile &file : media)
            items.append(output_items::file(file));
    }
    co_return items;
}

} // namespace nemba
