/*
 * Holds a permission request and finds the choice that an answer names. Reading is tolerant so
 * that a partly damaged request can still be answered, and both reading and direct construction
 * pass through the constructor that removes repeated ids.
 */
#include "BackendApprovalInteraction.h"

#include "foundation/text/Text.h"

namespace nemba {

namespace {

const QString kTitleKey = QStringLiteral("title");
const QString kDetailKey = QStringLiteral("detail");
const QString kChoicesKey = QStringLiteral("choices");

} // namespace

// Given the ids "a", "b", "a", the list keeps the first two choices in that order.
BackendApprovalInteraction::BackendApprovalInteraction(std::optional<QString> title, std::optional<QString> detail,
                                                       const QList<BackendApprovalChoice> &choices)
    : m_title(std::move(title))
    , m_detail(std::move(detail))
    , m_choices(BackendApprovalChoice::uniquedByID(choices))
{
}

std::optional<BackendApprovalChoice> BackendApprovalInteraction::choice(const QString &id) const
{
    for (const BackendApprovalChoice &choice : m_choices) {
        if (canonicallyEqual(choice.id, id))
            return choice;
    }
    return std::nullopt;
}

QJsonObject BackendApprovalInteraction::toJson() const
{
    return JsonWriter()
        .setOptional(kTitleKey, m_title)
        .setOptional(kDetailKey, m_detail)
        .set(kChoicesKey, m_choices)
        .object();
}

BackendApprovalInteraction BackendApprovalInteraction::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    // A request for permission stays answerable with whatever choices can be
    // read, so one bad choice does not lose the others.
    QList<BackendApprovalChoice> choices;
    const JsonNode choicesNode = object.node(kChoicesKey);
    // A missing list, or a value that isn't an array, leaves the choices empty.
    if (choicesNode.value().isArray()) {
        const QJsonArray array = choicesNode.value().toArray();
        choices.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i) {
            // The try sits inside the loop so that a failure costs one entry: if the second of
            // three has no scope, the first and third remain. Errors other than DecodingError
            // still leave the function.
            try {
                choices.append(BackendApprovalChoice::fromJson(choicesNode.element(array, i)));
            } catch (const DecodingError &) {
            }
        }
    }
    // Repeats are removed only after unreadable entries are skipped, so a damaged choice can't
    // displace a later good one with the same id.
    return BackendApprovalInteraction(object.lenient<QString>(kTitleKey), object.lenient<QString>(kDetailKey), choices);
}

bool operator==(const BackendApprovalInteraction &a, const BackendApprovalInteraction &b)
{
    return canonicallyEqual(a.m_title, b.m_title) && canonicallyEqual(a.m_detail, b.m_detail) && a.m_choices == b.m_choices;
}

} // namespace nemba
