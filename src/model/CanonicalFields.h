#pragma once

// Equality and hashing of the text-bearing fields of records. Texts compare as
// canonically equivalent, so every hash here is taken over the NFC form.

#include "foundation/Text.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace nemba::canonical {

// Qt's own overloads, so that records' qHash overloads in nemba do not hide them.
using ::qHash;

[[nodiscard]] inline size_t hash(const QString &text, size_t seed = 0)
{
    return canonicalHash(text, seed);
}

[[nodiscard]] inline size_t hash(const std::optional<QString> &text, size_t seed = 0)
{
    return text ? canonicalHash(*text, ::qHash(1, seed)) : ::qHash(0, seed);
}

[[nodiscard]] inline size_t hash(const QStringList &texts, size_t seed = 0)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, texts.size());
    for (const QString &text : texts)
        seed = combine(seed, canonicalHash(text));
    return seed;
}

// An optional value of a type with its own qHash: presence first, then the value.
template<typename T>
[[nodiscard]] size_t hashOptional(const std::optional<T> &value, size_t seed = 0)
{
    return value ? qHash(*value, ::qHash(1, seed)) : ::qHash(0, seed);
}

} // namespace nemba::canonical
