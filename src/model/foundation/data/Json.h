#pragma once

// JSON coding for Nemba's records.
//
// Records are plain structs with `QJsonValue toJson() const` (or returning a
// QJsonObject) and `static T fromJson(const JsonNode &)`. The helpers here fix the
// rules every record shares:
// - an absent optional is left out when writing, never written as null;
// - a missing key and a null both read as an absent optional;
// - lists and maps are always written, also when empty;
// - unknown keys are ignored; legacy keys may be read but are never written;
// - a required key that is missing, null or of the wrong type fails the whole
//   enclosing record with a DecodingError that carries its coding path;
// - dates use the representation of the store or wire carrying the record,
//   chosen with a JsonDateScope around the encode or decode.

#include "foundation/data/ChunkedList.h"
#include "foundation/system/NembaError.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <array>
#include <concepts>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

namespace nemba {

// Keys from the root to a value; list positions appear as "Index N".
using CodingPath = QStringList;

class DecodingError : public NembaError
{
public:
    enum class Kind { typeMismatch, keyNotFound, valueNotFound, dataCorrupted };

    DecodingError(Kind kind, CodingPath codingPath, QString debugDescription);

    [[nodiscard]] static DecodingError typeMismatch(const CodingPath &path, const QString &expected,
                                                    const QJsonValue &found);
    [[nodiscard]] static DecodingError keyNotFound(const CodingPath &containerPath, const QString &key);
    [[nodiscard]] static DecodingError valueNotFound(const CodingPath &path, const QString &expected);
    [[nodiscard]] static DecodingError dataCorrupted(const CodingPath &path, const QString &debugDescription);

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const CodingPath &codingPath() const { return m_codingPath; }
    [[nodiscard]] const QString &debugDescription() const { return m_debugDescription; }
    // The coding path joined with ".", for logs and tests.
    [[nodiscard]] QString pathText() const { return m_codingPath.join(QLatin1Char('.')); }

    [[nodiscard]] QString description() const override;

private:
    Kind m_kind;
    CodingPath m_codingPath;
    QString m_debugDescription;
};

class EncodingError : public NembaError
{
public:
    EncodingError(CodingPath codingPath, QString debugDescription);

    [[nodiscard]] const CodingPath &codingPath() const { return m_codingPath; }
    [[nodiscard]] const QString &debugDescription() const { return m_debugDescription; }
    [[nodiscard]] QString description() const override;

private:
    CodingPath m_codingPath;
    QString m_debugDescription;
};

// How dates are coded. The store or wire that carries a record picks one.
enum class JsonDateCoding {
    secondsSinceReferenceDate, // a number: seconds since 2001-01-01T00:00:00Z
    secondsSince1970,
    millisecondsSince1970,
    iso8601,                   // "2024-05-01T12:00:00Z", whole seconds
    // Responses API bodies over HTTP: written as iso8601; read from a number of
    // seconds since 1970 (fractions allowed) or an internet date-time without
    // fractions, anything else text fails with "Invalid date.".
    iso8601OrSecondsSince1970,
};

// Sets the date coding of the current thread for its lifetime. Coding is
// synchronous, so a scope around one encode or decode is enough.
class JsonDateScope
{
public:
    explicit JsonDateScope(JsonDateCoding coding);
    ~JsonDateScope();
    JsonDateScope(const JsonDateScope &) = delete;
    JsonDateScope &operator=(const JsonDateScope &) = delete;

    [[nodiscard]] static JsonDateCoding current();

private:
    JsonDateCoding m_previous;
};

// Enumerations with text raw values: specialise EnumTable with the cases and
// their exact raw texts; rawValue, fromRaw and JSON coding then come for free.
template<typename E>
struct EnumEntry
{
    E value;
    std::string_view raw;
};

template<typename E>
struct EnumTable; // static constexpr std::array<EnumEntry<E>, N> entries; static constexpr std::string_view name;

template<typename E>
concept RawEnum = std::is_enum_v<E> && requires { EnumTable<E>::entries; };

template<RawEnum E>
[[nodiscard]] QString rawValue(E value)
{
    for (const auto &entry : EnumTable<E>::entries) {
        if (entry.value == value)
            return QString::fromUtf8(entry.raw.data(), qsizetype(entry.raw.size()));
    }
    Q_UNREACHABLE();
    return {};
}

// Exact, case-sensitive match; anything else gives none.
template<RawEnum E>
[[nodiscard]] std::optional<E> fromRaw(QStringView text)
{
    for (const auto &entry : EnumTable<E>::entries) {
        if (text == QString::fromUtf8(entry.raw.data(), qsizetype(entry.raw.size())))
            return entry.value;
    }
    return std::nullopt;
}

class JsonObject;

// A value being decoded, with the path that leads to it.
class JsonNode
{
public:
    JsonNode(const QJsonValue &value, CodingPath path = {}) // NOLINT: implicit on purpose
        : m_value(value)
        , m_path(std::move(path))
    {
    }

