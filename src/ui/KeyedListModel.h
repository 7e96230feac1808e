#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>

#include <algorithm>
#include <type_traits>
#include <utility>

namespace nemba {

// A flat list model whose rows carry stable keys. `applyKeyedRows` brings the
// rows to a new list with the fewest row signals, so views keep their delegates
// (and the state in them) for rows that stay.
class KeyedListModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

protected:
    // Rows that keep their relative order stay; a row that moved past others is
    // removed and inserted again. A stayed row whose value changed reports
    // dataChanged. `keyOf(row)` gives a key usable in a QHash.
    template <typename Row, typename KeyOf>
    void applyKeyedRows(QList<Row> &rows, QList<Row> next, KeyOf keyOf)
    {
        // Streaming and appended rows leave the start in place: only what
        // follows the common start needs an index.
        qsizetype common = 0;
        while (common < rows.size() && common < next.size() && keyOf(rows[common]) == keyOf(next[common]))
            ++common;
        using Key = std::decay_t<decltype(keyOf(next.front()))>;
        QHash<Key, qsizetype> nextIndex;
        nextIndex.reserve(next.size() - common);
        for (qsizetype i = common; i < next.size(); ++i)
            nextIndex.insert(keyOf(next[i]), i);

        // Keep the rows that stay, in an order `next` agrees with; the rest go.
        QList<bool> keep(rows.size(), false);
        std::fill(keep.begin(), keep.begin() + common, true);
        qsizetype lastKept = common - 1;
        for (qsizetype i = common; i < rows.size(); ++i) {
            const qsizetype position = nextIndex.value(keyOf(rows[i]), -1);
            if (position > lastKept) {
                keep[i] = true;
                lastKept = position;
            }
        }
        for (qsizetype last = rows.size() - 1; last >= 0;) {
            if (keep[last]) {
                --last;
                continue;
            }
            qsizetype first = last;
            while (first > 0 && !keep[first - 1])
                --first;
            beginRemoveRows({}, int(first), int(last));
            rows.remove(first, last - first + 1);
            endRemoveRows();
            last = first - 1;
        }

        // What remains is a subsequence of `next`: insert the gaps, refresh changed values.
        for (qsizetype i = 0; i < next.size();) {
            if (i < rows.size() && keyOf(rows[i]) == keyOf(next[i])) {
                if (!(rows[i] == next[i])) {
                    rows[i] = std::move(next[i]);
                    const QModelIndex changed = index(int(i));
                    Q_EMIT dataChanged(changed, changed);
                }
                ++i;
                continue;
            }
            qsizetype end = i;
            while (end < next.size() && (i >= rows.size() || keyOf(next[end]) != keyOf(rows[i])))
                ++end;
            beginInsertRows({}, int(i), int(end - 1));
            rows.insert(i, end - i, {});
            std::move(next.begin() + i, next.begin() + end, rows.begin() + i);
            endInsertRows();
            i = end;
        }
    }
};

} // namespace nemba
