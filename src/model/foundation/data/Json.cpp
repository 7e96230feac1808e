/*
 * Turns JSON text into checked C++ values and back, raising an error that names the path to the
 * offending value. Decoding starts in parseJson, moves through JsonNode and JsonObject, which
 * extend the path at each step, and ends in the json_detail functions that the JsonCoding
 * templates call for single values. Encoding ends in serializeJson. The one piece of shared state
 * is a per-thread date coding, which JsonDateScope sets and the date functions read, so a scope
 * must be alive before a date is decoded or encoded.
 */
#include "Json.h"

#include "foundation/text/Base64.h"
#include "foundation/text/Text.h"
#include "foundation/time/InternetDate.h"

#include <QCborValue>

#include <cmath>

namespace nemba {

namespace {

// Seconds between 1970-01-01 and 2001-01-01, the reference date of the default coding.
constexpr double kReferenceDateOffset = 978307200.0;

// Each thread has its own copy, starting at the reference-date coding. A scope opened on one
// thread therefore has no effect on work handed to another, which must open its own.
thread_local JsonDateCoding t_dateCoding = JsonDateCoding::secondsSinceReferenceDate;

// Wording for the "but found ..." half of a mismatch message. Null and undefined read the same
// here, just as JsonNode::isNull() treats them alike.
QString foundText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("a bool");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("a dictionary");
    }
    return QStringLiteral("a value");
}

} // namespace

DecodingError::DecodingError(Kind kind, CodingPath codingPath, QString debugDescription)
    : m_kind(kind)
    , m_codingPath(std::move(codingPath))
    , m_debugDescription(std::move(debugDescription))
{
}

DecodingError DecodingError::typeMismatch(const CodingPath &path, const QString &expected, const QJsonValue &found)
{
    return DecodingError(Kind::typeMismatch, path,
                         QStringLiteral("Expected to decode %1 but found %2 instead.").arg(expected, foundText(found)));
}

// Takes the path of the container, not of the key, and appends the key itself. With container path
// "items", "Index 2" and key "id", pathText() gives "items.Index 2.id". The other factories expect
// the full path to the value.
DecodingError DecodingError::keyNotFound(const CodingPath &containerPath, const QString &key)
{
    return DecodingError(Kind::keyNotFound, containerPath + QStringList{key},
                         QStringLiteral("No value associated with key \"%1\".").arg(key));
}

DecodingError DecodingError::valueNotFound(const CodingPath &path, const QString &expected)
{
    return DecodingError(Kind::valueNotFound, path,
                         QStringLiteral("Expected %1 value but found null instead.").arg(expected));
}

DecodingError DecodingError::dataCorrupted(const CodingPath &path, const QString &debugDescription)
{
    return DecodingError(Kind::dataCorrupted, path, debugDescription);
}

// General text that tells absent data from malformed data. The exact cause and place stay in
// debugDescription() and codingPath().
QString DecodingError::description() const
{
    switch (m_kind) {
    case Kind::keyNotFound:
    case Kind::valueNotFound:
        return QStringLiteral("The data couldn\u2019t be read because it is missing.");
    case Kind::typeMismatch:
    case Kind::dataCorrupted:
        break;
    }
    return QStringLiteral("The data couldn\u2019t be read because it isn\u2019t in the correct format.");
}

EncodingError::EncodingError(CodingPath codingPath, QString debugDescription)
    : m_codingPath(std::move(codingPath))
    , m_debugDescription(std::move(debugDescription))
{
}

QString EncodingError::description() const
{
    return QStringLiteral("The data couldn\u2019t be written because it isn\u2019t in the correct format.");
}

// The initializer saves the coding in force before the body replaces it, so scopes can nest.
JsonDateScope::JsonDateScope(JsonDateCoding coding)
    : m_previous(t_dateCoding)
{
    t_dateCoding = coding;
}

// Puts back the saved coding, also when a decode or encode leaves by exception. Nested scopes must
// end in reverse order on the thread that opened them, or a stale coding is restored.
JsonDateScope::~JsonDateScope()
{
    t_dateCoding = m_previous;
}