    [[nodiscard]] const QJsonValue &value() const { return m_value; }
    [[nodiscard]] const CodingPath &path() const { return m_path; }
    [[nodiscard]] bool isNull() const { return m_value.isNull() || m_value.isUndefined(); }

    // The value as a keyed container; a type mismatch otherwise.
    [[nodiscard]] JsonObject object() const;
    // The value as a list; a type mismatch otherwise.
    [[nodiscard]] QJsonArray array() const;
    [[nodiscard]] JsonNode element(const QJsonArray &array, qsizetype index) const;

    template<typename T>
    [[nodiscard]] T decode() const;

private:
    QJsonValue m_value;
    CodingPath m_path;
};

template<typename T, typename = void>
struct JsonCoding;

template<typename T>
concept JsonRecord = requires(const T &record, const JsonNode &node) {
    { T::fromJson(node) } -> std::same_as<T>;
    { record.toJson() } -> std::convertible_to<QJsonValue>;
};

template<typename T>
[[nodiscard]] QJsonValue toJsonValue(const T &value, const CodingPath &path = {})
{
    return JsonCoding<T>::encode(value, path);
}

template<typename T>
T JsonNode::decode() const
{
    return JsonCoding<T>::decode(*this);
}

// A keyed container being decoded.
class JsonObject
{
public:
    JsonObject(QJsonObject object, CodingPath path)
        : m_object(std::move(object))
        , m_path(std::move(path))
    {
    }

    [[nodiscard]] const QJsonObject &raw() const { return m_object; }
    [[nodiscard]] const CodingPath &path() const { return m_path; }
    [[nodiscard]] bool contains(const QString &key) const { return m_object.contains(key); }
    // Present and not null.
    [[nodiscard]] bool hasValue(const QString &key) const;
    [[nodiscard]] JsonNode node(const QString &key) const { return JsonNode(m_object.value(key), m_path + QStringList{key}); }

    // Missing key: keyNotFound; null: valueNotFound; otherwise decoded as T.
    template<typename T>
    [[nodiscard]] T required(const QString &key) const
    {
        const auto it = m_object.constFind(key);
        if (it == m_object.constEnd())
            throw DecodingError::keyNotFound(m_path, key);
        if (it->isNull())
            throw DecodingError::valueNotFound(m_path + QStringList{key}, JsonCoding<T>::typeName());
        return JsonNode(*it, m_path + QStringList{key}).decode<T>();
    }

    // Missing key or null: none; otherwise decoded as T (a failure propagates).
    template<typename T>
    [[nodiscard]] std::optional<T> optional(const QString &key) const
    {
        const auto it = m_object.constFind(key);
        if (it == m_object.constEnd() || it->isNull())
            return std::nullopt;
        return JsonNode(*it, m_path + QStringList{key}).decode<T>();
    }

    // Like optional(), but a value that fails to decode also gives none.
    template<typename T>
    [[nodiscard]] std::optional<T> lenient(const QString &key) const
    {
        try {
            return optional<T>(key);
        } catch (const DecodingError &) {
            return std::nullopt;
        }
    }

private:
    QJsonObject m_object;
    CodingPath m_path;
};

// Builds a record's JSON object by the shared rules.
class JsonWriter
{
public:
    JsonWriter() = default;
    explicit JsonWriter(CodingPath path)
        : m_path(std::move(path))
    {
    }

    template<typename T>
    JsonWriter &set(const QString &key, const T &value)
    {
        m_object.insert(key, toJsonValue(value, m_path + QStringList{key}));
        return *this;
    }

    // Left out when absent; never written as null.
    template<typename T>
    JsonWriter &setOptional(const QString &key, const std::optional<T> &value)
    {
        if (value)
            set(key, *value);
        return *this;
    }

    JsonWriter &setRaw(const QString &key, const QJsonValue &value)
    {
        m_object.insert(key, value);
        return *this;
    }

