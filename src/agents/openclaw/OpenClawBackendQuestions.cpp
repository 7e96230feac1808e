/*
 * Keeps the questions an OpenClaw gateway puts to the user in step with the gateway, merging the
 * list it returns on request with the events it sends. Both sources go through the shared m_shown
 * table, which holds a settled question as settled and gives each recorded one a growing version,
 * so that a listing prunes nothing recorded after it began. listQuestions subscribes, reads the
 * list, then replays the events gathered meanwhile; pendingInteractions and syncRunQuestions build
 * on it, and the latter also settles questions that dropped out of the list. Answers go through
 * respond to resolveQuestion, which asks the gateway how a question ended when the answering call
 * fails.
 */
#include "OpenClawBackend.h"

#include "BackendError.h"
#include "foundation/async/AsyncToolkit.h"
#include "foundation/async/Cancellation.h"
#include "foundation/async/SetAside.h"
#include "foundation/system/Log.h"
#include "foundation/data/Json.h"
#include "foundation/text/Text.h"

#include <algorithm>

namespace nemba {

NEMBA_DECLARE_LOGGING_CATEGORY(lcOpenClaw)

namespace {

QDateTime now()
{
    return QDateTime::currentDateTimeUtc();
}

bool isPending(const BackendInteraction &interaction)
{
    return interaction.status == BackendInteractionStatus::pending;
}

void sortByCreation(QList<BackendInteraction> &interactions)
{
    // Equal times keep their incoming order. A missing creation time is compared as an invalid
    // QDateTime, which Qt orders before the valid ones.
    std::stable_sort(interactions.begin(), interactions.end(), [](const BackendInteraction &a, const BackendInteraction &b) {
        return a.createdAt.value_or(QDateTime()) < b.createdAt.value_or(QDateTime());
    });
}

// Keeps the question events of `events` until cancelled.
QCoro::Task<> pumpQuestionEvents(const OpenClawEvents *events, std::shared_ptr<QList<openclaw::Event>> buffer,
                                 CancellationToken token)
{
    for (;;) {
        std::optional<openclaw::Event> event = co_await events->next(token);
        // An empty result ends the pump; what it gathered stays in the buffer it shares with
        // listQuestions.
        if (!event)
            co_return;
        if (event->event == QStringLiteral("question.requested") || event->event == QStringLiteral("question.resolved"))
            buffer->append(std::move(*event));
    }
}

} // namespace

bool OpenClawBackend::advertisesQuestions() const
{
    // Listing, reading back and answering each need their own method, so a gateway that lacks one
    // of the three counts as having no question support.
    const QSet<QString> &methods = m_connection->advertisedMethods();
    return methods.contains(QStringLiteral("question.list")) && methods.contains(QStringLiteral("question.get"))
        && methods.contains(QStringLiteral("question.resolve"));
}

// Looks the record's run up in m_turnsByRun, which holds a run only while its turn is being
// followed. A question from a run started elsewhere, or whose turn has ended, therefore gets no
// turn id.
std::optional<QString> OpenClawBackend::turnIDForRun(const QJsonValue &record) const
{
    const std::optional<QString> runID = nonBlankMember(record.toObject(), QStringLiteral("runId"));
    if (!runID)
        return std::nullopt;
    const auto turn = m_turnsByRun.constFind(*runID);
    if (turn == m_turnsByRun.constEnd())
        return std::nullopt;
    return *turn;
}

// Records a question in m_shown and returns the version to show, which can differ from the one
// passed in: a settled entry wins over it, and a pending entry lends it its first creation time
// and source turn.
BackendInteraction OpenClawBackend::rememberQuestion(BackendInteraction interaction, const QString &sessionKey,
                                                     std::optional<QString> runID)
{
    const auto shown = m_shown.constFind(interaction.id);
    if (shown != m_shown.constEnd()) {
        // Once seen settled, a request stays settled whatever comes later.
        if (!isPending(shown->interaction))
            return shown->interaction;
        if (shown->interaction.createdAt)
            interaction.createdAt = shown->interaction.createdAt;
        // A later reading may come after the run has left m_turnsByRun, when turnIDForRun finds
        // nothing, so the turn found first is carried over.
        if (shown->interaction.sourceTurnID)
            interaction.sourceTurnID = shown->interaction.sourceTurnID;
    }
    m_shown.insert(interaction.id, OpenClawShownRequest{sessionKey, std::move(runID), interaction, ++m_shownVersion});
    return interaction;
}

// Turns a question event into the interaction to show, updating m_shown on the way. It returns
// nothing for other events, for unreadable payloads and for questions of another session, so
// callers can pass it whatever arrives.
std::optional<BackendInteraction> OpenClawBackend::handleQuestionEvent(const openclaw::Event &event, const QString &sessionKey)
{
    const bool requested = event.event == QStringLiteral("question.requested");
    if (!requested && event.event != QStringLiteral("question.resolved"))
        return std::nullopt;
    const QJsonValue payload = event.payload.value_or(QJsonValue());
    const std::optional<QString> id = nonBlankMember(payload.toObject(), QStringLiteral("id"));
    if (!payload.isObject() || !id)
        return std::nullopt;
    if (!requested) {
        // A resolution is applied to the question already recorded. Without an entry of this
        // session there is nothing to apply it to, and the event is dropped.
        const auto shown = m_shown.find(*id);
        if (shown == m_shown.end() || shown->sessionID != sessionKey)
            return std::nullopt;
        shown->interaction = applyingQuestionReply(payload, shown->interaction, now());
        return shown->interaction;
    }
    // The question may be the payload itself or sit under its "question" member; a member that is
    // there but is no object makes the event unreadable.
    QJsonValue record = payload;
    if (payload.toObject().contains(QStringLiteral("question"))) {
        record = payload.toObject().value(QStringLiteral("question"));
        if (!record.isObject())
            return std::nullopt;
    }
    // A record without a session key compares unequal to any key and is dropped too.
    if (nonBlankMember(record.toObject(), QStringLiteral("sessionKey")) != sessionKey)
        return std::nullopt;
    std::optional<BackendInteraction> interaction = questionInteraction(record, turnIDForRun(record), now());
    if (!interaction)
        return std::nullopt;
    return rememberQuestion(std::move(*interaction), sessionKey, nonBlankMember(record.toObject(), QStringLiteral("runId")));
}

QCoro::Task<QJsonArray> OpenClawBackend::questionRecords(CancellationToken token)
{
    QJsonValue reply;
    std::exception_ptr failure;
    try {
        reply = co_await call(QStringLiteral("question.list"), QJsonObject(), token);
    } catch (...) {
        failure = std::current_exception();
    }
    // A missing scope gets a type of its own, so that syncRunQuestions can let it through while it
    // swallows other failures.
    if (failure && isMissingScope(failure))
        throw OpenClawAuthorizationRequired();
    if (failure)
        std::rethrow_exception(failure);
    // The list comes either bare or under "questions". Anything else is an error rather than an
    // empty list, because callers take a question's absence from the list as a sign that it is
    // gone.
    if (reply.isArray())
        co_return reply.toArray();
    if (reply.toObject().value(QStringLiteral("questions")).isArray())
        co_return reply.toObject().value(QStringLiteral("questions")).toArray();
    throw BackendError::badResponse(QStringLiteral("OpenClaw did not list its questions."));
}

QCoro::Task<QList<BackendInteraction>> OpenClawBackend::readQuestionList(QString sessionKey, std::optional<QString> runID,
                                                                         CancellationToken token)
{
    const QJsonArray records = co_await questionRecords(token);
    // Records are filtered and checked in a first pass and remembered in a second, so a reply that
    // is rejected for a missing id leaves m_shown untouched.
    QList<QJsonValue> kept;
    for (const QJsonValue &record : records) {
        if (!record.isObject() || nonBlankMember(record.toObject(), QStringLiteral("sessionKey")) != sessionKey)
            continue;
        // Without a run id the questions of the whole session are kept.
        if (runID && nonBlankMember(record.toObject(), QStringLiteral("runId")) != runID)
            continue;
        if (!nonBlankMember(record.toObject(), QStringLiteral("id")))
            throw BackendError::badResponse(QStringLiteral("OpenClaw listed a question with no id."));
        kept.append(record);
    }
    QList<BackendInteraction> interactions;
    for (const QJsonValue &record : std::as_const(kept)) {
        // rememberQuestion may hand back an entry settled earlier, so the result can hold
        // questions that are no longer pending; listQuestions filters them out.
        if (std::optional<BackendInteraction> interaction = questionInteraction(record, turnIDForRun(record), now()))
            interactions.append(rememberQuestion(std::move(*interaction), sessionKey, nonBlankMember(record.toObject(), QStringLiteral("runId"))));
    }
    co_return interactions;
}

// Returns the pending questions first and those settled by events during the listing second. With
// a run id, both lists are limited to that run.
QCoro::Task<std::pair<QList<BackendInteraction>, QList<BackendInteraction>>>
OpenClawBackend::listQuestions(QString sessionKey, std::optional<QString> runID, CancellationToken token)
{
    co_await untilCancelled(m_connection->ensureConnected(), token);
    // Subscribed before asking: question events that cross the list are applied after it.
    const OpenClawEvents subscription = m_connection->events();
    auto buffer = std::make_shared<QList<openclaw::Event>>();
    TaskHandle<> pump = startTask([events = &subscription, buffer](CancellationToken pumpToken) {
        return pumpQuestionEvents(events, buffer, pumpToken);
    });
    // The failure is held back, not thrown at once, because the pump has to be stopped first and a
    // coroutine cannot await inside a catch block.
    std::exception_ptr failure;
    QList<BackendInteraction> listed;
    try {
        listed = co_await readQuestionList(sessionKey, runID, token);
    } catch (...) {
        failure = std::current_exception();
    }
    pump.cancel();
    // The pump reads through a pointer to the subscription in this coroutine's frame, so it must
    // have ended before the frame goes, on failure as well. Only after this wait is the buffer
    // complete.
    co_await untilCancelled(pump.result(), lcOpenClaw(), "Pumping the run's question events");
    if (failure)
        std::rethrow_exception(failure);

    QList<BackendInteraction> fromEvents;
    for (const openclaw::Event &event : std::as_const(*buffer)) {
        std::optional<BackendInteraction> interaction = handleQuestionEvent(event, sessionKey);
        if (!interaction)
            continue;
        if (runID) {
            // The event's interaction is matched to the run through its m_shown entry, which keeps
            // the run id recorded with the question.
            const auto shown = m_shown.constFind(interaction->id);
            if (shown == m_shown.constEnd() || shown->runID != runID)
                continue;
        }
        fromEvents.append(std::move(*interaction));
    }
    QList<BackendInteraction> pending = listed;
    QList<BackendInteraction> settled;
    // Events are newer than the list and override it by id. If A and B are listed as pending and a
    // resolution of A crossed the list, the result is B pending and A settled. A repeated request
    // replaces its earlier entry instead of doubling it.
    for (const BackendInteraction &event : std::as_const(fromEvents)) {
        pending.removeIf([&](const BackendInteraction &listedOne) { return listedOne.id == event.id; });
        if (isPending(event))
            pending.append(event);
        else
            settled.append(event);
    }
    // Drops listed questions that m_shown already knew as settled, though the gateway still listed
    // them.
    pending.removeIf([](const BackendInteraction &interaction) { return !isPending(interaction); });
    co_return std::make_pair(pending, settled);
}

QCoro::Task<QList<BackendInteraction>> OpenClawBackend::pendingInteractions(QString sessionID, CancellationToken token)
{
    // Holds the back end across the awaits below, which use its members afterwards.
    const std::shared_ptr<OpenClawBackend> self = shared_from_this();
    co_await untilCancelled(m_connection->ensureConnected(), token);
    if (!advertisesQuestions())
        throw BackendError::unsupported(
            QStringLiteral("This OpenClaw gateway does not report questions. Update OpenClaw on the computer that runs it."));
    // Taken before the listing can record anything. If the counter stands at 7, a question that
    // arrives during the listing gets 8 or more and survives the pruning even when the list does
    // not name it.
    const qint64 listedAt = m_shownVersion;
    QList<BackendInteraction> pending = (co_await listQuestions(sessionID, std::nullopt, token)).first;
    QSet<QString> pendingIDs;
    for (const BackendInteraction &interaction : std::as_const(pending))
        pendingIDs.insert(interaction.id);
    // Only what was recorded before the listing began can be pruned by it.
    m_shown.removeIf([&](const QHash<QString, OpenClawShownRequest>::iterator &it) {
        // Settled entries of the session are pruned as well, since pendingIDs names pending
        // questions only.
        return it->sessionID == sessionID && it->version <= listedAt && !pendingIDs.contains(it.key());
    });
    sortByCreation(pending);
    co_return pending;
}

// Brings the sink up to date on one run's questions: first the pending ones, then those settled
// during the listing, then those that vanished from the list. A gateway without question support
// is passed over quietly, where pendingInteractions reports it.
QCoro::Task<> OpenClawBackend::syncRunQuestions(QString sessionKey, QString runID, BackendUpdateSink sink, CancellationToken token)
{
    co_await untilCancelled(m_connection->ensureConnected(), token);
    if (!advertisesQuestions())
        co_return;
    const qint64 listedAt = m_shownVersion;
    std::pair<QList<BackendInteraction>, QList<BackendInteraction>> listed;
    std::exception_ptr failure;
    try {
        listed = co_await listQuestions(sessionKey, runID, token);
    } catch (const OpenClawAuthorizationRequired &) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Cancellation must reach the caller. Other failures end the sync here, before anything is
        // judged stale, because a failed listing says nothing about which questions are gone.
        if (isCancellation(failure))
            std::rethrow_exception(failure);
        co_return;
    }
    for (const BackendInteraction &interaction : std::as_const(listed.first))
        co_await sink(BackendUpdate::interaction(interaction));
    for (const BackendInteraction &interaction : std::as_const(listed.second))
        co_await sink(BackendUpdate::interaction(interaction));

