/*
 * Codes one approval choice as JSON, compares choices, and drops those with repeated ids for the
 * interaction that holds them.
 */
#include "BackendApprovalChoice.h"

#include "CanonicalFields.h"

namespace nemba {

namespace {

const QString kIDKey = QStringLiteral("id");
const QString kLabelKey = QStringLiteral("label");
const QString kScopeKey = QStringLiteral("scope");

} // namespace

QList<BackendApprovalChoice> BackendApprovalChoice::uniquedByID(const QList<BackendApprovalChoice> &choices)
{
    // The namespace qualifier is needed: a bare uniquedByID would find this member and call itself
    // forever.
    return nemba::uniquedByID(choices);
}

QJsonObject BackendApprovalChoice::toJson() const
{
    return JsonWriter().set(kIDKey, id).setOptional(kLabelKey, label).set(kScopeKey, scope).object();
}

BackendApprovalChoice BackendApprovalChoice::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    // Braced initialisers run left to right, so a bad id is reported before a bad scope.
    return BackendApprovalChoice{object.required<QString>(kIDKey), object.optional<QString>(kLabelKey),
                                 object.required<BackendApprovalScope>(kScopeKey)};
}

bool operator==(const BackendApprovalChoice &a, const BackendApprovalChoice &b)
{
    return canonicallyEqual(a.id, b.id) && canonicallyEqual(a.label, b.label) && a.scope == b.scope;
}

} // namespace nemba
