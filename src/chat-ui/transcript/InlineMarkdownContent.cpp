/*
 * Walks the image links of a message from start to end and cuts the text at each one. Text between
 * links becomes a Markdown part, and a link that resolves to an attached image joins or starts an
 * image group. Attachments that ended up in no group are collected afterwards as trailing ones.
 */
#include "InlineMarkdownContent.h"

#include "NembaFileMarkdown.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

namespace nemba {

namespace {

bool isTrimmedEmpty(QStringView text)
{
    return text.trimmed().isEmpty();
}

// A list number left alone on the line before an image ("1. ![...]").
const QRegularExpression &orderedListMarker()
{
    static const QRegularExpression expression(QStringLiteral("(?m)^[ \\t]{0,3}[0-9]+[.)][ \\t]+$"));
    return expression;
}

} // namespace

InlineMarkdownContent InlineMarkdownContent::make(const QString &text, const QList<FileReference> &attachments)
{
    // Holds pointers into the caller's list, so it is valid only during this call. With duplicate
    // ids the first attachment wins.
    QHash<QString, const FileReference *> byID;
    for (const FileReference &attachment : attachments) {
        if (!byID.contains(attachment.id))
            byID.insert(attachment.id, &attachment);
    }

    InlineMarkdownContent content;
    QSet<QString> used;
    qsizetype cursor = 0;
    int nextID = 0;
    // With x and y attached images, "A ![x] ![y] B" gives part 0 "A ", part 1 with both files and
    // part 2 " B".
    for (const NembaFileMarkdown::Image &link : NembaFileMarkdown::images(text)) {
        QString preceding = text.mid(cursor, link.range.location - cursor);
        const QRegularExpressionMatch marker = orderedListMarker().match(preceding);
        // The marker goes only if it reaches up to the image: "Look:\n1. " becomes "Look:\n", so
        // no empty list item is left above the picture.
        if (marker.hasMatch() && marker.capturedEnd() == preceding.size())
            preceding.truncate(marker.capturedStart());
        const bool precedingBlank = isTrimmedEmpty(preceding);
        if (!precedingBlank)
            content.parts.append({nextID++, preceding});

        if (const std::optional<QString> id = NembaFileMarkdown::fileLinkID(link.source)) {
            const FileReference *file = byID.value(*id);
            if (file && file->isImage()) {
                QList<FileReference> *group = content.parts.isEmpty()
                    ? nullptr
                    : std::get_if<QList<FileReference>>(&content.parts.last().content);
                // Only blank text may lie between images of one group. After a Markdown part the
                // group pointer is null, and a new group starts.
                if (precedingBlank && group)
                    group->append(*file);
                else
                    content.parts.append({nextID++, QList<FileReference>{*file}});
                used.insert(file->id);
            }
        }
        // Every image link leaves the text, shown or not.
        cursor = link.range.end();
    }
    // A text without images is its one part, sharing the message's buffer:
    // every row, preparation and kept part would otherwise hold a copy of it.
    if (cursor == 0 && !text.isEmpty())
        content.parts.append({nextID++, text});
    else if (cursor < text.size())
        content.parts.append({nextID++, text.sliced(cursor)});

    // A linked attachment that is not an image was not marked as used, so it is listed here too.
    for (const FileReference &attachment : attachments) {
        if (!used.contains(attachment.id))
            content.trailingAttachments.append(attachment);
    }
    return content;
}

bool InlineMarkdownContent::hasVisibleContent() const
{
    for (const Part &part : parts) {
        if (part.images() || !isTrimmedEmpty(*part.markdown()))
            return true;
    }
    return false;
}

QStringList InlineMarkdownContent::markdownTexts() const
{
    QStringList texts;
    for (const Part &part : parts) {
        if (const QString *markdown = part.markdown())
            texts.append(*markdown);
    }
    return texts;
}

} // namespace nemba
