// Answering and listing the approvals and clarifications a Hermes session waits on.

#include "HermesTUIBackend.h"

#include "BackendError.h"
#include "HermesTUIApprovals.h"
#include "HermesTUIClarify.h"
#include "HermesTUIParams.h"

#include "foundation/async/Cancellation.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace nemba {

using namespace HermesTUIParams;

namespace {

// A multi-select answer goes to Hermes as one text: the chosen strings as a compact JSON array.
QString multipleChoiceText(const QStringList &answers)
{
    const QByteArray encoded = QJsonDocument(QJsonArray::fromStringList(answers)).toJson(QJsonDocument::Compact);
    return encoded.isEmpty() ? answers.join(QStringLiteral(", ")) : QString::fromUtf8(encoded);
}

} // namespace

// Sends the user's answer the way its request came in: as a reply on the connection when
// viaRequest is set, else through approval.respond or one clarify.respond per question. The entry
// is dropped once it is answered or the gateway no longer wants it; if a call itself throws, the
// entry stays for another try.
QCoro::Task<BackendInteraction> HermesTUIBackend::respond(QString sessionID, QString interactionID,
                                                          BackendInteractionResolution resolution, CancellationToken token)
{
    QString handle;
    if (const auto known = m_handles.constFind(sessionID); known != m_handles.constEnd())
        handle = *known;
    else
        handle = (co_await resumeSession(sessionID, token)).first;

    const InteractionKey key{sessionID, interactionID};
    // Looked up after the resume above, since an iterator taken before that await might no longer
    // be valid.
    const auto found = m_pending.constFind(key);
    if (found == m_pending.constEnd())
        throw BackendError::unreachable(QStringLiteral("Hermes no longer has this request."));
    // Work on a copy: every await lets hooks and turn ends in.
    PendingInteraction entry = *found;
    const BackendInteractionAnswer answer = entry.interaction.validatedAnswer(resolution);
    if (entry.viaRequest)
        co_return co_await answerRequest(std::move(entry), key, answer);

    if (const BackendInteractionAnswer::Approval *approval = answer.asApproval()) {
        const QJsonObject params = ApprovalResponseParams{handle, interactionID, approval->choice.id}.toJson();
        const QJsonObject reply = co_await request(QStringLiteral("approval.respond"), params, token);
        // Removed before the reply is judged: whether the gateway took the choice or no longer
        // knows the request, there is nothing left to answer.
        m_pending.remove(key);
        const QJsonValue resolved = reply.value(QLatin1String("resolved"));
        // Only a whole number above zero means the choice was taken. 1 passes; 0, 0.5, true and a
        // missing field do not.
        const bool taken = resolved.isDouble() && resolved.toDouble() == std::floor(resolved.toDouble()) && resolved.toDouble() > 0;
        if (!taken)
            throw BackendError::unreachable(QStringLiteral("Hermes no longer has this approval request."));
        BackendInteraction interaction = entry.interaction;
        interaction.resolution = BackendInteractionResolution::approval(approval->choice.id);
        interaction.status = BackendInteractionStatus::resolved;
        interaction.updatedAt = m_now();
        co_return interaction;
    }

    const BackendInteractionAnswer::Question *question = answer.asQuestion();
    for (const BackendQuestion &asked : question->interaction.questions()) {
        // Questions locked by an earlier attempt are not asked again. If the second of three
        // fails, the first is already stored, and the retry sends the second and third.
        if (entry.lockedAnswers.contains(asked.id))
            continue;
        const QStringList given = question->answers.value(asked.id);
        // A single-choice question without an answer is sent as empty text here, while
        // answerRequest sends null for it.
        const QString text = asked.allowsMultiple ? multipleChoiceText(given) : given.value(0);
        // The question id goes along only for a batch; a lone question is identified by the
        // interaction id.
        const std::optional<QString> questionID = entry.isBatchClarify ? std::optional(asked.id) : std::nullopt;
        const QJsonObject params = ClarifyResponseParams{interactionID, questionID, text}.toJson();
        const QJsonObject reply = co_await request(QStringLiteral("clarify.respond"), params, token);
        // An expired question ends the whole interaction, including answers already accepted for
        // its other questions.
        if (reply.value(QLatin1String("status")).toString() == QLatin1String("expired")) {
            m_pending.remove(key);
            throw BackendError::unreachable(QStringLiteral("Hermes stopped waiting for this answer."));
        }
        // Kept at once, so a retry after a later failure sends only the questions still open.
        entry.lockedAnswers.insert(asked.id, given);
        // The kind is rebuilt with the locked answers, so pendingInteractions lists the card with
        // what has been answered so far.
        if (const BackendQuestionInteraction *held = entry.interaction.kind.asQuestion())
            entry.interaction.kind = BackendInteractionKind::question(BackendQuestionInteraction(held->questions(), entry.lockedAnswers));
        m_pending.insert(key, entry);
    }
    m_pending.remove(key);
    BackendInteraction interaction = entry.interaction;
    interaction.resolution = BackendInteractionResolution::question(entry.lockedAnswers);
    interaction.status = BackendInteractionStatus::resolved;
    interaction.updatedAt = m_now();
    co_return interaction;
}

