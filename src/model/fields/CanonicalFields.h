#pragma once

// Canonical text equality for the text-bearing fields of records, where texts
// compare as canonically equivalent (their NFC forms are equal).

#include "foundation/text/Text.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

namespace nemba {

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

// In list order, each element whose `id` is not canonically equal to the id of
// an earlier one: the first of each id stays.
template<typename Record>
[[nodiscard]] QList<Record> uniquedByID(const QList<Record> &records)
{
    QList<Record> result;
    result.reserve(records.size());
    QSet<QString> seen;
    for (const Record &record : records) {
        const QString key = canonicalTextKey(record.id);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        result.append(record);
    }
    return result;
}

} // namespace nemba
