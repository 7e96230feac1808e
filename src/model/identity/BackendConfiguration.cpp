/*
 * Builds bot configurations from their parts, converts them to and from JSON, and compares them.
 * What varies between bots is the location: the factories make it managed or direct, and the four
 * accessors ask it which it is, so no separate flag has to be kept in step. Writing puts the
 * location under one key, while reading also accepts two older top-level ids, so a configuration
 * read from those is written back in the newer form.
 */
#include "BackendConfiguration.h"

#include "foundation/text/Text.h"

namespace nemba {

namespace {

// toJson() and fromJson() share these spellings. fromJson() requires the first five, so renaming
// one makes JSON written earlier fail to decode.
const QString kConfigurationIDKey = QStringLiteral("id");
const QString kConfigurationKindKey = QStringLiteral("kind");
const QString kNameKey = QStringLiteral("name");
const QString kMemoryKey = QStringLiteral("memoryKey");
const QString kStrengthsKey = QStringLiteral("strengths");
const QString kTransportKey = QStringLiteral("transport");
const QString kLegacyComputerIDKey = QStringLiteral("computerID");
const QString kLegacyAgentIDKey = QStringLiteral("agentID");

} // namespace

BackendConfiguration BackendConfiguration::managed(const QString &computerID, const QString &agentID, BackendKind kind,
                                                   QString name, QString memoryNamespace, QString strengths)
{
    // Both ids are used twice, for the identity and for the location, so they are not moved and
    // the two agree.
    return BackendConfiguration{BackendID::managed(computerID, agentID), std::move(kind),
                                std::move(name),
                                std::move(memoryNamespace),
                                std::move(strengths),
                                BackendLocation::managed(computerID, agentID)};
}

BackendConfiguration BackendConfiguration::managed(BackendID id, BackendKind kind, QString name, QString memoryNamespace,
                                                   QString strengths, QString computerID, QString agentID)
{
    // The given id is kept as it is and need not match what BackendID::managed makes of the
    // location's ids. The values follow the field order of the struct; three neighbours are
    // QStrings, so swapping them would still compile.
    return BackendConfiguration{std::move(id),
                                std::move(kind),
                                std::move(name),
                                std::move(memoryNamespace),
                                std::move(strengths),
                                BackendLocation::managed(std::move(computerID), std::move(agentID))};
}

BackendConfiguration BackendConfiguration::direct(BackendID id, BackendKind kind, QString name, QString memoryNamespace,
                                                  QString strengths, QString endpoint, std::optional<QString> label)
{
    return BackendConfiguration{std::move(id),
                                std::move(kind),
                                std::move(name),
                                std::move(memoryNamespace),
                                std::move(strengths),
                                BackendLocation::direct(std::move(endpoint), std::move(label))};
}

std::optional<QString> BackendConfiguration::computerID() const
{
    // A managed location with an empty id still gives a value, the empty string; none means the
    // location is not managed.
    if (const auto *managed = location.asManaged())
        return managed->computerID;
    return std::nullopt;
}

std::optional<QString> BackendConfiguration::agentID() const
{
    if (const auto *managed = location.asManaged())
        return managed->agentID;
    return std::nullopt;
}

std::optional<QString> BackendConfiguration::endpoint() const
{
    if (const auto *direct = location.asDirect())
        return direct->endpoint;
    return std::nullopt;
}

std::optional<QString> BackendConfiguration::label() const
{
    // The label is itself optional, so none can also mean a direct bot without one; isDirect()
    // tells the cases apart.
    if (const auto *direct = location.asDirect())
        return direct->label;
    return std::nullopt;
}

QJsonObject BackendConfiguration::toJson() const
{
    return JsonWriter()
        .set(kConfigurationIDKey, id)
        .set(kConfigurationKindKey, kind)
        .set(kNameKey, name)
        .set(kMemoryKey, memoryNamespace)
        .set(kStrengthsKey, strengths)
        .set(kTransportKey, location)
        .object();
}

BackendConfiguration BackendConfiguration::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    // The location is left at its default here, managed with two empty ids. Each path below
    // replaces it or throws, so that placeholder is never returned.
    BackendConfiguration configuration{object.required<BackendID>(kConfigurationIDKey),
                                       object.required<BackendKind>(kConfigurationKindKey),
                                       object.required<QString>(kNameKey),
                                       object.required<QString>(kMemoryKey),
                                       object.required<QString>(kStrengthsKey)};
    // A transport that is there but malformed fails: falling back to the legacy
    // ids would silently move the bot somewhere else.
    if (auto location = object.optional<BackendLocation>(kTransportKey)) {
        configuration.location = std::move(*location);
        return configuration;
    }
    // Both ids are needed: with "computerID" but no "agentID", control falls through to the throw.
    // The identity stays the one read from "id" and is not rebuilt from these.
    if (const auto computerID = object.optional<QString>(kLegacyComputerIDKey)) {
        if (const auto agentID = object.optional<QString>(kLegacyAgentIDKey)) {
            configuration.location = BackendLocation::managed(*computerID, *agentID);
            return configuration;
        }
    }
    throw DecodingError::dataCorrupted(object.path() + QStringList{kTransportKey},
                                       QStringLiteral("Configuration has neither a transport nor a managed computer/agent id."));
}

bool operator==(const BackendConfiguration &a, const BackendConfiguration &b)
{
    // Compares each field, not just the identity: two configurations with the same id but
    // different names are unequal, so a rename counts as a change.
    return a.id == b.id && a.kind == b.kind && canonicallyEqual(a.name, b.name)
        && canonicallyEqual(a.memoryNamespace, b.memoryNamespace) && canonicallyEqual(a.strengths, b.strengths)
        && a.location == b.location;
}

} // namespace nemba
