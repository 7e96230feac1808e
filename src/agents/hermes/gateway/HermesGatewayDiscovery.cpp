/*
 * Judges a gateway's "identify" answer in a fixed order: protocol, served profile, state,
 * capabilities, identity, then origin. The first check that fails decides the state and reason,
 * and later fields go unread. An endpoint is filled in once all of them pass, so a result holds
 * one exactly when its state is ready. webSocketURL() then turns the accepted origin into the
 * address to dial.
 */
#include "HermesGatewayDiscovery.h"

#include "HermesLaunchStore.h"
#include "HermesTUIFrame.h"

#include <QHostAddress>
#include <QJsonArray>

namespace nemba {

namespace {

using State = HermesGatewayDiscovery::State;

HermesGatewayDiscovery verdict(State state, const char *reason)
{
    return {state, std::nullopt, QString::fromLatin1(reason)};
}

// Only a bare loopback origin is dialled: the ticket must not leave this computer.
bool isLoopbackOrigin(const QUrl &origin)
{
    if (!origin.isValid() || (origin.scheme() != QLatin1String("http") && origin.scheme() != QLatin1String("https")))
        return false;
    if (!origin.userInfo().isEmpty() || !origin.path().isEmpty() || origin.hasQuery() || origin.hasFragment())
        return false;
    if (origin.port() <= 0)
        return false;
    const QHostAddress address(origin.host());
    return !address.isNull() && address.isLoopback();
}

} // namespace

QUrl HermesGatewayEndpoint::webSocketURL() const
{
    QUrl url = apiOrigin;
    url.setScheme(apiOrigin.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
    url.setPath(QStringLiteral("/api/ws"));
    return url;
}

HermesGatewayDiscovery HermesGatewayDiscovery::fromIdentify(const QJsonObject &identity, const QString &home,
                                                            const QString &controlHome)
{
    // A missing or non-integer version yields an empty optional, which also differs from 1 and so
    // counts as incompatible.
    if (exactJsonInteger(identity.value(QLatin1String("runtime_protocol"))) != 1)
        return verdict(State::incompatible, "runtime_protocol");

    const QJsonValue profiles = identity.value(QLatin1String("served_profiles"));
    if (!profiles.isArray())
        return verdict(State::inaccessible, "profile_mismatch");
    // Both sides of the comparison go through the same normalization, so `wanted` must not be
    // compared with a raw "home" value.
    const QString wanted = normalizedHermesHome(home);
    QList<QJsonObject> matches;
    for (const QJsonValue &value : profiles.toArray()) {
        const QJsonObject profile = value.toObject();
        const QJsonValue served = profile.value(QLatin1String("home"));
        if (served.isString() && normalizedHermesHome(served.toString()) == wanted)
            matches.append(profile);
    }
    // Exactly one profile may claim the home. With two matches there is no telling which ID to
    // use, so that ends like no match at all, as does a profile without a textual ID.
    const QString profileID = matches.size() == 1 ? matches.first().value(QLatin1String("profile_id")).toString() : QString();
    if (profileID.isEmpty())
        return verdict(State::inaccessible, "profile_mismatch");

    // The state is judged before the capabilities and identity, so a gateway still starting is
    // reported as such even if those fields are not filled in yet.
    const QString state = identity.value(QLatin1String("state")).toString();
    if (state == QLatin1String("starting"))
        return verdict(State::starting, "");
    if (state == QLatin1String("draining"))
        return verdict(State::draining, "");
    if (state == QLatin1String("conflict"))
        return verdict(State::conflict, "");
    if (state != QLatin1String("ready"))
        return verdict(State::inaccessible, "invalid_runtime_state");

    const QJsonValue capabilities = identity.value(QLatin1String("capabilities"));
    bool sessionAuthority = false;
    // One entry that is not text spoils the whole list, even beside a valid
    // "session-authority-v1". A missing list fails too.
    bool allText = capabilities.isArray();
    for (const QJsonValue &capability : capabilities.toArray()) {
        allText = allText && capability.isString();
        sessionAuthority = sessionAuthority || capability.toString() == QLatin1String("session-authority-v1");
    }
    if (!allText || !sessionAuthority)
        return verdict(State::incompatible, "session_authority_unavailable");

    const std::optional<std::int64_t> epoch = exactJsonInteger(identity.value(QLatin1String("authority_epoch")));
    const QString instance = identity.value(QLatin1String("instance_id")).toString();
    if (!epoch || *epoch <= 0 || instance.isEmpty())
        return verdict(State::inaccessible, "invalid_runtime_identity");

    const QJsonValue origin = identity.value(QLatin1String("api_origin"));
    const QUrl url(origin.toString(), QUrl::StrictMode);
    if (!origin.isString() || !isLoopbackOrigin(url))
        return verdict(State::inaccessible, "invalid_api_origin");

    return {State::ready, HermesGatewayEndpoint{profileID, instance, *epoch, url, controlHome}, QString()};
}

QString hermesGatewayStateName(HermesGatewayDiscovery::State state)
{
    // Without a default case, a compiler that checks enum switches can point here when a state is
    // added.
    switch (state) {
    case State::ready:
        return QStringLiteral("ready");
    case State::absent:
        return QStringLiteral("absent");
    case State::starting:
        return QStringLiteral("starting");
    case State::draining:
        return QStringLiteral("draining");
    case State::conflict:
        return QStringLiteral("conflict");
    case State::incompatible:
        return QStringLiteral("incompatible");
    case State::inaccessible:
        return QStringLiteral("inaccessible");
    }
    return QString();
}

} // namespace nemba
