/*
 * Turns gateway messages into typed frames and requests into bytes, and checks the two handshake
 * steps in between. decodeFrame yields a Frame holding either a response or an event. While
 * connecting, challengeNonce reads the first frame and readHello the reply to the connect request;
 * later responses can go through isAcceptedReply and responseError. The functions keep no changing
 * state between calls. Bad input is thrown as a decoding, encoding or backend error, while
 * responseError hands its error back unthrown.
 */
#include "OpenClawProtocol.h"

#include "BackendError.h"
#include "foundation/data/Json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace nemba::openclaw {

namespace {

// Builds the error without throwing it. The path names just the member itself, so a wrong "code"
// inside "error" is reported under "code".
DecodingError mismatch(const QString &key, const QString &expected, const QJsonValue &found)
{
    return DecodingError::typeMismatch({key}, expected, found);
}

// An absent key and a wrong type give different errors. An explicit null counts as present and so
// is a mismatch; an empty string passes.
QString requiredString(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        throw DecodingError::keyNotFound({}, key);
    if (!value.isString())
        throw mismatch(key, QStringLiteral("string"), value);
    return value.toString();
}

// Null and absent both become none, so callers have one case to test. Other values such as false,
// 0 or "" stay as a payload.
std::optional<QJsonValue> optionalPayload(const QJsonObject &object)
{
    const QJsonValue value = object.value(QStringLiteral("payload"));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return value;
}

std::optional<std::int64_t> optionalInteger(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (const auto number = wholeNumber(value))
        return number;
    throw mismatch(key, QStringLiteral("integer"), value);
}

// Only code and message must be there. The other members may be absent or null, but a wrongly
// typed retryable or retryAfterMs throws.
WireError decodeWireError(const QJsonValue &value)
{
    if (!value.isObject())
        throw mismatch(QStringLiteral("error"), QStringLiteral("object"), value);
    const QJsonObject object = value.toObject();
    WireError error;
    error.code = requiredString(object, QStringLiteral("code"));
    error.message = requiredString(object, QStringLiteral("message"));
    const QJsonValue details = object.value(QStringLiteral("details"));
    if (!details.isUndefined() && !details.isNull())
        error.details = details;
    const QJsonValue retryable = object.value(QStringLiteral("retryable"));
    if (!retryable.isUndefined() && !retryable.isNull()) {
        if (!retryable.isBool())
            throw mismatch(QStringLiteral("retryable"), QStringLiteral("bool"), retryable);
        error.retryable = retryable.toBool();
    }
    error.retryAfterMs = optionalInteger(object, QStringLiteral("retryAfterMs"));
    return error;
}

// Searches arrays and objects to any depth. Qt writes infinity and NaN as null, so without this
// check a number would silently change its meaning in the output.
bool containsNonFinite(const QJsonValue &value)
{
    if (value.isDouble()) {
        // Qt keeps parsed integers apart; only a double can be infinite or NaN.
        return !std::isfinite(value.toDouble());
    }
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        return std::any_of(array.begin(), array.end(), [](const QJsonValue &element) { return containsNonFinite(element); });
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        return std::any_of(object.begin(), object.end(), [](const QJsonValue &member) { return containsNonFinite(member); });
    }
    return false;
}

// Pretty JSON with sorted keys (QJsonObject sorts) and "/" left as it is (Qt never escapes it).
QString prettyJson(const QJsonValue &value)
{
    // A QJsonDocument holds only an object or an array at its root, hence the separate path for
    // scalars. Trimming removes the newline that the indented form ends with.
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Indented)).trimmed();
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Indented)).trimmed();
    // A scalar: wrap it, write it and take the element back out.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // Drops the first and last byte, which are the brackets: [5] is three bytes and leaves 5, and
    // ["a"] leaves "a" with its quotes.
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

// An empty object counts as no payload, just like a missing one or a payload of another type.
bool isNonEmptyObject(const std::optional<QJsonValue> &value)
{
    return value && value->isObject() && !value->toObject().isEmpty();
}

BackendError handshakeRejected()
{
    return BackendError::badResponse(QStringLiteral("OpenClaw rejected the protocol-v4 handshake."));
}

} // namespace

QString prettyJSONText(const QJsonValue &value)
{
    return prettyJson(value);
}