    [[nodiscard]] const QJsonObject &object() const { return m_object; }

private:
    QJsonObject m_object;
    CodingPath m_path;
};

// Enumerations with payloads in the one-case-key shape: {"case": {"_0": payload}}.
struct JsonCase
{
    QString name;
    JsonObject payload;
};

// Reads the one case key among `caseNames`; keys that name no case are ignored.
// None or several case keys fail with "Invalid number of keys found, expected one."
[[nodiscard]] JsonCase readSingleCase(const JsonNode &node, const QStringList &caseNames);
[[nodiscard]] QJsonObject writeSingleCase(const QString &caseName, const QJsonObject &payload = {});
[[nodiscard]] QJsonObject writeSingleCaseValue(const QString &caseName, const QJsonValue &payload);

// Whole documents. Parse failures are dataCorrupted errors at the root.
[[nodiscard]] QJsonValue parseJson(const QByteArray &data);
[[nodiscard]] QByteArray serializeJson(const QJsonValue &value);

// Lenient reads of a peer's JSON, where a member of another type counts as
// missing: the text of a string that holds more than white space, none for a
// blank string or any other value.
[[nodiscard]] std::optional<QString> nonBlankString(const QJsonValue &value);
[[nodiscard]] inline std::optional<QString> nonBlankMember(const QJsonObject &object, QLatin1StringView key)
{
    return nonBlankString(object.value(key));
}
[[nodiscard]] inline std::optional<QString> nonBlankMember(const QJsonObject &object, QStringView key)
{
    return nonBlankString(object.value(key));
}

template<typename T>
[[nodiscard]] T decodeJson(const QByteArray &data)
{
    return JsonNode(parseJson(data)).decode<T>();
}

template<typename T>
[[nodiscard]] QByteArray encodeJson(const T &value)
{
    return serializeJson(toJsonValue(value));
}

// ---------------------------------------------------------------------------
// Coding of the value types records are built from.

namespace json_detail {
[[noreturn]] void throwTypeMismatch(const JsonNode &node, const QString &expected);
[[nodiscard]] qint64 decodeInteger(const JsonNode &node, const QString &typeName, qint64 min, qint64 max);
[[nodiscard]] quint64 decodeUnsigned(const JsonNode &node, const QString &typeName, quint64 max);
[[nodiscard]] double decodeDouble(const JsonNode &node);
[[nodiscard]] QJsonValue encodeDouble(double value, const CodingPath &path);
[[nodiscard]] QDateTime decodeDate(const JsonNode &node);
[[nodiscard]] QJsonValue encodeDate(const QDateTime &date, const CodingPath &path);
[[nodiscard]] QByteArray decodeData(const JsonNode &node);
[[nodiscard]] QUrl decodeUrl(const JsonNode &node);
[[nodiscard]] QString decodeString(const JsonNode &node);
[[nodiscard]] bool decodeBool(const JsonNode &node);
[[nodiscard]] QString invalidEnumText(std::string_view enumName, const QString &raw);
} // namespace json_detail

template<>
struct JsonCoding<bool>
{
    static QString typeName() { return QStringLiteral("Bool"); }
    static bool decode(const JsonNode &node) { return json_detail::decodeBool(node); }
    static QJsonValue encode(bool value, const CodingPath &) { return value; }
};

template<>
struct JsonCoding<QString>
{
    static QString typeName() { return QStringLiteral("String"); }
    static QString decode(const JsonNode &node) { return json_detail::decodeString(node); }
    static QJsonValue encode(const QString &value, const CodingPath &) { return value; }
};

template<std::integral T>
    requires(!std::same_as<T, bool>)
struct JsonCoding<T>
{
    static QString typeName() { return std::is_signed_v<T> ? QStringLiteral("Int") : QStringLiteral("UInt"); }
    static T decode(const JsonNode &node)
    {
        if constexpr (std::is_signed_v<T>) {
            return T(json_detail::decodeInteger(node, typeName(), std::numeric_limits<T>::min(),
                                                std::numeric_limits<T>::max()));
        } else {
            return T(json_detail::decodeUnsigned(node, typeName(), std::numeric_limits<T>::max()));
        }
    }
    static QJsonValue encode(T value, const CodingPath &path)
    {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(qint64)) {
            if (value > quint64(std::numeric_limits<qint64>::max()))
                throw EncodingError(path, QStringLiteral("Unsigned value %1 does not fit a JSON integer.").arg(value));
        }
        return qint64(value);
    }
};

template<>
struct JsonCoding<double>
{
    static QString typeName() { return QStringLiteral("Double"); }
    static double decode(const JsonNode &node) { return json_detail::decodeDouble(node); }
    static QJsonValue encode(double value, const CodingPath &path) { return json_detail::encodeDouble(value, path); }
};

template<>
struct JsonCoding<QDateTime>
{
    static QString typeName() { return QStringLiteral("Date"); }
    static QDateTime decode(const JsonNode &node) { return json_detail::decodeDate(node); }
    static QJsonValue encode(const QDateTime &value, const CodingPath &path) { return json_detail::encodeDate(value, path); }
};

