/*
 * Holds one of three cases in a variant and converts it to and from a JSON object whose single key
 * names the case. The static factories wrap a payload in its case, and both toJson() and the
 * readers of the value find the case again through the variant. fromJson() ends in those same
 * factories, so reading and building in code give the same values. Writing and reading share the
 * key constants below, which therefore have to stay as stored data has them.
 */
#include "BackendInteractionKind.h"

#include "foundation/text/Text.h"

namespace nemba {

namespace {

const QString kQuestionKey = QStringLiteral("question");
const QString kApprovalKey = QStringLiteral("approval");
const QString kUnsupportedKey = QStringLiteral("unsupported");
const QString kPayloadKey = QStringLiteral("_0");

} // namespace

// The defaulted comparison of the whole class reaches this operator through the variant once both
// sides hold this case.
bool operator==(const BackendInteractionKind::Unsupported &a, const BackendInteractionKind::Unsupported &b)
{
    return canonicallyEqual(a.name, b.name);
}

BackendInteractionKind BackendInteractionKind::question(BackendQuestionInteraction interaction)
{
    return BackendInteractionKind(std::move(interaction));
}

BackendInteractionKind BackendInteractionKind::approval(BackendApprovalInteraction interaction)
{
    return BackendInteractionKind(std::move(interaction));
}

BackendInteractionKind BackendInteractionKind::unsupported(QString name)
{
    return BackendInteractionKind(Unsupported{std::move(name)});
}

QString BackendInteractionKind::title() const
{
    // kind() casts the variant's index, so the enum's order must stay the order of the variant's
    // alternatives.
    switch (kind()) {
    case Kind::question:
        return QStringLiteral("Question");
    case Kind::approval:
        return QStringLiteral("Permission");
    case Kind::unsupported:
        break;
    }
    return QStringLiteral("Request");
}

QJsonObject BackendInteractionKind::toJson() const
{
    if (const auto *question = asQuestion())
        return writeSingleCaseValue(kQuestionKey, question->toJson());
    if (const auto *approval = asApproval())
        return writeSingleCaseValue(kApprovalKey, approval->toJson());
    // Neither pointer matched, so the third alternative is held and std::get cannot throw here.
    return writeSingleCaseValue(kUnsupportedKey, std::get<Unsupported>(m_value).name);
}

BackendInteractionKind BackendInteractionKind::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    // The order of these tests decides: an object with both "question" and "approval" reads as a
    // question.
    if (object.contains(kQuestionKey))
        return question(object.node(kQuestionKey).object().required<BackendQuestionInteraction>(kPayloadKey));
    if (object.contains(kApprovalKey)) {
        // Still shown as a request for permission, without choices, rather than
        // losing the whole interaction.
        try {
            return approval(object.node(kApprovalKey).object().required<BackendApprovalInteraction>(kPayloadKey));
        } catch (const DecodingError &) {
            return approval(BackendApprovalInteraction());
        }
    }
    if (object.contains(kUnsupportedKey))
        return unsupported(object.node(kUnsupportedKey).object().required<QString>(kPayloadKey));
    // A kind this program does not know yet: keep its name. Qt lists keys in
    // sorted order, so with several keys the first in that order names it.
    const QStringList keys = object.raw().keys();
    // Only the key survives: {"alpha": {...}} reads as the name "alpha" and is written back under
    // "unsupported", without its payload. An empty object must not reach first().
    return unsupported(keys.isEmpty() ? QString() : keys.first());
}

} // namespace nemba