QString WireError::description() const
{
    const QString head = code + QStringLiteral(": ") + message;
    // Details with a number JSON cannot write are left out whole, so the text never shows a
    // misleading null in its place.
    if (!details || containsNonFinite(*details))
        return head;
    return head + QStringLiteral("\n\nDetails:\n") + prettyJson(*details);
}

// Built on the first call and kept for the life of the program, so the reference stays valid. A
// name added here makes readHello refuse each gateway that does not list it.
const QStringList &requiredMethods()
{
    static const QStringList methods{
        QStringLiteral("agent"),         QStringLiteral("agents.list"),     QStringLiteral("artifacts.download"),
        QStringLiteral("chat.abort"),    QStringLiteral("chat.history"),    QStringLiteral("cron.list"),
        QStringLiteral("models.list"),   QStringLiteral("sessions.create"), QStringLiteral("sessions.delete"),
        QStringLiteral("sessions.list"), QStringLiteral("sessions.messages.subscribe"),
        QStringLiteral("sessions.patch"), QStringLiteral("tools.effective"),
    };
    return methods;
}

std::optional<std::int64_t> wholeNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // An integer is taken straight from its 64-bit form. Going through a double would round beyond
    // 2^53: 9007199254740993 would come back as 9007199254740992.
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong)
        return variant.toLongLong();
    // Here 5.5 is refused and -2^63, which a double holds exactly, is still accepted. The range
    // test must come before the cast, which is undefined for a value that does not fit.
    const double number = value.toDouble();
    // 2^63 itself does not fit; anything from there on is left as absent.
    if (!std::isfinite(number) || number != std::floor(number) || number < -9.2233720368547758e18
        || number >= 9.2233720368547758e18)
        return std::nullopt;
    return static_cast<std::int64_t>(number);
}

Frame decodeFrame(const QByteArray &message)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(message, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw DecodingError::dataCorrupted({}, parseError.errorString());
    if (!document.isObject())
        throw DecodingError::dataCorrupted({}, QStringLiteral("The frame is not a JSON object."));
    const QJsonObject object = document.object();
    // Compared as a JSON value, so a missing or non-string type matches neither branch and ends in
    // the error below.
    const QJsonValue type = object.value(QStringLiteral("type"));
    Frame frame;
    if (type == QJsonValue(QStringLiteral("res"))) {
        Response response;
        response.id = requiredString(object, QStringLiteral("id"));
        // Must be a real boolean. Reading a missing or mistyped value with toBool would give false
        // and pass for a rejected request.
        const QJsonValue ok = object.value(QStringLiteral("ok"));
        if (ok.isUndefined())
            throw DecodingError::keyNotFound({}, QStringLiteral("ok"));
        if (!ok.isBool())
            throw mismatch(QStringLiteral("ok"), QStringLiteral("bool"), ok);
        response.ok = ok.toBool();
        response.payload = optionalPayload(object);
        // Decoded whatever ok says, so a malformed error object fails even a successful response.
        const QJsonValue error = object.value(QStringLiteral("error"));
        if (!error.isUndefined() && !error.isNull())
            response.error = decodeWireError(error);
        frame.response = std::move(response);
    } else if (type == QJsonValue(QStringLiteral("event"))) {
        Event event;
        event.event = requiredString(object, QStringLiteral("event"));
        event.payload = optionalPayload(object);
        event.seq = optionalInteger(object, QStringLiteral("seq"));
        frame.event = std::move(event);
    } else {
        throw DecodingError::dataCorrupted({QStringLiteral("type")}, QStringLiteral("Unknown frame type."));
    }
    return frame;
}

QByteArray encodeRequest(const QString &id, const QString &method, const QJsonValue &params)
{
    if (containsNonFinite(params))
        throw EncodingError({QStringLiteral("params")}, QStringLiteral("A number that is not finite cannot be sent."));
    // QJsonObject would sort the envelope's keys: the gateway expects them in this order.
    auto text = [](const QString &value) { return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1); };
    QByteArray paramsText;
    if (params.isObject())
        paramsText = QJsonDocument(params.toObject()).toJson(QJsonDocument::Compact);
    else if (params.isArray())
        paramsText = QJsonDocument(params.toArray()).toJson(QJsonDocument::Compact);
    else
        paramsText = QJsonDocument(QJsonArray{params}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    // An undefined value has no JSON form; null keeps the params key in the envelope.
    if (params.isUndefined())
        paramsText = QByteArrayLiteral("null");
    // The id and method pass through the JSON writer, which quotes and escapes them. Id "A",
    // method "chat.abort" and an empty object give
    // {"type":"req","id":"A","method":"chat.abort","params":{}}.
    return QByteArrayLiteral("{\"type\":\"req\",\"id\":") + text(id) + QByteArrayLiteral(",\"method\":") + text(method)
         + QByteArrayLiteral(",\"params\":") + paramsText + '}';
}