JsonDateCoding JsonDateScope::current()
{
    return t_dateCoding;
}

// The container inherits this node's path, so errors about its keys continue from here. A null
// fails as valueNotFound rather than typeMismatch, because throwTypeMismatch separates the two.
JsonObject JsonNode::object() const
{
    if (!m_value.isObject())
        json_detail::throwTypeMismatch(*this, QStringLiteral("Dictionary"));
    return JsonObject(m_value.toObject(), m_path);
}

QJsonArray JsonNode::array() const
{
    if (!m_value.isArray())
        json_detail::throwTypeMismatch(*this, QStringLiteral("Array"));
    return m_value.toArray();
}

// The caller passes the array in, so a loop converts the node once instead of per element.
// Positions count from 0. An index outside the array yields an undefined value, which the node
// reports as null.
JsonNode JsonNode::element(const QJsonArray &array, qsizetype index) const
{
    return JsonNode(array.at(index), m_path + QStringList{QStringLiteral("Index %1").arg(index)});
}

// Stricter than contains(), which is also true for a key holding null.
bool JsonObject::hasValue(const QString &key) const
{
    const auto it = m_object.constFind(key);
    return it != m_object.constEnd() && !it->isNull();
}

// Counts matches over the expected names instead of checking the object's size, so extra keys do
// no harm: with names "a" and "b", {"a":{},"x":1} selects "a", while {"a":{},"b":{}} fails. Names
// in the list must be distinct, since a repeated one would be counted twice. The payload must
// itself be an object; a null or scalar there fails with the case name in the path.
JsonCase readSingleCase(const JsonNode &node, const QStringList &caseNames)
{
    const JsonObject container = node.object();
    QString found;
    int count = 0;
    for (const QString &name : caseNames) {
        if (container.contains(name)) {
            found = name;
            ++count;
        }
    }
    if (count != 1)
        throw DecodingError(DecodingError::Kind::typeMismatch, node.path(),
                            QStringLiteral("Invalid number of keys found, expected one."));
    return JsonCase{found, container.node(found).object()};
}

QJsonObject writeSingleCase(const QString &caseName, const QJsonObject &payload)
{
    return QJsonObject{{caseName, payload}};
}

// For a case with one unnamed payload value, which sits under "_0" because readSingleCase accepts
// only an object as payload.
QJsonObject writeSingleCaseValue(const QString &caseName, const QJsonValue &payload)
{
    return QJsonObject{{caseName, QJsonObject{{QStringLiteral("_0"), payload}}}};
}

QJsonValue parseJson(const QByteArray &data)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error == QJsonParseError::NoError)
        return document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
    // Bare scalars are valid JSON texts too; QJsonDocument only takes containers.
    const QByteArray trimmed = data.trimmed();
    // Wrapping the text in brackets makes a scalar parseable: 42 becomes [42], and element 0 is
    // returned. Text that already opens a container is not retried, as its first error is the real
    // one. The size check rejects empty input, which gives [], and "1,2", which gives two
    // elements.
    if (!trimmed.startsWith('{') && !trimmed.startsWith('[')) {
        QJsonParseError wrappedError{};
        const QJsonDocument wrapped = QJsonDocument::fromJson("[" + data + "]", &wrappedError);
        if (wrappedError.error == QJsonParseError::NoError && wrapped.array().size() == 1)
            return wrapped.array().at(0);
    }
    // Reports the error of the first parse, whose position refers to the caller's text and not to
    // the wrapped copy.
    throw DecodingError::dataCorrupted({}, QStringLiteral("The given data was not valid JSON: %1.").arg(error.errorString()));
}