// Data travels as padded Base64 text.
template<>
struct JsonCoding<QByteArray>
{
    static QString typeName() { return QStringLiteral("Data"); }
    static QByteArray decode(const JsonNode &node) { return json_detail::decodeData(node); }
    static QJsonValue encode(const QByteArray &value, const CodingPath &)
    {
        return QString::fromLatin1(value.toBase64());
    }
};

template<>
struct JsonCoding<QUrl>
{
    static QString typeName() { return QStringLiteral("URL"); }
    static QUrl decode(const JsonNode &node) { return json_detail::decodeUrl(node); }
    static QJsonValue encode(const QUrl &value, const CodingPath &) { return value.toString(QUrl::FullyEncoded); }
};

template<>
struct JsonCoding<QJsonValue>
{
    static QString typeName() { return QStringLiteral("JSON"); }
    static QJsonValue decode(const JsonNode &node) { return node.value(); }
    static QJsonValue encode(const QJsonValue &value, const CodingPath &) { return value; }
};

template<>
struct JsonCoding<QJsonObject>
{
    static QString typeName() { return QStringLiteral("Dictionary"); }
    static QJsonObject decode(const JsonNode &node) { return node.object().raw(); }
    static QJsonValue encode(const QJsonObject &value, const CodingPath &) { return value; }
};

template<RawEnum E>
struct JsonCoding<E>
{
    static QString typeName() { return QString::fromUtf8(EnumTable<E>::name.data(), qsizetype(EnumTable<E>::name.size())); }
    static E decode(const JsonNode &node)
    {
        const QString raw = json_detail::decodeString(node);
        if (const auto value = fromRaw<E>(raw))
            return *value;
        throw DecodingError::dataCorrupted(node.path(), json_detail::invalidEnumText(EnumTable<E>::name, raw));
    }
    static QJsonValue encode(E value, const CodingPath &) { return rawValue(value); }
};

template<JsonRecord T>
struct JsonCoding<T>
{
    static QString typeName() { return QStringLiteral("Dictionary"); }
    static T decode(const JsonNode &node) { return T::fromJson(node); }
    static QJsonValue encode(const T &value, const CodingPath &) { return QJsonValue(value.toJson()); }
};

// An optional inside a list or map: null reads as none and none writes null.
template<typename T>
struct JsonCoding<std::optional<T>>
{
    static QString typeName() { return JsonCoding<T>::typeName(); }
    static std::optional<T> decode(const JsonNode &node)
    {
        if (node.isNull())
            return std::nullopt;
        return node.decode<T>();
    }
    static QJsonValue encode(const std::optional<T> &value, const CodingPath &path)
    {
        return value ? toJsonValue(*value, path) : QJsonValue(QJsonValue::Null);
    }
};

// A JSON array of T, read into and written from a list type.
template<typename List>
struct JsonListCoding
{
    using T = typename List::value_type;
    static QString typeName() { return QStringLiteral("Array"); }
    static List decode(const JsonNode &node)
    {
        const QJsonArray array = node.array();
        List result;
        result.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i)
            result.append(node.element(array, i).template decode<T>());
        return result;
    }
    static QJsonValue encode(const List &values, const CodingPath &path)
    {
        QJsonArray array;
        for (qsizetype i = 0; i < values.size(); ++i)
            array.append(toJsonValue(values.at(i), path + QStringList{QStringLiteral("Index %1").arg(i)}));
        return array;
    }
};

template<typename T>
struct JsonCoding<QList<T>> : JsonListCoding<QList<T>>
{
};

template<typename T>
struct JsonCoding<ChunkedList<T>> : JsonListCoding<ChunkedList<T>>
{
};

template<typename T>
struct JsonCoding<QMap<QString, T>>
{
    static QString typeName() { return QStringLiteral("Dictionary"); }
    static QMap<QString, T> decode(const JsonNode &node)
    {
        const JsonObject object = node.object();
        QMap<QString, T> result;
        for (auto it = object.raw().constBegin(); it != object.raw().constEnd(); ++it)
            result.insert(it.key(), object.node(it.key()).template decode<T>());
        return result;
    }
    static QJsonValue encode(const QMap<QString, T> &values, const CodingPath &path)
    {
        QJsonObject object;
        for (auto it = values.constBegin(); it != values.constEnd(); ++it)
            object.insert(it.key(), toJsonValue(it.value(), path + QStringList{it.key()}));
        return object;
    }
};

} // namespace nemba