// Answers a request the gateway left open on the connection, with one result for the whole card.
// There is no reply to inspect: once the write returns, the interaction counts as resolved.
QCoro::Task<BackendInteraction> HermesTUIBackend::answerRequest(PendingInteraction entry, InteractionKey key,
                                                                BackendInteractionAnswer answer)
{
    QJsonObject result;
    BackendInteractionResolution resolution = BackendInteractionResolution::approval(QString());
    if (const BackendInteractionAnswer::Approval *approval = answer.asApproval()) {
        result.insert(QStringLiteral("choice"), approval->choice.id);
        resolution = BackendInteractionResolution::approval(approval->choice.id);
    } else {
        // One reply carries every answer; those the gateway holds locked already are not sent again.
        const BackendInteractionAnswer::Question *question = answer.asQuestion();
        QJsonObject answers;
        // Two collections are filled side by side: answers holds just what is sent now, while all
        // starts from the locked answers and becomes the full resolution shown on the card. A
        // skipped question is null in the first and an empty list in the second.
        BackendQuestionAnswers all = entry.lockedAnswers;
        for (const BackendQuestion &asked : question->interaction.questions()) {
            if (entry.lockedAnswers.contains(asked.id))
                continue;
            const QStringList given = question->answers.value(asked.id);
            // A question left without an answer is skipped: null, as the gateway reads it.
            if (given.isEmpty())
                answers.insert(asked.id, QJsonValue::Null);
            else
                answers.insert(asked.id, asked.allowsMultiple ? multipleChoiceText(given) : given.value(0));
            all.insert(asked.id, given);
        }
        result.insert(QStringLiteral("answers"), answers);
        resolution = BackendInteractionResolution::question(all);
    }
    // Whatever happens to the write, the request is answered once: the card goes.
    m_pending.remove(key);
    co_await m_connection->answerRequest(key.interactionID, result);
    BackendInteraction interaction = entry.interaction;
    interaction.resolution = resolution;
    interaction.status = BackendInteractionStatus::resolved;
    interaction.updatedAt = m_now();
    co_return interaction;
}

// Takes over the requests the gateway lists as open and returns the keys of those that became
// interactions, which the caller treats as still pending. A value that is not an array adopts
// nothing.
QSet<QString> HermesTUIBackend::adoptOpenRequests(const QJsonValue &requests, const QString &handle, const QString &durable)
{
    QSet<QString> seen;
    for (const QJsonValue &value : requests.toArray()) {
        const QJsonObject open = value.toObject();
        const QJsonValue id = open.value(QLatin1String("id"));
        const QString method = open.value(QLatin1String("method")).toString();
        // The key is the id as text and names the request in m_pending and in the returned set;
        // the connection is handed the raw id.
        const QString key = hermesTUIRequestKey(id);
        if (key.isEmpty())
            continue;
        QJsonObject params = open.value(QLatin1String("params")).toObject();
        // Overwrites any request_id in the params, so the interaction is built under the same key
        // that answerRequest later passes to the connection.
        params.insert(QStringLiteral("request_id"), key);
        if (method == QLatin1String("clarify")) {
            if (auto request = HermesTUIClarify::request(params, std::nullopt, m_now())) {
                request->viaRequest = true;
                (void)registerClarification(*request, durable, false);
                seen.insert(key);
            }
        } else if (method == QLatin1String("approval")) {
            if (const auto interaction = HermesTUIApprovals::approvalInteraction(params, std::nullopt, m_now())) {
                const InteractionKey interactionKey{durable, key};
                const auto found = m_pending.constFind(interactionKey);
                const PendingInteraction *held = found == m_pending.constEnd() ? nullptr : &*found;
                // The pointer to the held entry leads into m_pending, so the merged entry must be
                // complete before insert changes the container. Liveness is carried over; a
                // request first met here is not live.
                m_pending.insert(interactionKey,
                                 PendingInteraction{mergedInteraction(*interaction, held), false, held && held->isLive, {}, true});
                seen.insert(key);
            }
        } else {
            // An unknown method is skipped before adoptRequest, so the connection doesn't take on
            // a request that has no card to answer it.
            continue;
        }
        m_connection->adoptRequest(id, method, handle);
    }
    return seen;
}

