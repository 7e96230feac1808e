/*
 * Holds any JSON value in one QJsonValue and reads, compares and writes it. Values from outside
 * pass through normalized, which makes every number a double, while the factory functions build on
 * parts that already keep that rule. On the way out, written gives whole numbers their integer
 * form again and refuses those that are not finite. normalized, written and equalValues all
 * recurse through arrays and objects, so nested values follow the same rules as the outermost one.
 */
#include "JSONValue.h"

#include "foundation/text/Text.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

namespace nemba {

namespace {

// The largest magnitude up to which every integer has a double of its own.
constexpr double kExactIntegerLimit = 9007199254740992.0; // 2^53

// Names an array position within a coding path, counted from 0. For {"a":[1,NaN]} the path of the
// failing number is "a", then "Index 1".
QString indexKey(qsizetype index)
{
    return QStringLiteral("Index %1").arg(index);
}

// Holds every number as a double; with `checkFinite`, a number that is not
// finite fails as the writer would.
QJsonValue normalized(const QJsonValue &value, const CodingPath &path, bool checkFinite)
{
    switch (value.type()) {
    case QJsonValue::Double: {
        // An integer beyond 2^53 is rounded here: 9007199254740993 becomes 9007199254740992.
        const double number = value.toDouble();
        // encodeDouble is called only for the error it raises, so its result is dropped. The path
        // tells which nested number was refused.
        if (checkFinite)
            (void)json_detail::encodeDouble(number, path);
        return QJsonValue(number);
    }
    case QJsonValue::Array: {
        const QJsonArray source = value.toArray();
        QJsonArray result;
        for (qsizetype i = 0; i < source.size(); ++i)
            result.append(normalized(source.at(i), path + QStringList{indexKey(i)}, checkFinite));
        return result;
    }
    case QJsonValue::Object: {
        const QJsonObject source = value.toObject();
        QJsonObject result;
        for (auto it = source.constBegin(); it != source.constEnd(); ++it)
            result.insert(it.key(), normalized(it.value(), path + QStringList{it.key()}, checkFinite));
        return result;
    }
    // Undefined becomes null because m_value must never be undefined: inserting an undefined value
    // into a QJsonObject removes the key instead of storing it.
    case QJsonValue::Undefined:
        return QJsonValue(QJsonValue::Null);
    case QJsonValue::Null:
    case QJsonValue::Bool:
    case QJsonValue::String:
        break;
    }
    return value;
}

// The counterpart of normalized for output. It builds a new value and leaves the stored one with
// its doubles.
QJsonValue written(const QJsonValue &value, const CodingPath &path)
{
    switch (value.type()) {
    case QJsonValue::Double: {
        const double number = value.toDouble();
        (void)json_detail::encodeDouble(number, path);
        // 3.0 is written as 3 and -0.0 as 0, while 2.5 stays a double. 1e300 is whole too but lies
        // above the limit, so it also stays a double; the limit keeps the cast to qint64 within
        // range. Infinity equals its own truncation, but the encodeDouble call above has already
        // refused it.
        if (std::trunc(number) == number && std::fabs(number) <= kExactIntegerLimit)
            return QJsonValue(qint64(number));
        return value;
    }
    case QJsonValue::Array: {
        const QJsonArray source = value.toArray();
        QJsonArray result;
        for (qsizetype i = 0; i < source.size(); ++i)
            result.append(written(source.at(i), path + QStringList{indexKey(i)}));
        return result;
    }
    case QJsonValue::Object: {
        const QJsonObject source = value.toObject();
        QJsonObject result;
        for (auto it = source.constBegin(); it != source.constEnd(); ++it)
            result.insert(it.key(), written(it.value(), path + QStringList{it.key()}));
        return result;
    }
    case QJsonValue::Null:
    case QJsonValue::Bool:
    case QJsonValue::String:
    case QJsonValue::Undefined:
        break;
    }
    return value;
}

// Values of different types are never equal, so the number 1 does not equal true or "1". A NaN
// makes its whole array or object unequal, even to itself.
bool equalValues(const QJsonValue &a, const QJsonValue &b)
{
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return true;
    case QJsonValue::Bool:
        return a.toBool() == b.toBool();
    case QJsonValue::Double:
        return a.toDouble() == b.toDouble();
    case QJsonValue::String:
        return canonicallyEqual(a.toString(), b.toString());
    case QJsonValue::Array: {
        const QJsonArray x = a.toArray();
        const QJsonArray y = b.toArray();
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i) {
            if (!equalValues(x.at(i), y.at(i)))
                return false;
        }
        return true;
    }
    case QJsonValue::Object: {
        const QJsonObject x = a.toObject();
        const QJsonObject y = b.toObject();
        // With equal sizes and unique keys, finding each key of x in y is enough to prove that
        // both have the same keys, so y needs no loop of its own. Unlike string values, keys are
        // looked up exactly, not by canonical equivalence.
        if (x.size() != y.size())
            return false;
        for (auto it = x.constBegin(); it != x.constEnd(); ++it) {
            const auto other = y.constFind(it.key());
            if (other == y.constEnd() || !equalValues(it.value(), other.value()))
                return false;
        }
        return true;
    }
    }
    return false;
}

} // namespace

