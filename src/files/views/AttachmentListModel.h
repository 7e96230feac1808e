#pragma once

#include "FileReference.h"

#include <QAbstractListModel>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace nemba {

// A list of attachments for a view whose delegates are identified by the
// attachment's id: a new list moves, inserts and removes rows rather than
// resetting, so the items of unchanged attachments (and their bitmaps) stay.
class AttachmentListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT

    // A list of FileReference, or of the transcript's items.
    Q_PROPERTY(QVariant attachments READ attachments WRITE setAttachments NOTIFY attachmentsChanged)
    Q_PROPERTY(int count READ count NOTIFY attachmentsChanged)
    // The on-disk files of the attachments that have one, in list order.
    Q_PROPERTY(QList<QUrl> fileURLs READ fileURLs NOTIFY attachmentsChanged)
    // Their names, as the attachments give them, beside fileURLs.
    Q_PROPERTY(QStringList fileNames READ fileNames NOTIFY attachmentsChanged)

public:
    enum Role { ItemRole = Qt::UserRole + 1, IdRole };

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] QVariant attachments() const { return m_attachments; }
    void setAttachments(const QVariant &attachments);
    [[nodiscard]] int count() const { return int(m_items.size()); }
    [[nodiscard]] QList<QUrl> fileURLs() const;
    [[nodiscard]] QStringList fileNames() const;

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    // The items of a list of FileReference or of items.
    [[nodiscard]] static QVariantList itemsOf(const QVariant &attachments);

Q_SIGNALS:
    void attachmentsChanged();

private:
    QVariant m_attachments;
    QVariantList m_items;
};

} // namespace nemba
