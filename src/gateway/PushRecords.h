#pragma once

#include "PushContent.h"
#include "PushRelay.h"

#include "foundation/system/Log.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>
#include <utility>

namespace nemba {

// Push lines of the gateway ("gateway" / "push").
NEMBA_DECLARE_LOGGING_CATEGORY(lcGatewayPush)

// The most content JSON a sealed notification carries.
inline constexpr qsizetype pushContentCeiling = NotificationCrypto::contentCeiling;

// What came of one delivery to one device.
struct TurnCompletionPushResult
{
    enum class Kind { sent, skippedNoRegistration, skippedNoGrant, sendFailed };

    Kind kind = Kind::sendFailed;
    PushRelayOutcome outcome; // sent only

    [[nodiscard]] static TurnCompletionPushResult sent(PushRelayOutcome outcome) { return {Kind::sent, std::move(outcome)}; }
    [[nodiscard]] static TurnCompletionPushResult of(Kind kind) { return {kind, {}}; }

    [[nodiscard]] QString text() const;
    friend bool operator==(const TurnCompletionPushResult &a, const TurnCompletionPushResult &b)
    {
        return a.kind == b.kind && (a.kind != Kind::sent || a.outcome == b.outcome);
    }
};

// What a delivery asks the gateway to write into the device's record; only
// while the record still holds `expectedDeviceToken`, when one is given.
struct TurnCompletionGrantPatch
{
    std::optional<QString> pushGrant;
    std::optional<QDateTime> pushGrantExpiresAt;
    std::optional<QString> pushGrantOrigin;
    std::optional<QByteArray> expectedDeviceToken;
    bool clearsDeviceToken = false;

    friend bool operator==(const TurnCompletionGrantPatch &, const TurnCompletionGrantPatch &) = default;
};

// The longest start of `text` within `limit` UTF-8 bytes, never splitting a
// user-perceived character.
[[nodiscard]] QString pushTextPrefix(const QString &text, qsizetype limit);
// As pushTextPrefix, but a cut text ends in "…" within the limit (unless
// nothing but the ellipsis would fit).
[[nodiscard]] QString pushTextTruncated(const QString &text, qsizetype limit);
// Bytes the reply may take beside `skeleton` (its body empty): half the room
// left under the ceiling, so escapes in the JSON still fit.
[[nodiscard]] qsizetype pushReplyBudget(const PushNotificationContent &skeleton);
// The host and port of an agent's address ("host:8080" reads as http); none
// without both.
[[nodiscard]] std::optional<std::pair<QString, quint16>> endpointHostPort(const QString &address);
// `text` without control characters, except tab, line feed and carriage return.
[[nodiscard]] QString removingControlCharacters(const QString &text);

} // namespace nemba
