/*
 * Turns a message's text and attachments into list rows, one for each part. Either setter ends in
 * rebuild(), which splits the text anew and compares the result with the rows already there. It
 * reports only the differences to the views, then signals contentChanged for the properties that
 * depend on the whole content.
 */
#include "MessagePartsModel.h"

#include "AttachmentEnvironment.h"
#include "foundation/text/Text.h"

#include <QJsonObject>
#include <QtQml/qqmlextensionplugin.h>

// The attachment views (Nemba.Files) come with the transcript that shows them.
Q_IMPORT_QML_PLUGIN(Nemba_FilesPlugin)

namespace nemba {

MessagePartsModel::MessagePartsModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int MessagePartsModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is itself a row and has no children.
    return parent.isValid() ? 0 : int(m_content.parts.size());
}

QHash<int, QByteArray> MessagePartsModel::roleNames() const
{
    return {{PartIdRole, "partId"}, {KindRole, "kind"}, {TextRole, "text"}, {FilesRole, "files"}};
}

QVariant MessagePartsModel::data(const QModelIndex &index, int role) const
{
    Q_ASSERT(checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid));
    const InlineMarkdownContent::Part &part = m_content.parts.at(index.row());
    switch (role) {
    case PartIdRole:
        return part.id;
    case KindRole:
        // A part holds exactly one of the two kinds, so the role of the other kind returns an
        // empty value.
        return part.markdown() ? QStringLiteral("markdown") : QStringLiteral("images");
    case TextRole:
        return part.markdown() ? *part.markdown() : QString();
    case FilesRole:
        return part.images() ? listOf(*part.images()) : QVariantList();
    default:
        return {};
    }
}

QList<FileReference> MessagePartsModel::filesFrom(const QVariantList &attachments)
{
    QList<FileReference> files;
    for (const QVariant &item : attachments) {
        const QVariantMap map = item.toMap();
        // The whole reference when the transcript gave it; the views need its source.
        if (const QVariant stored = map.value(QStringLiteral("reference")); stored.isValid()) {
            // A throw from fromJson comes before the append, so an item that fails here is added
            // once, by the fallback below.
            try {
                files.append(FileReference::fromJson(JsonNode(QJsonObject::fromVariantMap(stored.toMap()))));
                continue;
            } catch (const std::exception &) {
                // Not a whole reference: the fields below give what they can.
            }
        }
        FileReference file;
        file.id = map.value(QStringLiteral("id")).toString();
        file.name = nonBlank(map.value(QStringLiteral("name")).toString());
        file.kind = map.value(QStringLiteral("isImage")).toBool() ? FileReference::Kind::image : FileReference::Kind::file;
        files.append(file);
    }
    return files;
}

QVariantList MessagePartsModel::listOf(const QList<FileReference> &files)
{
    QVariantList list;
    for (const FileReference &file : files)
        list.append(AttachmentEnvironment::itemOf(file));
    return list;
}

QVariantList MessagePartsModel::trailingAttachments() const
{
    return listOf(m_content.trailingAttachments);
}

void MessagePartsModel::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    rebuild();
}

void MessagePartsModel::setAttachments(const QVariantList &attachments)
{
    if (attachments == m_attachments)
        return;
    // The raw list is kept beside the parsed files so that the next call can be compared with it
    // without parsing.
    m_attachments = attachments;
    m_files = filesFrom(attachments);
    rebuild();
}

// Rows are changed in three steps: update the common start, remove what is left of the old rows,
// insert the rest of the new ones. From markdown, images, markdown to markdown, markdown, row 0 is
// at most updated, rows 1 and 2 are removed and a new row 1 is inserted.
void MessagePartsModel::rebuild()
{
    InlineMarkdownContent next = InlineMarkdownContent::make(m_text, m_files);
    QList<InlineMarkdownContent::Part> &parts = m_content.parts;
    // Ids count up from 0, so a part keeps its row while its kind stays.
    qsizetype same = 0;
    // Stops at the first row whose kind differs, since a row that turned from text into images
    // needs another view.
    while (same < parts.size() && same < next.parts.size()
           && parts[same].content.index() == next.parts[same].content.index()) {
        ++same;
    }
    for (qsizetype i = 0; i < same; ++i) {
        if (parts[i] == next.parts[i])
            continue;
        // The new value must be in place before the signal, because views read data() while
        // handling it.
        parts[i] = next.parts[i];
        Q_EMIT dataChanged(index(int(i)), index(int(i)));
    }
    if (same < parts.size()) {
        // The last row is inclusive. The guard above matters because an empty range would give a
        // last row before the first.
        beginRemoveRows({}, int(same), int(parts.size() - 1));
        parts.resize(same);
        endRemoveRows();
    }
    if (same < next.parts.size()) {
        beginInsertRows({}, int(same), int(next.parts.size() - 1));
        parts.append(next.parts.mid(same));
        endInsertRows();
    }
    // Comes after the loops, which still read next, and before contentChanged, whose listeners
    // read the trailing list.
    m_content.trailingAttachments = std::move(next.trailingAttachments);
    Q_EMIT contentChanged();
}

} // namespace nemba
