#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QVariantList>

#include <algorithm>
#include <functional>
#include <type_traits>
#include <utility>

namespace nemba {

// A flat list model whose rows carry stable keys. `applyKeyedRows` brings the
// rows to a new list with the fewest row signals, so views keep their delegates
// (and the state in them) for rows that stay, and a row that changed names
// the roles that did: a delegate rebinds only what changed.
class KeyedListModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

protected:
    // What a changed row reports beyond the roles whose data() changed: none.
    struct NoMoreRoles
    {
        template <typename Row>
        QList<int> operator()(const Row &, const Row &) const
        {
            return {};
        }
    };

    // The most rows that keep their relative order stay; a row that moved past
    // others is removed and inserted again. A stayed row whose value changed
    // reports dataChanged with the roles of roleNames() whose data() reads
    // otherwise now, and those `moreRoles(old, new)` names (changes data()
    // does not show); it reports nothing when there are none. `keyOf(row)`
    // gives a key usable in a QHash; `same(old, new)` tells a stayed row's
    // value unchanged (a stayed row takes the new value either way, so rows
    // that refer into their source stay current). The first `from` rows are
    // known to stay as they are and `next` is what follows them, so a change
    // at the end costs what the end holds.
    template <typename Row, typename KeyOf, typename Same = std::equal_to<>, typename MoreRoles = NoMoreRoles>
    void applyKeyedRows(QList<Row> &rows, QList<Row> next, KeyOf keyOf, qsizetype from = 0, Same same = {},
                        MoreRoles moreRoles = {})
    {
        Q_ASSERT(from >= 0 && from <= rows.size());
        const qsizetype oldCount = rows.size() - from;
        if (oldCount == 0) {
            // Only new rows (a list's first fill, appended rows): one insertion, no index.
            if (next.isEmpty())
                return;
            beginInsertRows({}, int(from), int(from + next.size() - 1));
            if (rows.isEmpty())
                rows = std::move(next);
            else
                rows.append(std::move(next));
            endInsertRows();
            return;
        }
        // Streaming and appended rows leave the start in place: only what
        // follows the common start needs an index.
        qsizetype common = 0;
        while (common < oldCount && common < next.size() && keyOf(rows[from + common]) == keyOf(next[common]))
            ++common;
        using Key = std::decay_t<decltype(keyOf(next.front()))>;
        QHash<Key, qsizetype> nextIndex;
        nextIndex.reserve(next.size() - common);
        for (qsizetype i = common; i < next.size(); ++i)
            nextIndex.insert(keyOf(next[i]), i);

        // Keep the most rows whose order `next` agrees with, the earliest such
        // rows where there is a choice; the rest go. A row that moved far thus
        // costs itself, not the rows it moved past.
        QList<qsizetype> position(oldCount, -1);
        for (qsizetype i = common; i < oldCount; ++i)
            position[i] = nextIndex.value(keyOf(rows[from + i]), -1);
        // runFrom[i]: the most rows in `next`'s order starting with row i. heads[k]:
        // the latest position in `next` that starts such a run of k + 1 rows
        // (falling with k), over the rows after i.
        QList<qsizetype> runFrom(oldCount, 0);
        QList<qsizetype> heads;
        for (qsizetype i = oldCount - 1; i >= common; --i) {
            if (position[i] < 0)
                continue;
            const auto head = std::partition_point(heads.begin(), heads.end(),
                                                   [&](qsizetype start) { return start > position[i]; });
            runFrom[i] = (head - heads.begin()) + 1;
            if (head == heads.end())
                heads.append(position[i]);
            else
                *head = position[i];
        }
        QList<bool> keep(oldCount, false);
        std::fill(keep.begin(), keep.begin() + common, true);
        qsizetype needed = heads.size();
        qsizetype lastKept = common - 1;
        for (qsizetype i = common; i < oldCount && needed > 0; ++i) {
            if (runFrom[i] == needed && position[i] > lastKept) {
                keep[i] = true;
                lastKept = position[i];
                --needed;
            }
        }
        for (qsizetype last = oldCount - 1; last >= 0;) {
            if (keep[last]) {
                --last;
                continue;
            }
            qsizetype first = last;
            while (first > 0 && !keep[first - 1])
                --first;
            beginRemoveRows({}, int(from + first), int(from + last));
            rows.remove(from + first, last - first + 1);
            endRemoveRows();
            last = first - 1;
        }

        // What remains is a subsequence of `next`: insert the gaps, refresh changed values.
        for (qsizetype i = 0; i < next.size();) {
            const qsizetype at = from + i;
            if (at < rows.size() && keyOf(rows[at]) == keyOf(next[i])) {
                if (same(std::as_const(rows[at]), std::as_const(next[i]))) {
                    rows[at] = std::move(next[i]);
                } else {
                    const QModelIndex changedIndex = index(int(at));
                    const QVariantList before = roleValues(changedIndex);
                    QList<int> roles = moreRoles(std::as_const(rows[at]), std::as_const(next[i]));
                    rows[at] = std::move(next[i]);
                    reportChange(changedIndex, before, std::move(roles));
                }
                ++i;
                continue;
            }
            qsizetype end = i;
            while (end < next.size() && (at >= rows.size() || keyOf(next[end]) != keyOf(rows[at])))
                ++end;
            beginInsertRows({}, int(at), int(from + end - 1));
            rows.insert(at, end - i, {});
            std::move(next.begin() + i, next.begin() + end, rows.begin() + at);
            endInsertRows();
            i = end;
        }
    }

private:
    // The row's data for each of the named roles, in the order of m_roles.
    [[nodiscard]] QVariantList roleValues(const QModelIndex &index);
    // dataChanged for `roles` and those whose data differs from `before`, unless there are none.
    void reportChange(const QModelIndex &index, const QVariantList &before, QList<int> roles);

    // roleNames()' roles in ascending order, read once.
    QList<int> m_roles;
    bool m_rolesRead = false;
};

} // namespace nemba
