#pragma once

#include "foundation/text/Text.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QTimeZone>

#include <chrono>
#include <optional>
#include <type_traits>

namespace nemba {

// Folds the fields of a record into one hash, in declaration order. Texts hash
// by their canonical form so the hash agrees with canonical text equality; an
// enumeration adds its case position; an optional adds a presence flag before
// its value; a list adds its length before its elements.
class RecordHasher
{
public:
    explicit RecordHasher(size_t seed)
        : m_value(seed)
    {
    }

    RecordHasher &add(const QString &text) { return combine(canonicalHash(text)); }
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

    template<typename T>
    RecordHasher &add(const QList<T> &values)
    {
        combine(size_t(values.size()));
        for (const T &value : values)
            add(value);
        return *this;
    }

    // Anything else with its own qHash (records hash their own fields).
    template<typename T>
        requires(!std::is_enum_v<T>)
    RecordHasher &add(const T &value)
    {
        // Qt's overloads for its own and built-in types; records are found by
        // argument-dependent lookup.
        using ::qHash;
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

} // namespace nemba
