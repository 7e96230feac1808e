#pragma once

#include "FileRepresentation.h"

#include <QHash>
#include <QString>

namespace nemba {

// One requested response: who asks, which agent runs it, and the caller's
// idempotency key.
struct ResponseRequestKey
{
    QString ownerID;
    QString agentID;
    QString requestID;

    friend bool operator==(const ResponseRequestKey &, const ResponseRequestKey &) = default;
};

[[nodiscard]] inline size_t qHash(const ResponseRequestKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.ownerID, key.agentID, key.requestID);
}

// One idempotent session creation: who asks, for which agent, under the caller's key.
struct SessionRequestKey
{
    QString ownerID;
    QString agentID;
    QString key;

    friend bool operator==(const SessionRequestKey &, const SessionRequestKey &) = default;
};

[[nodiscard]] inline size_t qHash(const SessionRequestKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.ownerID, key.agentID, key.key);
}

// One download in flight: concurrent requests of one owner for the same bytes share it.
struct DownloadKey
{
    QString ownerID;
    QString agentID;
    QString fileID;
    FileRepresentation representation = FileRepresentation::original;

    friend bool operator==(const DownloadKey &, const DownloadKey &) = default;
};

[[nodiscard]] inline size_t qHash(const DownloadKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.ownerID, key.agentID, key.fileID, rawValue(key.representation));
}

} // namespace nemba