QByteArray serializeJson(const QJsonValue &value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    // A scalar is written as a one-element array and the brackets are cut off: "a" becomes ["a"],
    // then "a" again. This relies on the compact format, which adds no white space or line break
    // around the brackets.
    QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

// Never throws, unlike decodeString: a value of another type simply gives none.
std::optional<QString> nonBlankString(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return nonBlank(value.toString());
}

namespace json_detail {

// Common exit for a value of the wrong type. Null and undefined become valueNotFound, so a caller
// can tell an absent value from one of another type.
void throwTypeMismatch(const JsonNode &node, const QString &expected)
{
    if (node.isNull())
        throw DecodingError::valueNotFound(node.path(), expected);
    throw DecodingError::typeMismatch(node.path(), expected, node.value());
}

bool decodeBool(const JsonNode &node)
{
    if (!node.value().isBool())
        throwTypeMismatch(node, QStringLiteral("Bool"));
    return node.value().toBool();
}

QString decodeString(const JsonNode &node)
{
    if (!node.value().isString())
        throwTypeMismatch(node, QStringLiteral("String"));
    return node.value().toString();
}

namespace {

// The number as Qt stored it: integers parsed from text keep all 64 bits.
QCborValue numberOf(const JsonNode &node, const QString &typeName)
{
    // No coercion takes place: the string "3" is a mismatch, not the number 3.
    if (!node.value().isDouble())
        throwTypeMismatch(node, typeName);
    return QCborValue::fromJsonValue(node.value());
}

// Prints 17 significant digits, enough to identify any double uniquely, so a value just outside
// the range is not rounded to look valid.
[[noreturn]] void throwDoesNotFit(const JsonNode &node, const QString &typeName)
{
    throw DecodingError::dataCorrupted(
        node.path(), QStringLiteral("Parsed JSON number <%1> does not fit in %2.")
                         .arg(QString::number(node.value().toDouble(), 'g', 17), typeName));
}

} // namespace

// Accepts a number written with a fraction or exponent as long as its value is whole: 3.0 gives 3,
// 3.5 fails. The caller's limits are applied last, so 300 for an 8-bit type also fails here
// instead of being truncated by the caller's cast.
qint64 decodeInteger(const JsonNode &node, const QString &typeName, qint64 min, qint64 max)
{
    const QCborValue number = numberOf(node, typeName);
    qint64 value = 0;
    // Going through double would lose digits above 2^53; 9007199254740993, for instance, would
    // turn into 9007199254740992.
    if (number.isInteger()) {
        value = number.toInteger();
    } else {
        // These checks must precede the cast, because converting a double outside the target's
        // range is undefined behaviour. The lower bound is inclusive, as -2^63 is itself a valid
        // qint64.
        const double d = number.toDouble();
        // 2^63 is the first double past qint64's range.
        if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            throwDoesNotFit(node, typeName);
        value = qint64(d);
    }
    if (value < min || value > max)
        throwDoesNotFit(node, typeName);
    return value;
}

quint64 decodeUnsigned(const JsonNode &node, const QString &typeName, quint64 max)
{
    const QCborValue number = numberOf(node, typeName);
    quint64 value = 0;
    if (number.isInteger()) {
        // Must be tested while the value is still signed; after the cast -1 would be the largest
        // quint64.
        if (number.toInteger() < 0)
            throwDoesNotFit(node, typeName);
        value = quint64(number.toInteger());
    } else {
        // Values from 2^63 up exceed the signed integer storage and arrive here as doubles. The
        // upper bound is 2^64, the first double past the range.
        const double d = number.toDouble();
        if (!std::isfinite(d) || std::trunc(d) != d || d < 0 || d >= 18446744073709551616.0)
            throwDoesNotFit(node, typeName);
        value = quint64(d);
    }
    if (value > max)
        throwDoesNotFit(node, typeName);
    return value;
}

double decodeDouble(const JsonNode &node)
{
    if (!node.value().isDouble())
        throwTypeMismatch(node, QStringLiteral("Double"));
    return node.value().toDouble();
}

// JSON has no notation for infinity or NaN, so these fail instead of being written as something
// else.
QJsonValue encodeDouble(double value, const CodingPath &path)
{
    if (!std::isfinite(value))
        throw EncodingError(path, QStringLiteral("Unable to encode %1 directly in JSON.").arg(value));
    return value;
}

namespace {

QDateTime dateFromMilliseconds(const JsonNode &node, double milliseconds)
{
    if (auto date = dateFromMillisecondsSince1970(milliseconds))
        return *date;
    throw DecodingError::dataCorrupted(node.path(), QStringLiteral("Date value is out of range."));
}

} // namespace

// Numeric codings are all brought to milliseconds since 1970 before conversion. With the
// reference-date coding, 0 becomes (0 + 978307200) * 1000 = 978307200000, which is 2001-01-01.
QDateTime decodeDate(const JsonNode &node)
{
    switch (t_dateCoding) {
    case JsonDateCoding::iso8601: {
        const QString text = decodeString(node);
        if (auto date = parseInternetDateTime(text))
            return *date;
        throw DecodingError::dataCorrupted(node.path(), QStringLiteral("Expected date string to be ISO8601-formatted."));
    }
    case JsonDateCoding::secondsSinceReferenceDate:
        return dateFromMilliseconds(node, (decodeDouble(node) + kReferenceDateOffset) * 1000.0);
    case JsonDateCoding::secondsSince1970:
        return dateFromMilliseconds(node, decodeDouble(node) * 1000.0);
    case JsonDateCoding::millisecondsSince1970:
        return dateFromMilliseconds(node, decodeDouble(node));
    case JsonDateCoding::iso8601OrSecondsSince1970:
        // The number test comes first because decodeString would reject a number as a type
        // mismatch. Values that are neither number nor text still fail that way.
        if (node.value().isDouble())
            return dateFromMilliseconds(node, node.value().toDouble() * 1000.0);
        if (auto date = parseInternetDateTime(decodeString(node)))
            return *date;
        throw DecodingError::dataCorrupted(node.path(), QStringLiteral("Invalid date."));
    }
    Q_UNREACHABLE();
    return {};
}

// Reverses decodeDate under the same coding: 978307200000 ms gives 0 seconds from the reference
// date. The mixed coding always writes text, although it also reads numbers.
QJsonValue encodeDate(const QDateTime &date, const CodingPath &path)
{
    // Checked before the conversion, since an invalid QDateTime has no meaningful millisecond
    // value.
    if (!date.isValid())
        throw EncodingError(path, QStringLiteral("Invalid date."));
    const qint64 ms = date.toMSecsSinceEpoch();
    switch (t_dateCoding) {
    case JsonDateCoding::iso8601:
    case JsonDateCoding::iso8601OrSecondsSince1970:
        return formatInternetDateTime(date);
    case JsonDateCoding::secondsSinceReferenceDate:
        return double(ms) / 1000.0 - kReferenceDateOffset;
    case JsonDateCoding::secondsSince1970:
        return double(ms) / 1000.0;
    case JsonDateCoding::millisecondsSince1970:
        return double(ms);
    }
    Q_UNREACHABLE();
    return {};
}

QByteArray decodeData(const JsonNode &node)
{
    const QString text = decodeString(node);
    auto decoded = strictBase64Decoded(text);
    if (!decoded)
        throw DecodingError::dataCorrupted(node.path(), QStringLiteral("Encountered Data is not valid Base64."));
    // Moves the bytes out of the optional, avoiding a copy.
    return *std::move(decoded);
}

// Strict parsing refuses malformed text that QUrl's tolerant mode would try to repair.
QUrl decodeUrl(const JsonNode &node)
{
    const QString text = decodeString(node);
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid())
        throw DecodingError::dataCorrupted(node.path(), QStringLiteral("Invalid URL string."));
    return url;
}

// Both arguments go in with a single arg() call, so a "%1" inside the raw text is kept literally
// and not taken for a placeholder. The length is passed because a string_view need not end in a
// null character.
QString invalidEnumText(std::string_view enumName, const QString &raw)
{
    return QStringLiteral("Cannot initialize %1 from invalid String value %2")
        .arg(QString::fromUtf8(enumName.data(), qsizetype(enumName.size())), raw);
}

} // namespace json_detail

} // namespace nemba
