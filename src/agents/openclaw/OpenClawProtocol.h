#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <optional>

namespace nemba::openclaw {

// The frames of an OpenClaw gateway's WebSocket: requests we send, responses
// and events it sends, each one JSON object per message.

struct WireError
{
    QString code;
    QString message;
    std::optional<QJsonValue> details;
    std::optional<bool> retryable;
    std::optional<std::int64_t> retryAfterMs;

    // "code: message", then the details as sorted, pretty JSON when there are any.
    [[nodiscard]] QString description() const;
};

struct Response
{
    QString id;
    bool ok = false;
    std::optional<QJsonValue> payload;
    std::optional<WireError> error;
};

struct Event
{
    QString event;
    std::optional<QJsonValue> payload;
    std::optional<std::int64_t> seq;
};

struct Frame
{
    std::optional<Response> response;
    std::optional<Event> event;
};

// What a hello-ok tells the connection.
struct Hello
{
    QSet<QString> methods;
    std::optional<std::int64_t> maxPayload;
    std::optional<std::int64_t> maxAttachmentBytes;
    std::optional<std::int64_t> maxImageBytes;
};

inline constexpr std::int64_t defaultMaxPayload = 26'214'400;
inline constexpr int protocolVersion = 4;

// The methods a gateway must offer for the handshake to succeed, in ascending order.
[[nodiscard]] const QStringList &requiredMethods();

// Reads one received message; throws a DecodingError.
[[nodiscard]] Frame decodeFrame(const QByteArray &message);

// The UTF-8 JSON of a request with its keys in wire order. Throws an
// EncodingError when params hold a number JSON cannot write.
[[nodiscard]] QByteArray encodeRequest(const QString &id, const QString &method, const QJsonValue &params);

// A fresh request id: an upper-case UUID without braces.
[[nodiscard]] QString newRequestID();

// The server error a rejected request settles with.
[[nodiscard]] std::exception_ptr responseError(const Response &response);
// True for an interim "accepted" reply (meaningful only under expectsFinal).
[[nodiscard]] bool isAcceptedReply(const Response &response);

// The challenge nonce of the first frame, untrimmed; throws the challenge error.
[[nodiscard]] QString challengeNonce(const Frame &frame);
// Checks the reply to the connect request; throws the handshake errors (a
// gateway's error reply as the server failure with its text).
[[nodiscard]] Hello readHello(const Frame &frame, const QString &connectID);

// A whole number that fits 64 bits, else none.
[[nodiscard]] std::optional<std::int64_t> wholeNumber(const QJsonValue &value);

// Pretty JSON with sorted keys and "/" unescaped; a scalar as its JSON text.
[[nodiscard]] QString prettyJSONText(const QJsonValue &value);

// Base64url without padding.
[[nodiscard]] QString base64Url(const QByteArray &bytes);

} // namespace nemba::openclaw
