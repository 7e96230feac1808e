#pragma once

#include "InlineMarkdownContent.h"

#include <QAbstractListModel>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace nemba {

// The parts of one message row for its views: Markdown texts and image groups
// keyed by part id, so a growing reply's earlier parts keep their views and
// only a part whose text changed gets dataChanged.
class MessagePartsModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString text READ text WRITE setText NOTIFY contentChanged)
    // The message's files as the transcript lists them: maps of id, name, isImage.
    Q_PROPERTY(QVariantList attachments READ attachments WRITE setAttachments NOTIFY contentChanged)
    Q_PROPERTY(bool hasVisibleContent READ hasVisibleContent NOTIFY contentChanged)
    Q_PROPERTY(QVariantList trailingAttachments READ trailingAttachments NOTIFY contentChanged)

public:
    enum Role { PartIdRole = Qt::UserRole + 1, KindRole, TextRole, FilesRole };

    explicit MessagePartsModel(QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] const QString &text() const { return m_text; }
    void setText(const QString &text);
    [[nodiscard]] const QVariantList &attachments() const { return m_attachments; }
    void setAttachments(const QVariantList &attachments);
    [[nodiscard]] bool hasVisibleContent() const { return m_content.hasVisibleContent(); }
    [[nodiscard]] QVariantList trailingAttachments() const;

    // The file list of a message as the transcript model hands it out.
    [[nodiscard]] static QList<FileReference> filesFrom(const QVariantList &attachments);
    [[nodiscard]] static QVariantList listOf(const QList<FileReference> &files);

Q_SIGNALS:
    void contentChanged();

private:
    void rebuild();

    QString m_text;
    QVariantList m_attachments;
    QList<FileReference> m_files;
    InlineMarkdownContent m_content;
};

} // namespace nemba
