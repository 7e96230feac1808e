/*
 * Builds the sentence that stands in for an answer made of files alone. Images and other files are
 * counted apart and a kind with none is left out, so one image gives "Returned 1 image and no
 * text. It is attached to your reply." Expects at least one file.
 */
#include "DelegationReconciliation.h"

#include <QStringList>

namespace nemba {

QString DelegationReconciliation::filesOnlyReply(const QList<FileReference> &media)
{
    const qsizetype images = std::count_if(media.cbegin(), media.cend(),
                                           [](const FileReference &file) { return file.isImage(); });
    const qsizetype others = media.size() - images;
    QStringList parts;
    if (images >= 1)
        parts.append(QString::number(images) + (images == 1 ? QStringLiteral(" image") : QStringLiteral(" images")));
    if (others >= 1)
        parts.append(QString::number(others) + (others == 1 ? QStringLiteral(" file") : QStringLiteral(" files")));
    return QStringLiteral("Returned ") + parts.join(QStringLiteral(" and ")) + QStringLiteral(" and no text. ")
        + (media.size() == 1 ? QStringLiteral("It is") : QStringLiteral("They are"))
        + QStringLiteral(" attached to your reply.");
}

} // namespace nemba