    QSet<QString> pendingIDs;
    for (const BackendInteraction &interaction : std::as_const(listed.first))
        pendingIDs.insert(interaction.id);
    // Stale questions are copied out first: the loop that settles them removes entries and awaits,
    // and m_shown must not change while it is being iterated.
    QList<BackendInteraction> stale;
    for (const OpenClawShownRequest &shown : std::as_const(m_shown)) {
        // A question is stale if it was recorded as pending for this run before the listing and
        // the listing no longer has it pending.
        if (shown.sessionID == sessionKey && shown.runID == runID && shown.version <= listedAt && isPending(shown.interaction)
            && !pendingIDs.contains(shown.interaction.id))
            stale.append(shown.interaction);
    }
    sortByCreation(stale);
    for (const BackendInteraction &interaction : std::as_const(stale)) {
        // Removed before the await, so another sync that runs in the meantime does not find the
        // same question and settle it again.
        m_shown.remove(interaction.id);
        const BackendInteraction settled = co_await settleStaleQuestion(interaction, token);
        co_await sink(BackendUpdate::interaction(settled));
    }
}

// Reads one question back and returns it only if it is settled. Still pending and unreadable both
// give nothing, and the callers differ on that: settleStaleQuestion closes the question itself,
// resolveQuestion reports its first failure.
QCoro::Task<std::optional<BackendInteraction>> OpenClawBackend::settledByGateway(BackendInteraction interaction,
                                                                                 CancellationToken token)
{
    const QJsonObject params{{QStringLiteral("id"), interaction.id}};
    const QJsonValue reply = co_await call(QStringLiteral("question.get"), params, token);
    const QJsonValue record = reply.isObject() && reply.toObject().contains(QStringLiteral("question"))
                                ? reply.toObject().value(QStringLiteral("question"))
                                : reply;
    std::optional<BackendInteraction> read = questionInteraction(record, interaction.sourceTurnID, now());
    if (read && !isPending(*read))
        co_return read;
    co_return std::nullopt;
}

