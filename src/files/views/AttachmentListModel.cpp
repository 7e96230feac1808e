/*
 * Keeps a list of attachments as rows and edits it step by step, so a view can hold on to the
 * delegates of attachments that stay. setAttachments turns its input into plain items with
 * itemsOf, then works m_items towards that list, matching rows by the id that idOf reads. The file
 * lists, rows and roles are worked out from m_items at each call, so attachmentsChanged must come
 * after the last edit.
 */
#include "AttachmentListModel.h"

#include "AttachmentEnvironment.h"
#include "FileRepository.h"

namespace nemba {

namespace {

QString idOf(const QVariant &item)
{
    return item.toMap().value(QStringLiteral("id")).toString();
}

} // namespace

QVariantList AttachmentListModel::itemsOf(const QVariant &attachments)
{
    QVariantList items;
    // A QVariantList takes the second loop whatever canConvert says, so its items are kept as they
    // came, less those that give no reference.
    if (attachments.canConvert<QList<FileReference>>() && attachments.metaType() != QMetaType::fromType<QVariantList>()) {
        for (const FileReference &reference : attachments.value<QList<FileReference>>())
            items.append(AttachmentEnvironment::itemOf(reference));
        return items;
    }
    for (const QVariant &item : attachments.toList()) {
        if (AttachmentEnvironment::referenceOf(item))
            items.append(item);
    }
    return items;
}

void AttachmentListModel::setAttachments(const QVariant &attachments)
{
    m_attachments = attachments;
    const QVariantList next = itemsOf(attachments);
    // After pass i, rows 0 to i carry the ids of the new list in order, so the search for a later
    // match starts at i + 1. From A, B, C to C, A: C moves from row 2 to row 0, A then matches at
    // row 1, and B is left in the tail to be cut off.
    for (int i = 0; i < next.size(); ++i) {
        const QString id = idOf(next[i]);
        if (i < m_items.size() && idOf(m_items[i]) == id) {
            if (m_items[i] != next[i]) {
                m_items[i] = next[i];
                Q_EMIT dataChanged(index(i), index(i));
            }
            continue;
        }
        int found = -1;
        for (int j = i + 1; j < m_items.size(); ++j) {
            if (idOf(m_items[j]) == id) {
                found = j;
                break;
            }
        }
        if (found >= 0) {
            beginMoveRows({}, found, found, {}, i);
            m_items.move(found, i);
            endMoveRows();
            if (m_items[i] != next[i]) {
                m_items[i] = next[i];
                Q_EMIT dataChanged(index(i), index(i));
            }
        } else {
            beginInsertRows({}, i, i);
            m_items.insert(i, next[i]);
            endInsertRows();
        }
    }
    if (m_items.size() > next.size()) {
        beginRemoveRows({}, int(next.size()), int(m_items.size()) - 1);
        m_items.resize(next.size());
        endRemoveRows();
    }
    Q_EMIT attachmentsChanged();
}

QList<QUrl> AttachmentListModel::fileURLs() const
{
    QList<QUrl> urls;
    for (const QVariant &item : m_items) {
        const std::optional<FileReference> reference = AttachmentEnvironment::referenceOf(item);
        if (!reference)
            continue;
        if (const std::optional<QString> path = FileRepository::fileURL(*reference))
            urls.append(QUrl::fromLocalFile(*path));
    }
    return urls;
}

QStringList AttachmentListModel::fileNames() const
{
    QStringList names;
    for (const QVariant &item : m_items) {
        const std::optional<FileReference> reference = AttachmentEnvironment::referenceOf(item);
        // The same test as in fileURLs, with an empty string for a missing name, so both lists
        // stay equal in length and index.
        if (reference && FileRepository::fileURL(*reference))
            names.append(reference->name.value_or(QString()));
    }
    return names;
}

int AttachmentListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant AttachmentListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_items.size())
        return {};
    const QVariant &item = m_items[index.row()];
    switch (role) {
    case ItemRole:
        return item;
    case IdRole:
        return idOf(item);
    default:
        return {};
    }
}

QHash<int, QByteArray> AttachmentListModel::roleNames() const
{
    return {{ItemRole, "attachment"}, {IdRole, "attachmentId"}};
}

} // namespace nemba
