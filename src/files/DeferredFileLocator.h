#pragma once

#include "BackendFileHandle.h"
#include "BackendID.h"
#include "foundation/data/Json.h"

#include <QString>

namespace nemba {

// A file held by a bot: which bot, in which of its remote sessions, and the
// bot's own handle for it. JSON: {"backendID": {"rawValue": ...}, "sessionID":
// ..., "handle": "<handle>"}, all three required.
struct DeferredFileLocator
{
    BackendID backendID;
    QString sessionID;
    BackendFileHandle handle;

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static DeferredFileLocator fromJson(const JsonNode &node);

    friend bool operator==(const DeferredFileLocator &a, const DeferredFileLocator &b);
};

[[nodiscard]] size_t qHash(const DeferredFileLocator &locator, size_t seed = 0);

} // namespace nemba
