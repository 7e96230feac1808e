#pragma once

#include "foundation/data/Json.h"

#include <QString>

namespace nemba {

// The stable identifier of one configured bot. Bots managed on a computer read
// "managed.<computer id>.<agent id>"; nothing here interprets the text.
// JSON: {"rawValue": "<id>"}; a bare string is not accepted.
struct BackendID
{
    QString rawValue;

    // The id of a bot managed on a computer: "managed.<computer id>.<agent id>",
    // joined as they are; dots inside either part stay.
    [[nodiscard]] static BackendID managed(const QString &computerID, const QString &agentID);
    // The credential-store account that keeps a bot's API key: "backend.<id>".
    [[nodiscard]] static QString credentialAccount(const BackendID &id);

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static BackendID fromJson(const JsonNode &node);

    friend bool operator==(const BackendID &a, const BackendID &b);
    friend bool operator<(const BackendID &a, const BackendID &b);
};

[[nodiscard]] size_t qHash(const BackendID &id, size_t seed = 0);

// A notice that a bot's sessions, routines or capabilities changed and should be
// read again. Carries no detail.
struct BackendChange
{
    BackendID backendID;

    friend bool operator==(const BackendChange &, const BackendChange &) = default;
};

[[nodiscard]] inline size_t qHash(const BackendChange &change, size_t seed = 0)
{
    return qHash(change.backendID, seed);
}

} // namespace nemba
