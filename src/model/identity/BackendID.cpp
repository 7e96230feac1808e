/*
 * Builds the texts derived from an id and gives ids equality, order and hash. All three go through
 * the canonical text helpers, so equal ids have to hash alike.
 */
#include "BackendID.h"

#include "foundation/text/Text.h"

namespace nemba {

BackendID BackendID::managed(const QString &computerID, const QString &agentID)
{
    return BackendID{QStringLiteral("managed.") + computerID + QLatin1Char('.') + agentID};
}

QString BackendID::credentialAccount(const BackendID &id)
{
    return QStringLiteral("backend.") + id.rawValue;
}

QJsonObject BackendID::toJson() const
{
    return QJsonObject{{QStringLiteral("rawValue"), rawValue}};
}

BackendID BackendID::fromJson(const JsonNode &node)
{
    return BackendID{node.object().required<QString>(QStringLiteral("rawValue"))};
}

bool operator==(const BackendID &a, const BackendID &b)
{
    return canonicallyEqual(a.rawValue, b.rawValue);
}

bool operator<(const BackendID &a, const BackendID &b)
{
    // Equality is settled first, so a < b and a == b can't both hold.
    if (a == b)
        return false;
    return canonicalTextKey(a.rawValue) < canonicalTextKey(b.rawValue);
}

size_t qHash(const BackendID &id, size_t seed)
{
    return canonicalHash(id.rawValue, seed);
}

} // namespace nemba
