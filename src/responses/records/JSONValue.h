#pragma once

#include "foundation/data/Json.h"

#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace nemba {

// Any JSON value, for the members a record does not model and for loosely
// typed payloads. Every number is a double (integers beyond 2^53 lose
// precision) and the order of object members is not kept.
class JSONValue
{
public:
    // In declaration order.
    enum class Kind { boolean, number, string, array, object, null };

    // The null value.
    JSONValue() = default;

    [[nodiscard]] static JSONValue boolean(bool value);
    [[nodiscard]] static JSONValue number(double value);
    [[nodiscard]] static JSONValue string(const QString &value);
    [[nodiscard]] static JSONValue array(const QList<JSONValue> &elements);
    [[nodiscard]] static JSONValue object(const QMap<QString, JSONValue> &members);
    [[nodiscard]] static JSONValue null() { return {}; }

    [[nodiscard]] Kind kind() const;

    // Each gives the payload of its own case only; a number is never a Boolean.
    [[nodiscard]] std::optional<bool> boolValue() const;
    [[nodiscard]] std::optional<double> numberValue() const;
    [[nodiscard]] std::optional<QString> stringValue() const;
    [[nodiscard]] std::optional<QList<JSONValue>> arrayValue() const;
    [[nodiscard]] std::optional<QMap<QString, JSONValue>> objectValue() const;
    // A number that equals itself rounded (halves away from zero) and fits a
    // signed 64-bit integer; none otherwise, and for every other case.
    [[nodiscard]] std::optional<qint64> intValue() const;

    // Integral numbers up to 2^53 are written in integer form; a number that is
    // not finite cannot be written (EncodingError).
    [[nodiscard]] QJsonValue toJson() const;
    // Any JSON value reads; JSON null gives the null case.
    [[nodiscard]] static JSONValue fromJson(const JsonNode &node);
    // As fromJson, but a number that is not finite fails to encode, as the
    // writer would refuse it.
    [[nodiscard]] static JSONValue fromEncoded(const QJsonValue &value, const CodingPath &path = {});

    // Same case and equal payloads: numbers as doubles (0 equals -0, NaN
    // equals nothing), strings under canonical equivalence, objects by key set.
    friend bool operator==(const JSONValue &a, const JSONValue &b);

private:
    explicit JSONValue(QJsonValue value)
        : m_value(std::move(value))
    {
    }

    // Every number is held as a double; never undefined.
    QJsonValue m_value{QJsonValue::Null};
};

// A record written as a JSON value, with dates as seconds since
// 2001-01-01T00:00:00Z. Fails with the record's EncodingError.
template<typename T>
[[nodiscard]] JSONValue jsonValue(const T &record)
{
    const JsonDateScope dates(JsonDateCoding::secondsSinceReferenceDate);
    return JSONValue::fromEncoded(toJsonValue(record));
}

// The value read as a record of type T, dates as in jsonValue. Fails with the
// record's DecodingError (or an EncodingError for a number that is not finite).
template<typename T>
[[nodiscard]] T decoded(const JSONValue &value)
{
    const JsonDateScope dates(JsonDateCoding::secondsSinceReferenceDate);
    return JsonNode(value.toJson()).decode<T>();
}

} // namespace nemba