// Resumes the session, merges what the gateway reports into m_pending, then drops this session's
// entries that nothing vouches for any more. The result is what remains; entries of other sessions
// are not touched.
QCoro::Task<QList<BackendInteraction>> HermesTUIBackend::pendingInteractions(QString sessionID, CancellationToken token)
{
    auto [handle, reply] = co_await resumeSession(sessionID, token);
    // Today's gateway lists every request it still waits on; the older one names one question and one approval.
    QSet<QString> seen = adoptOpenRequests(reply.value(QLatin1String("open_requests")), handle, sessionID);
    const QJsonValue clarify = reply.value(QLatin1String("pending_clarify"));
    if (clarify.isObject()) {
        if (const auto request = HermesTUIClarify::request(clarify.toObject(), std::nullopt, m_now())) {
            (void)registerClarification(*request, sessionID, false);
            seen.insert(request->interaction.id);
        }
    }
    const QJsonValue approval = reply.value(QLatin1String("pending_approval"));
    if (approval.isObject()) {
        if (const auto interaction = HermesTUIApprovals::approvalInteraction(approval.toObject(), std::nullopt, m_now())) {
            const InteractionKey key{sessionID, interaction->id};
            const auto found = m_pending.constFind(key);
            const PendingInteraction *held = found == m_pending.constEnd() ? nullptr : &*found;
            // Merged with the held entry like a listed request, but with viaRequest off, so the
            // answer goes out through approval.respond.
            PendingInteraction entry{mergedInteraction(*interaction, held), false, held && held->isLive, {}, false};
            m_pending.insert(key, std::move(entry));
            seen.insert(interaction->id);
        }
    }

    // Tells a list that is present, even an empty one, from a missing field: the first is proof
    // that an unlisted request is gone, the second is not.
    const bool listsRequests = reply.value(QLatin1String("open_requests")).isArray();
    // A request the gateway no longer lists is gone; an approval of the older protocol is asked after.
    const auto isStaleApproval = [&](const InteractionKey &key, const PendingInteraction &entry) {
        return key.sessionID == sessionID && !seen.contains(key.interactionID)
            && entry.interaction.kind.isApproval() && !entry.viaRequest;
    };
    // The extra call is made only when an older-protocol approval is in doubt. If it throws, the
    // removal below has not started and the entries stay.
    bool anyStale = false;
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it)
        anyStale = anyStale || isStaleApproval(it.key(), it.value());
    QSet<QString> stillPending;
    if (anyStale)
        stillPending = co_await pendingApprovalIDs(handle, token);

    QList<BackendInteraction> result;
    // This pass runs after the last await, so nothing else can change m_pending while the iterator
    // is in use.
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it.key().sessionID != sessionID) {
            ++it;
            continue;
        }
        // An entry seen in this reply stays. An unseen viaRequest entry stays only if the gateway
        // sent no list and the connection still has it open. Of the others, an approval needs its
        // id among stillPending, and a question must be live.
        bool keep = seen.contains(it.key().interactionID);
        // The gateway leaves "open_requests" out when it has none to list.
        if (!keep && it->viaRequest)
            keep = !listsRequests && m_connection->isRequestOpen(it.key().interactionID);
        else if (!keep)
            keep = it->interaction.kind.isApproval() ? stillPending.contains(it.key().interactionID) : it->isLive;
        if (!keep) {
            it = m_pending.erase(it);
            continue;
        }
        result.append(it->interaction);
        ++it;
    }
    // Oldest first; an interaction without a date counts as the earliest.
    std::stable_sort(result.begin(), result.end(), [](const BackendInteraction &a, const BackendInteraction &b) {
        // Two interactions without dates compare as equal, and the stable sort then leaves them in
        // the order m_pending gave them.
        if (!a.createdAt || !b.createdAt)
            return !a.createdAt && b.createdAt;
        return *a.createdAt < *b.createdAt;
    });
    co_return result;
}

// Asks the gateway which approvals it still waits on. An empty array is a valid answer and lets
// the caller drop its doubtful approvals; a missing list or an element that is not an object
// throws, so a malformed reply is not taken for "none pending".
QCoro::Task<QSet<QString>> HermesTUIBackend::pendingApprovalIDs(QString handle, CancellationToken token)
{
    const QJsonObject params = SessionParams{handle}.toJson();
    const QJsonObject reply = co_await request(QStringLiteral("approval.pending"), params, std::move(token));
    const QJsonValue approvals = reply.value(QLatin1String("approvals"));
    const QJsonArray list = approvals.toArray();
    const bool listed = approvals.isArray() && std::all_of(list.begin(), list.end(), [](const QJsonValue &v) { return v.isObject(); });
    if (!listed)
        throw BackendError::badResponse(QStringLiteral("Hermes did not list its pending approvals."));
    QSet<QString> ids;
    for (const QJsonValue &value : list) {
        const QJsonValue id = value.toObject().value(QLatin1String("request_id"));
        // Blank or non-string ids are passed over, and the others are kept untrimmed because they
        // are matched exactly against interaction ids.
        if (id.isString() && !id.toString().trimmed().isEmpty())
            ids.insert(id.toString());
    }
    co_return ids;
}

} // namespace nemba
