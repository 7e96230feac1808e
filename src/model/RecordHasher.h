#pragma once

#include "foundation/Text.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <chrono>
#include <optional>
#include <type_traits>

namespace nemba {

// Folds the fields of a record into one hash, in declaration order. Texts hash
// by their canonical form so the hash agrees with canonical text equality; an
// optional adds a presence flag before its value.
class RecordHasher
{
public:
    explicit RecordHasher(size_t seed)
        : m_value(seed)
    {
    }

    RecordHasher &add(const QString &text) { return combine(canonicalHash(text)); }
    RecordHasher &add(const QStringList &texts)
    {
        combine(size_t(texts.size()));
        for (const QString &text : texts)
            add(text);
        return *this;
    }
    RecordHasher &add(bool flag) { return combine(flag ? 1 : 0); }
    RecordHasher &add(const QDateTime &date) { return combine(qHash(date)); }
    // Zones are equal when their ids are, so the id is what hashes.
    RecordHasher &add(const QTimeZone &zone) { return combine(qHash(zone.id())); }
    RecordHasher &add(std::chrono::nanoseconds duration) { return combine(::qHash(qint64(duration.count()))); }

    template<typename E>
        requires std::is_enum_v<E>
    RecordHasher &add(E value)
    {
        return combine(size_t(value));
    }

    template<typename T>
    RecordHasher &add(const std::optional<T> &value)
    {
        add(value.has_value());
        if (value)
            add(*value);
        return *this;
    }

    // Anything else with its own qHash (records hash their own fields).
    template<typename T>
        requires(!std::is_enum_v<T>)
    RecordHasher &add(const T &value)
    {
        return combine(qHash(value, 0));
    }

    [[nodiscard]] size_t value() const { return m_value; }

private:
    RecordHasher &combine(size_t hash)
    {
        m_value ^= hash + 0x9e3779b97f4a7c15ULL + (m_value << 6) + (m_value >> 2);
        return *this;
    }

    size_t m_value;
};

// One spelling per canonically equivalent text, for sets and map keys.
[[nodiscard]] inline QString canonicalTextKey(const QString &text)
{
    return text.normalized(QString::NormalizationForm_C);
}

// Compares keys and values canonically; the maps' own key order is by code
// units, so keys are brought to one form before they are matched.
[[nodiscard]] inline bool canonicallyEqualTexts(const QMap<QString, QStringList> &a, const QMap<QString, QStringList> &b)
{
    if (a.size() != b.size())
        return false;
    if (a == b)
        return true;
    const auto canonical = [](const QMap<QString, QStringList> &map) {
        QMap<QString, QStringList> result;
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            QStringList values;
            values.reserve(it.value().size());
            for (const QString &value : it.value())
                values.append(canonicalTextKey(value));
            result.insert(canonicalTextKey(it.key()), values);
        }
        return result;
    };
    return canonical(a) == canonical(b);
}

} // namespace nemba
