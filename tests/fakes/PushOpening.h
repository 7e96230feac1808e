#pragma once

#include "FakePushRelay.h"
#include "PushContent.h"

#include "foundation/data/Json.h"
#include "foundation/system/Crypto.h"

#include <QJsonDocument>
#include <QtEndian>

#include <optional>

namespace nemba::test {

// The content a device reads from a push's "data" with its notification key;
// none when the sealed content does not open to a whole 1,024-byte record.
inline std::optional<PushNotificationContent> openPushContent(const FakePushRelay::Push &push,
                                                              const QByteArray &notificationKey)
{
    const QJsonObject payload = QJsonDocument::fromJson(push.payload).object();
    const QByteArray envelope = QByteArray::fromBase64(payload.value(QStringLiteral("data")).toString().toLatin1());
    const QByteArray key = crypto::hkdfSha256(notificationKey, envelope.first(16),
                                              QByteArray("com.quellbrook.nemba.push-content"), 32);
    const QByteArray padded = crypto::aes256GcmOpen(key, envelope.mid(16, 12), envelope.mid(28)).value_or(QByteArray());
    if (padded.size() != 1'024)
        return std::nullopt;
    const quint32 length = qFromBigEndian<quint32>(padded.constData());
    if (length > 1'020u)
        return std::nullopt;
    return decodeJson<PushNotificationContent>(padded.mid(4, qsizetype(length)));
}

} // namespace nemba::test
