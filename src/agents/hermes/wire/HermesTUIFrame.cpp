/*
 * Turns single lines of gateway output into typed frames and builds the lines sent back. decode()
 * sorts a line by its "method" member: a request or an event becomes a HermesTUIEvent, and
 * anything else is tried as a reply to one of our own numbered requests. Bodies are kept as JSON
 * text, so the reader of an event or a result parses them again. The three line builders are the
 * other direction and share one format, compact JSON-RPC 2.0 closed by a line feed.
 */
#include "HermesTUIFrame.h"

#include "foundation/data/Json.h"
#include "foundation/text/Text.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace nemba {

QString HermesTUIFailure::description() const
{
    if (!isBlank(message))
        return message;
    return QStringLiteral("Hermes refused the request (code %1).").arg(code);
}

QByteArray serializedJsonMember(const QJsonValue &value)
{
    if (value.isNull() || value.isUndefined())
        return {};
    return serializeJson(value);
}

std::optional<std::int64_t> exactJsonInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // toInteger answers its fallback for anything that is not a whole qint64,
    // so two different fallbacks tell a real value from a refusal.
    const qint64 first = value.toInteger(0);
    // For example 7 reads as 7 both times and is accepted, while 2.5 reads as 0 and then 1 and is
    // refused. Even 0 and 1 pass, since each of them reads the same under both fallbacks.
    const qint64 second = value.toInteger(1);
    if (first != second)
        return std::nullopt;
    return first;
}

QString hermesTUIRequestKey(const QJsonValue &id)
{
    // The string "7" and the number 7 give the same text, so a key cannot be turned back into the
    // id. An answer has to carry the stored requestID, which keeps the form the gateway used.
    if (id.isString())
        return id.toString();
    if (const std::optional<std::int64_t> number = exactJsonInteger(id))
        return QString::number(*number);
    return {};
}

QString HermesTUIEvent::requestKey() const
{
    return hermesTUIRequestKey(requestID);
}

std::optional<HermesTUIFrame> HermesTUIFrame::decode(const QByteArray &line)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();

    // The method is looked at before the id because a gateway request carries both; testing the id
    // first would take that request for a reply to one of our calls.
    const QJsonValue method = object.value(QLatin1String("method"));
    if (method.isString()) {
        if (method.toString() != QLatin1String("event")) {
            const QJsonValue id = object.value(QLatin1String("id"));
            // An empty string is no usable id, as hermesTUIRequestKey() answers empty text for ids
            // it cannot express.
            const bool usableID = (id.isString() && !id.toString().isEmpty()) || exactJsonInteger(id);
            const QJsonValue params = object.value(QLatin1String("params"));
            // Missing or null params are accepted and give an empty payload; an array or a scalar
            // makes the whole line unreadable.
            if (!usableID || method.toString().isEmpty() || !(params.isObject() || params.isUndefined() || params.isNull()))
                return std::nullopt;
            const QJsonValue session = params.toObject().value(QLatin1String("session_id"));
            HermesTUIEvent request{method.toString(), session.isString() ? session.toString() : QString(),
                                   params.isObject() ? serializeJson(params) : QByteArray(), id};
            return HermesTUIFrame{std::move(request)};
        }
        const QJsonValue params = object.value(QLatin1String("params"));
        if (!params.isObject())
            return std::nullopt;
        const QJsonObject event = params.toObject();
        const QJsonValue type = event.value(QLatin1String("type"));
        if (!type.isString())
            return std::nullopt;
        const QJsonValue session = event.value(QLatin1String("session_id"));
        return HermesTUIFrame{HermesTUIEvent{type.toString(), session.isString() ? session.toString() : QString(),
                                             serializedJsonMember(event.value(QLatin1String("payload")))}};
    }

    // Our requests are numbered with integers, so a string id leaves this empty and the line
    // cannot become a Reply.
    const std::optional<std::int64_t> id = exactJsonInteger(object.value(QLatin1String("id")));
    const QJsonValue errorValue = object.value(QLatin1String("error"));
    // An error object wins over a "result" in the same line. A code that is missing or not a whole
    // number becomes 0, and the failure is still reported.
    if (errorValue.isObject()) {
        const QJsonObject errorObject = errorValue.toObject();
        const QJsonValue message = errorObject.value(QLatin1String("message"));
        HermesTUIFailure failure(exactJsonInteger(errorObject.value(QLatin1String("code"))).value_or(0),
                                 message.isString() ? message.toString() : QString(),
                                 serializedJsonMember(errorObject.value(QLatin1String("data"))));
        if (id)
            return HermesTUIFrame{Reply{*id, std::move(failure)}};
        return HermesTUIFrame{Unattributed{std::move(failure)}};
    }
    // A reply without a "result" member still counts, with empty text, so the caller waiting on
    // this id gets its answer.
    if (id)
        return HermesTUIFrame{Reply{*id, serializedJsonMember(object.value(QLatin1String("result")))}};
    return std::nullopt;
}

QByteArray hermesTUIRequestLine(std::int64_t id, const QString &method, const QJsonObject &params)
{
    const QJsonObject request{
        {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("id"), qint64(id)},
        {QStringLiteral("method"), method},
        {QStringLiteral("params"), params},
    };
    // Compact output escapes line breaks inside strings, so the line feed added here is the only
    // one and marks the end of the message.
    return QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray hermesTUIResultLine(const QJsonValue &id, const QJsonObject &result)
{
    const QJsonObject response{
        {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("id"), id},
        {QStringLiteral("result"), result},
    };
    return QJsonDocument(response).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray hermesTUIErrorLine(const QJsonValue &id, std::int64_t code, const QString &message)
{
    // The cast picks QJsonValue's qint64 constructor; where std::int64_t is a plain long, the
    // choice of constructor would be ambiguous without it.
    const QJsonObject error{{QStringLiteral("code"), qint64(code)}, {QStringLiteral("message"), message}};
    const QJsonObject response{
        {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("id"), id},
        {QStringLiteral("error"), error},
    };
    return QJsonDocument(response).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace nemba
