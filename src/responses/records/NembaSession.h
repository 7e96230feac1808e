#pragma once

#include "BackendSession.h"
#include "BackendSessionConfiguration.h"
#include "foundation/data/Json.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace nemba {

// One session of an agent as the agent API reports it. Dates follow the carrier.
struct NembaSession
{
    QString id;
    QString agentID;
    // May be empty.
    QString title;
    // "interactive" or "routine" when known.
    std::optional<QString> origin;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> updatedAt;
    // "completed", "failed" and "cancelled" mean the session has finished.
    std::optional<QString> status;
    std::optional<QString> preview;
    // The model the session last ran with.
    std::optional<QString> lastModel;
    std::optional<BackendSessionConfiguration> configuration;
    std::optional<QString> parentSessionID;
    // The routine whose run started the session.
    std::optional<QString> routineID;
    std::optional<qint64> messageCount;

    // The session as the chat side sees it. Without a reported configuration
    // the model is known from `lastModel` and the reasoning effort unknown.
    [[nodiscard]] BackendSession backendSession() const;

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static NembaSession fromJson(const JsonNode &node);

    friend bool operator==(const NembaSession &, const NembaSession &) = default;
};

} // namespace nemba
