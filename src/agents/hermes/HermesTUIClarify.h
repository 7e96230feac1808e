#pragma once

#include "BackendInteraction.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace nemba {

// A "clarify.request" payload as the question interaction users answer.
namespace HermesTUIClarify {

struct Request
{
    BackendInteraction interaction;
    // The questions came as a "questions" array, so each answer names its question.
    bool isBatch = false;
    // Asked as a request of the gateway's, answered by one reply to it.
    bool viaRequest = false;

    friend bool operator==(const Request &, const Request &) = default;
};

// None when the payload has no non-blank "request_id". A locked answer that
// is null (a skipped question) reads as an empty answer. An unusable payload
// still gives a pending interaction, of the unsupported kind "clarify".
[[nodiscard]] std::optional<Request> request(const QJsonObject &payload, const std::optional<QString> &sourceTurnID,
                                             const QDateTime &createdAt);

} // namespace HermesTUIClarify

} // namespace nemba
