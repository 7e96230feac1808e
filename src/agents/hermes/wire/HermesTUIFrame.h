#pragma once

#include "foundation/system/NembaError.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>

namespace nemba {

// A notification from the gateway, or a request the gateway waits on an
// answer to. `payload` is the JSON text of the event body (of a request, its
// params), empty when there was none; consumers parse it again.
struct HermesTUIEvent
{
    QString type;
    // Empty when the frame named no session.
    QString sessionID;
    QByteArray payload;
    // A request's id as the gateway wrote it (a string or an integer);
    // undefined for a notification.
    QJsonValue requestID = QJsonValue::Undefined;

    [[nodiscard]] bool isRequest() const { return !requestID.isUndefined(); }
    // The request id as text: the id of the card it becomes.
    [[nodiscard]] QString requestKey() const;

    friend bool operator==(const HermesTUIEvent &, const HermesTUIEvent &) = default;
};

// A JSON-RPC error object. Thrown unchanged to the caller whose request failed.
class HermesTUIFailure : public NembaError
{
public:
    HermesTUIFailure(std::int64_t code, QString message, QByteArray data)
        : code(code)
        , message(std::move(message))
        , data(std::move(data))
    {
    }

    std::int64_t code = 0;
    QString message;
    // JSON text of the error's "data", empty when there was none.
    QByteArray data;

    // The message, or a sentence naming the code when the message is blank,
    // as the back end words it.
    [[nodiscard]] QString description() const override;

    friend bool operator==(const HermesTUIFailure &a, const HermesTUIFailure &b)
    {
        return a.code == b.code && a.message == b.message && a.data == b.data;
    }
};

// What a response carried: the JSON text of its "result" (empty for null or
// absent), or a failure.
using HermesTUIReply = std::variant<QByteArray, HermesTUIFailure>;

// One classified line from the gateway.
struct HermesTUIFrame
{
    struct Reply
    {
        std::int64_t id = 0;
        HermesTUIReply reply;
        friend bool operator==(const Reply &, const Reply &) = default;
    };
    // An error object that names no request.
    struct Unattributed
    {
        HermesTUIFailure failure;
        friend bool operator==(const Unattributed &, const Unattributed &) = default;
    };

    std::variant<Reply, HermesTUIEvent, Unattributed> value;

    // The frame a line holds, or none for a line Nemba does not understand.
    // A request from the gateway (a method other than "event" with a string or
    // integer id) comes as an event whose type is the method.
    [[nodiscard]] static std::optional<HermesTUIFrame> decode(const QByteArray &line);

    friend bool operator==(const HermesTUIFrame &, const HermesTUIFrame &) = default;
};

// The parameters of a method that takes none: an empty object on the wire.
struct HermesTUINoParams
{
    [[nodiscard]] QJsonObject toJson() const { return {}; }
};

// Compact JSON text of a member; empty for absent or null. Scalars keep their
// JSON form (a string its quotes).
[[nodiscard]] QByteArray serializedJsonMember(const QJsonValue &value);

// A request id as text (a string as it is, an integer in decimals); empty
// for anything else.
[[nodiscard]] QString hermesTUIRequestKey(const QJsonValue &id);

// The exact 64-bit integer a JSON number holds, if it holds one.
[[nodiscard]] std::optional<std::int64_t> exactJsonInteger(const QJsonValue &value);

// One request line: the compact object and its line feed.
[[nodiscard]] QByteArray hermesTUIRequestLine(std::int64_t id, const QString &method, const QJsonObject &params);

// The line answering the gateway's request `id` with `result`.
[[nodiscard]] QByteArray hermesTUIResultLine(const QJsonValue &id, const QJsonObject &result);
// The line refusing the gateway's request `id`.
[[nodiscard]] QByteArray hermesTUIErrorLine(const QJsonValue &id, std::int64_t code, const QString &message);

} // namespace nemba