JSONValue JSONValue::boolean(bool value)
{
    return JSONValue(QJsonValue(value));
}

// Takes NaN and infinity without complaint; they fail later, when toJson writes the value.
JSONValue JSONValue::number(double value)
{
    return JSONValue(QJsonValue(value));
}

JSONValue JSONValue::string(const QString &value)
{
    return JSONValue(QJsonValue(value));
}

// The elements' inner values are appended as they are. They need no normalizing, since each
// JSONValue already holds its numbers as doubles.
JSONValue JSONValue::array(const QList<JSONValue> &elements)
{
    QJsonArray array;
    for (const JSONValue &element : elements)
        array.append(element.m_value);
    return JSONValue(array);
}

JSONValue JSONValue::object(const QMap<QString, JSONValue> &members)
{
    QJsonObject object;
    for (auto it = members.constBegin(); it != members.constEnd(); ++it)
        object.insert(it.key(), it.value().m_value);
    return JSONValue(object);
}

// Undefined shares the null result, although m_value is not meant to hold it.
JSONValue::Kind JSONValue::kind() const
{
    switch (m_value.type()) {
    case QJsonValue::Bool:
        return Kind::boolean;
    case QJsonValue::Double:
        return Kind::number;
    case QJsonValue::String:
        return Kind::string;
    case QJsonValue::Array:
        return Kind::array;
    case QJsonValue::Object:
        return Kind::object;
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return Kind::null;
}

std::optional<bool> JSONValue::boolValue() const
{
    if (!m_value.isBool())
        return std::nullopt;
    return m_value.toBool();
}

std::optional<double> JSONValue::numberValue() const
{
    if (!m_value.isDouble())
        return std::nullopt;
    return m_value.toDouble();
}

std::optional<QString> JSONValue::stringValue() const
{
    if (!m_value.isString())
        return std::nullopt;
    return m_value.toString();
}

// Builds a new list on every call, so changing it leaves this value untouched. An empty array
// gives an empty list, not nullopt.
std::optional<QList<JSONValue>> JSONValue::arrayValue() const
{
    if (!m_value.isArray())
        return std::nullopt;
    const QJsonArray array = m_value.toArray();
    QList<JSONValue> elements;
    elements.reserve(array.size());
    // The private constructor skips normalized, which is enough because parts of a normalized
    // value are normalized themselves.
    for (const QJsonValue &element : array)
        elements.append(JSONValue(element));
    return elements;
}

std::optional<QMap<QString, JSONValue>> JSONValue::objectValue() const
{
    if (!m_value.isObject())
        return std::nullopt;
    const QJsonObject object = m_value.toObject();
    QMap<QString, JSONValue> members;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        members.insert(it.key(), JSONValue(it.value()));
    return members;
}

// 3.0 gives 3; 2.5 gives none, as it rounds to 3. Infinity passes the rounding test and is stopped
// by the range tests. The lower bound, -2^63, is itself accepted. Large integers may already have
// been rounded when they were read.
std::optional<qint64> JSONValue::intValue() const
{
    if (!m_value.isDouble())
        return std::nullopt;
    const double number = m_value.toDouble();
    // 2^63 is the first double past the range; NaN fails the first test.
    if (std::round(number) != number || number < -9223372036854775808.0 || number >= 9223372036854775808.0)
        return std::nullopt;
    return qint64(number);
}

QJsonValue JSONValue::toJson() const
{
    return written(m_value, {});
}

// Leaves numbers that are not finite unchecked, so one held by the node surfaces only when toJson
// is called. The node's path is handed on to normalized.
JSONValue JSONValue::fromJson(const JsonNode &node)
{
    return JSONValue(normalized(node.value(), node.path(), false));
}

// Checks while converting, so jsonValue fails at once for a record with a NaN instead of handing
// out a value that cannot be written.
JSONValue JSONValue::fromEncoded(const QJsonValue &value, const CodingPath &path)
{
    return JSONValue(normalized(value, path, true));
}

bool operator==(const JSONValue &a, const JSONValue &b)
{
    return equalValues(a.m_value, b.m_value);
}

} // namespace nemba
