/*
 * Converts a location to and from JSON, with the "kind" text choosing between the managed and the
 * direct form. The private constructors leave the two factories as the way to build one from
 * parts, and fromJson goes through them as well. Texts compare canonically within each form.
 */
#include "BackendLocation.h"

#include "foundation/text/Text.h"

namespace nemba {

namespace {

const QString kLocationKindKey = QStringLiteral("kind");
const QString kManaged = QStringLiteral("managed");
const QString kDirect = QStringLiteral("direct");
const QString kComputerIDKey = QStringLiteral("computerID");
const QString kAgentIDKey = QStringLiteral("agentID");
const QString kEndpointKey = QStringLiteral("endpoint");
const QString kLocationLabelKey = QStringLiteral("label");

} // namespace

bool operator==(const BackendLocation::Managed &a, const BackendLocation::Managed &b)
{
    return canonicallyEqual(a.computerID, b.computerID) && canonicallyEqual(a.agentID, b.agentID);
}

bool operator==(const BackendLocation::Direct &a, const BackendLocation::Direct &b)
{
    return canonicallyEqual(a.endpoint, b.endpoint) && canonicallyEqual(a.label, b.label);
}

// Out of line: inlined into callers, moving an optional text trips GCC's
// maybe-uninitialized analysis.
BackendLocation BackendLocation::managed(QString computerID, QString agentID)
{
    return BackendLocation(Managed{std::move(computerID), std::move(agentID)});
}

BackendLocation BackendLocation::direct(QString endpoint, std::optional<QString> label)
{
    return BackendLocation(Direct{std::move(endpoint), std::move(label)});
}

QJsonObject BackendLocation::toJson() const
{
    if (const Managed *managed = asManaged()) {
        return JsonWriter()
            .set(kLocationKindKey, kManaged)
            .set(kComputerIDKey, managed->computerID)
            .set(kAgentIDKey, managed->agentID)
            .object();
    }
    // Managed has returned above and the variant has one other alternative, so this get finds a
    // Direct.
    const Direct &direct = std::get<Direct>(m_value);
    return JsonWriter().set(kLocationKindKey, kDirect).set(kEndpointKey, direct.endpoint).setOptional(kLocationLabelKey, direct.label).object();
}

BackendLocation BackendLocation::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    const QString kind = object.required<QString>(kLocationKindKey);
    if (kind == kDirect) {
        // The endpoint is read in its own statement because argument evaluation order is
        // unspecified. With both fields damaged, the error is then about the endpoint, not the
        // label.
        QString endpoint = object.required<QString>(kEndpointKey);
        return direct(std::move(endpoint), object.optional<QString>(kLocationLabelKey));
    }
    if (kind == kManaged) {
        // Read ahead for the same reason: a missing computer id is reported before a missing agent
        // id.
        QString computerID = object.required<QString>(kComputerIDKey);
        return managed(std::move(computerID), object.required<QString>(kAgentIDKey));
    }
    // An unknown kind is refused, not kept. The error path is the object's own path plus "kind",
    // so it points at the offending field.
    throw DecodingError::dataCorrupted(object.path() + QStringList{kLocationKindKey}, json_detail::invalidEnumText("Kind", kind));
}

} // namespace nemba