QString newRequestID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Does not look at ok, so the caller must already have decided that the request failed. Without an
// error object a general text stands in.
std::exception_ptr responseError(const Response &response)
{
    if (response.error)
        return std::make_exception_ptr(BackendError::server(response.error->description()));
    return std::make_exception_ptr(BackendError::server(QStringLiteral("OpenClaw rejected a request.")));
}

// All three conditions are needed: a reply with ok false is not an interim one, even if its status
// says "accepted".
bool isAcceptedReply(const Response &response)
{
    return response.ok && isNonEmptyObject(response.payload)
        && response.payload->toObject().value(QStringLiteral("status")) == QJsonValue(QStringLiteral("accepted"));
}

QString challengeNonce(const Frame &frame)
{
    // One error serves both checks, so a wrong frame and a blank nonce look the same to the
    // caller.
    const BackendError noChallenge = BackendError::badResponse(QStringLiteral("OpenClaw did not send a connection challenge."));
    if (!frame.event || frame.event->event != QStringLiteral("connect.challenge") || !isNonEmptyObject(frame.event->payload))
        throw noChallenge;
    const QJsonValue nonce = frame.event->payload->toObject().value(QStringLiteral("nonce"));
    // Trimming is only for the blank test; the nonce is returned exactly as received, spaces
    // included.
    if (!nonce.isString() || nonce.toString().trimmed().isEmpty())
        throw noChallenge;
    return nonce.toString();
}

Hello readHello(const Frame &frame, const QString &connectID)
{
    if (!frame.response)
        throw handshakeRejected();
    const Response &response = *frame.response;
    // The id ties the reply to our connect request, and the type tells a hello from other
    // successful payloads. Once this holds, response.payload can be dereferenced below.
    const bool helloOk = response.id == connectID && response.ok && isNonEmptyObject(response.payload)
                      && response.payload->toObject().value(QStringLiteral("type")) == QJsonValue(QStringLiteral("hello-ok"));
    if (!helloOk) {
        // The gateway's own reason takes precedence over the general handshake text.
        if (response.error)
            throw BackendError::server(response.error->description());
        throw handshakeRejected();
    }
    const QJsonObject payload = response.payload->toObject();
    Hello hello;
    // Each step yields an empty value when a member is absent or of another type, so a hello
    // without a method list fails below with every required method named as missing.
    const QJsonArray methods = payload.value(QStringLiteral("features")).toObject().value(QStringLiteral("methods")).toArray();
    for (const QJsonValue &method : methods) {
        if (method.isString())
            hello.methods.insert(method.toString());
    }
    // Gathers all the gaps before throwing, so the message names them together.
    QStringList missing;
    for (const QString &method : requiredMethods()) {
        if (!hello.methods.contains(method))
            missing.append(method);
    }
    if (!missing.isEmpty()) {
        std::sort(missing.begin(), missing.end());
        throw BackendError::unsupported(QStringLiteral("Nemba requires OpenClaw 2026.7.1 or later. This gateway is missing: ")
                                        + missing.join(QStringLiteral(", ")));
    }
    // Limits are read leniently: an absent, fractional or non-numeric one stays none and does not
    // fail the handshake. Zero and negative numbers pass through unchanged, so users of these
    // fields must allow for them.
    const QJsonObject policy = payload.value(QStringLiteral("policy")).toObject();
    hello.maxPayload = wholeNumber(policy.value(QStringLiteral("maxPayload")));
    const QJsonObject attachments = policy.value(QStringLiteral("attachments")).toObject();
    hello.maxAttachmentBytes = wholeNumber(attachments.value(QStringLiteral("maxBytes")));
    hello.maxImageBytes = wholeNumber(attachments.value(QStringLiteral("maxImageBytes")));
    return hello;
}

// This alphabet has "-" and "_" where plain base64 has "+" and "/". The bytes FB FF, "+/8=" in
// plain base64, become "-_8".
QString base64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace nemba::openclaw
