#pragma once

#include "BackendInteractionAnswer.h"
#include "BackendInteractionKind.h"
#include "BackendInteractionResolution.h"
#include "BackendInteractionStatus.h"
#include "foundation/data/Json.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace nemba {

// One request a bot raised during a turn. A settled request comes again under
// the same id with another status. Dates follow the carrier's date coding.
// JSON keys: "id", "sourceTurnID"?, "createdAt"?, "updatedAt"?, "expiresAt"?,
// "status", "kind", "resolution"?, "answeredElsewhere".
struct BackendInteraction
{
    QString id;
    // The turn that raised it.
    std::optional<QString> sourceTurnID;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> updatedAt;
    std::optional<QDateTime> expiresAt;
    BackendInteractionStatus status = BackendInteractionStatus::pending;
    BackendInteractionKind kind;
    // The answer once given.
    std::optional<BackendInteractionResolution> resolution;
    // Answered on another device.
    bool answeredElsewhere = false;

    // Checks that `resolution` fits this request and returns what to send;
    // throws BackendError::badResponse otherwise. Looks at nothing but the kind
    // and the ids: answer texts pass unchanged.
    [[nodiscard]] BackendInteractionAnswer validatedAnswer(const BackendInteractionResolution &resolution) const;
    // A question, or an approval with at least one choice.
    [[nodiscard]] bool isAnswerable() const;

    // "answeredElsewhere" is always written.
    [[nodiscard]] QJsonObject toJson() const;
    // An unreadable "resolution" reads as none; a missing or null
    // "answeredElsewhere" as false.
    [[nodiscard]] static BackendInteraction fromJson(const JsonNode &node);

    friend bool operator==(const BackendInteraction &a, const BackendInteraction &b);
};

} // namespace nemba