QCoro::Task<BackendInteraction> OpenClawBackend::settleStaleQuestion(BackendInteraction interaction, CancellationToken token)
{
    std::optional<BackendInteraction> settled;
    try {
        settled = co_await settledByGateway(interaction, token);
    } catch (...) {
        // Vanished and unreadable: it is over either way.
        setAside(lcOpenClaw(), "Reading how the gateway settled a stale question");
    }
    if (settled)
        co_return *settled;
    // With no word from the gateway the question is closed locally, with the local time as its
    // update time, so it does not stay open for the user.
    interaction.status = BackendInteractionStatus::resolved;
    interaction.updatedAt = now();
    co_return interaction;
}

QCoro::Task<BackendInteraction> OpenClawBackend::respond(QString sessionID, QString interactionID,
                                                         BackendInteractionResolution resolution, CancellationToken token)
{
    const std::shared_ptr<OpenClawBackend> self = shared_from_this();
    // The question is looked up in a fresh list instead of m_shown, so one can be answered that
    // this object has not recorded. Both id and session must match.
    const QJsonArray records = co_await questionRecords(token);
    const auto unreachable = [] { return BackendError::unreachable(QStringLiteral("OpenClaw no longer has this request.")); };
    const auto record = std::find_if(records.begin(), records.end(), [&](const QJsonValue &candidate) {
        return candidate.isObject() && nonBlankMember(candidate.toObject(), QStringLiteral("id")) == interactionID
            && nonBlankMember(candidate.toObject(), QStringLiteral("sessionKey")) == sessionID;
    });
    if (record == records.end())
        throw unreachable();
    const std::optional<BackendInteraction> interaction = questionInteraction(*record, turnIDForRun(*record), now());
    if (!interaction)
        throw unreachable();
    const BackendInteractionAnswer answer = interaction->validatedAnswer(resolution);
    if (!answer.asQuestion())
        throw BackendError::badResponse(QStringLiteral("This request was answered with the wrong kind."));
    co_return co_await resolveQuestion(*interaction, answer.asQuestion()->answers, token);
}

