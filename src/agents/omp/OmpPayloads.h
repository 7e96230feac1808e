#pragma once

#include "foundation/data/Json.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// The payloads of the commands sent to omp. Each one's members sit at the top
// level of the request line, beside "id" and "type".

namespace nemba {

struct OmpNoPayload
{
    [[nodiscard]] QJsonObject toJson() const { return {}; }
    friend bool operator==(const OmpNoPayload &, const OmpNoPayload &) = default;
};

// Members the caller built itself.
struct OmpJsonPayload
{
    QJsonObject members;

    [[nodiscard]] QJsonObject toJson() const { return members; }
    friend bool operator==(const OmpJsonPayload &, const OmpJsonPayload &) = default;
};

struct OmpImageContent
{
    QByteArray data;
    // An "image/…" type.
    QString mimeType;

    [[nodiscard]] QJsonObject toJson() const;
    friend bool operator==(const OmpImageContent &, const OmpImageContent &) = default;
};

struct OmpPromptPayload
{
    QString message;
    // Left out of the line when empty.
    QList<OmpImageContent> images;

    [[nodiscard]] QJsonObject toJson() const;
    friend bool operator==(const OmpPromptPayload &, const OmpPromptPayload &) = default;
};

struct OmpSwitchSessionPayload
{
    QString sessionPath;

    [[nodiscard]] QJsonObject toJson() const;
    friend bool operator==(const OmpSwitchSessionPayload &, const OmpSwitchSessionPayload &) = default;
};

struct OmpSetSessionNamePayload
{
    QString name;

    [[nodiscard]] QJsonObject toJson() const;
    friend bool operator==(const OmpSetSessionNamePayload &, const OmpSetSessionNamePayload &) = default;
};

struct OmpSetModelPayload
{
    QString provider;
    QString modelId;

    [[nodiscard]] QJsonObject toJson() const;
    friend bool operator==(const OmpSetModelPayload &, const OmpSetModelPayload &) = default;
};

struct OmpSetThinkingLevelPayload
{
    QString level;

    [[nodiscard]] QJsonObject toJson() const;
    friend bool operator==(const OmpSetThinkingLevelPayload &, const OmpSetThinkingLevelPayload &) = default;
};

struct OmpSubagentSubscriptionPayload
{
    QString level;

    [[nodiscard]] QJsonObject toJson() const;
    friend bool operator==(const OmpSubagentSubscriptionPayload &, const OmpSubagentSubscriptionPayload &) = default;
};

struct OmpNegotiateProtocolPayload
{
    qint64 protocolVersion = 0;

    [[nodiscard]] QJsonObject toJson() const;
    friend bool operator==(const OmpNegotiateProtocolPayload &, const OmpNegotiateProtocolPayload &) = default;
};

// The request line: one compact JSON object ending in a line feed, with "id"
// and "type" beside the members of `payload` when it is an object. A payload
// member named "id" or "type" never replaces the envelope's own.
[[nodiscard]] QByteArray encodeOmpRequest(const QString &id, const QString &type, const QJsonValue &payload);

// The same for a payload record; throws EncodingError when it cannot be encoded.
template<typename Payload>
    requires requires(const Payload &payload) { payload.toJson(); }
[[nodiscard]] QByteArray encodeOmpRequest(const QString &id, const QString &type, const Payload &payload)
{
    return encodeOmpRequest(id, type, QJsonValue(payload.toJson()));
}

} // namespace nemba
