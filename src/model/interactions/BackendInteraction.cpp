/*
 * Checks a resolution against the request it is meant to answer and turns a fitting one into the
 * answer to send. It also codes requests as JSON and compares them. The kind of the request
 * decides which check applies, and a question must be answered in full while an approval takes one
 * offered choice.
 */
#include "BackendInteraction.h"

#include "BackendError.h"
#include "CanonicalFields.h"
#include "foundation/text/Text.h"

#include <QSet>

namespace nemba {

namespace {

const QString kInteractionIDKey = QStringLiteral("id");
const QString kSourceTurnIDKey = QStringLiteral("sourceTurnID");
const QString kCreatedAtKey = QStringLiteral("createdAt");
const QString kUpdatedAtKey = QStringLiteral("updatedAt");
const QString kExpiresAtKey = QStringLiteral("expiresAt");
const QString kStatusKey = QStringLiteral("status");
const QString kInteractionKindKey = QStringLiteral("kind");
const QString kResolutionKey = QStringLiteral("resolution");
const QString kAnsweredElsewhereKey = QStringLiteral("answeredElsewhere");

} // namespace

BackendInteractionAnswer BackendInteraction::validatedAnswer(const BackendInteractionResolution &resolution) const
{
    if (const auto *questions = kind.asQuestion()) {
        if (const auto *answered = resolution.asQuestion()) {
            // Both sides are reduced to canonical keys, so an answer matches its question even
            // when the id is spelled with different code units.
            QSet<QString> asked;
            for (const BackendQuestion &question : questions->questions())
                asked.insert(canonicalTextKey(question.id));
            // For the questions q1 and q2, answers for q1 alone or for q1, q2 and q3 make the sets
            // differ and are refused. Two spellings of q1 plus q2 give equal sets but three
            // answers against two ids, so the size check refuses them. With no questions, an empty
            // answer map passes.
            QSet<QString> keys;
            for (auto it = answered->answers.constBegin(); it != answered->answers.constEnd(); ++it)
                keys.insert(canonicalTextKey(it.key()));
            // The size check also refuses two spellings of one id, which would
            // otherwise collapse into one key.
            if (keys != asked || answered->answers.size() != asked.size())
                throw BackendError::badResponse(QStringLiteral("This request needs one answer for every question it asked."));
            return BackendInteractionAnswer::question(*questions, answered->answers);
        }
    } else if (const auto *approval = kind.asApproval()) {
        if (const auto *chosen = resolution.asApproval()) {
            // The answer carries the request's own copy of the choice, so its label and scope come
            // from what was offered, and the resolution supplies only the id.
            if (auto choice = approval->choice(chosen->choiceID))
                return BackendInteractionAnswer::approval(std::move(*choice));
            throw BackendError::badResponse(QStringLiteral("This request did not offer that choice."));
        }
    }
    // Reached when a question gets an approval's answer or the reverse, and when the request is
    // neither kind.
    throw BackendError::badResponse(QStringLiteral("This request was answered with the wrong kind."));
}

bool BackendInteraction::isAnswerable() const
{
    if (kind.asQuestion())
        return true;
    // Without choices no id could pass validatedAnswer, so such an approval can't be answered.
    if (const auto *approval = kind.asApproval())
        return !approval->choices().isEmpty();
    return false;
}

QJsonObject BackendInteraction::toJson() const
{
    return JsonWriter()
        .set(kInteractionIDKey, id)
        .setOptional(kSourceTurnIDKey, sourceTurnID)
        .setOptional(kCreatedAtKey, createdAt)
        .setOptional(kUpdatedAtKey, updatedAt)
        .setOptional(kExpiresAtKey, expiresAt)
        .set(kStatusKey, status)
        .set(kInteractionKindKey, kind)
        .setOptional(kResolutionKey, resolution)
        .set(kAnsweredElsewhereKey, answeredElsewhere)
        .object();
}

BackendInteraction BackendInteraction::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    // Values are matched to fields by position, so this order must follow the declaration. The
    // three dates share a type, and swapping two would still compile.
    return BackendInteraction{
        object.required<QString>(kInteractionIDKey),
        object.optional<QString>(kSourceTurnIDKey),
        object.optional<QDateTime>(kCreatedAtKey),
        object.optional<QDateTime>(kUpdatedAtKey),
        object.optional<QDateTime>(kExpiresAtKey),
        object.required<BackendInteractionStatus>(kStatusKey),
        object.required<BackendInteractionKind>(kInteractionKindKey),
        // A damaged answer must not cost the whole request.
        object.lenient<BackendInteractionResolution>(kResolutionKey),
        object.optional<bool>(kAnsweredElsewhereKey).value_or(false),
    };
}

bool operator==(const BackendInteraction &a, const BackendInteraction &b)
{
    // The whole content counts, not just the id: a settled request differs from its pending form,
    // which lets a holder notice the change.
    return canonicallyEqual(a.id, b.id) && canonicallyEqual(a.sourceTurnID, b.sourceTurnID) && a.createdAt == b.createdAt
        && a.updatedAt == b.updatedAt && a.expiresAt == b.expiresAt && a.status == b.status && a.kind == b.kind
        && a.resolution == b.resolution && a.answeredElsewhere == b.answeredElsewhere;
}

} // namespace nemba
