#pragma once

#include "BackendSessionConfiguration.h"
#include "BackendSessionOrigin.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace nemba {

// One session of a back end, as listed by it. Each back end builds it from its
// own session records; it has no JSON form of its own.
struct BackendSession
{
    QString id;
    QString title;
    // Time of the session's last activity.
    std::optional<QDateTime> updatedAt;
    // The session that started this one, when the back end says.
    std::optional<QString> parentID;
    // Absent when the back end does not say.
    std::optional<BackendSessionOrigin> origin;
    // The routine whose run created the session.
    std::optional<QString> routineID;
    // Absent when the back end reports no status.
    std::optional<bool> isFinished;
    std::optional<qint64> messageCount;
    BackendSessionConfiguration configuration;

    friend bool operator==(const BackendSession &a, const BackendSession &b);
};

[[nodiscard]] size_t qHash(const BackendSession &session, size_t seed = 0);

} // namespace nemba