// Sends the answers and returns the question as the gateway's reply leaves it. If the call fails,
// the question may have been settled some other way, so its state is read back before the failure
// is reported.
QCoro::Task<BackendInteraction> OpenClawBackend::resolveQuestion(BackendInteraction interaction, BackendQuestionAnswers answers,
                                                                 CancellationToken token)
{
    std::exception_ptr failure;
    try {
        const QJsonObject params = questionResolveParams(interaction.id, answers);
        const QJsonValue reply = co_await call(QStringLiteral("question.resolve"), params, token);
        BackendInteraction settled = applyingQuestionReply(reply, interaction, now());
        // A question still pending after the reply stays in m_shown, where later events and
        // listings can settle it.
        if (!isPending(settled))
            m_shown.remove(interaction.id);
        co_return settled;
    } catch (...) {
        failure = std::current_exception();
    }
    // Without the scope there is no point in reading the question back; the caller has to ask for
    // authorization.
    if (isMissingScope(failure))
        throw OpenClawAuthorizationRequired();
    std::optional<BackendInteraction> settled;
    try {
        settled = co_await settledByGateway(interaction, token);
    } catch (...) {
        // The failure of the answer itself is reported, not that of the reading which tried to
        // explain it.
        std::rethrow_exception(failure);
    }
    if (!settled)
        std::rethrow_exception(failure);
    m_shown.remove(interaction.id);
    co_return *settled;
}

} // namespace nemba
