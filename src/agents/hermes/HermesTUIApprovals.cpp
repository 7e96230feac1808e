/*
 * Converts one approval request from JSON into a pending interaction, keeping the order of the
 * choices it recognises and dropping the rest.
 */
#include "HermesTUIApprovals.h"

#include "foundation/text/Text.h"

#include <QHash>
#include <QJsonArray>

namespace nemba::HermesTUIApprovals {

std::optional<BackendInteraction> approvalInteraction(const QJsonObject &request, const std::optional<QString> &sourceTurnID,
                                                      const QDateTime &createdAt)
{
    const QJsonValue requestID = request.value(QLatin1String("request_id"));
    // A numeric ID such as 7 is refused like a missing one; only strings count.
    const auto id = requestID.isString() ? nonBlank(requestID.toString()) : std::nullopt;
    if (!id)
        return std::nullopt;

    static const QHash<QString, BackendApprovalScope> scopes{
        {QStringLiteral("once"), BackendApprovalScope::once},
        {QStringLiteral("session"), BackendApprovalScope::session},
        {QStringLiteral("always"), BackendApprovalScope::always},
        {QStringLiteral("deny"), BackendApprovalScope::deny},
    };
    QList<BackendApprovalChoice> choices;
    for (const QJsonValue &value : request.value(QLatin1String("choices")).toArray()) {
        // With ["once", "later", "deny"], "later" has no scope and is skipped, leaving two
        // choices. A missing array gives an empty list, and the interaction is still made.
        const auto scope = scopes.constFind(value.toString());
        if (value.isString() && scope != scopes.constEnd())
            choices.append(BackendApprovalChoice{value.toString(), std::nullopt, *scope});
    }

    // Absent, non-string and blank fields all become none, so neither "description" nor "command"
    // is required.
    const auto text = [&](const char *key) -> std::optional<QString> {
        const QJsonValue value = request.value(QLatin1String(key));
        return value.isString() ? nonBlank(value.toString()) : std::nullopt;
    };
    BackendInteraction interaction;
    interaction.id = *id;
    interaction.sourceTurnID = sourceTurnID;
    interaction.createdAt = createdAt;
    interaction.status = BackendInteractionStatus::pending;
    interaction.kind = BackendInteractionKind::approval(
        BackendApprovalInteraction(text("description"), text("command"), BackendApprovalChoice::uniquedByID(choices)));
    return interaction;
}

} // namespace nemba::HermesTUIApprovals
