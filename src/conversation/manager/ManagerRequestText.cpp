/*
 * Turns a message and its attachments into plain text by describing each file by name and type;
 * the files' contents aren't read.
 */
#include "ManagerRequestText.h"

#include "foundation/text/Text.h"

#include <QStringList>

namespace nemba {

namespace {

constexpr qsizetype attachmentNameLimit = 60;

// Line breaks in a name become spaces, so the list stays on one line: "my\nphoto.png" of type
// image/png gives "my photo.png (image/png)". A missing or blank name reads "attachment".
QString describe(const FileReference &attachment)
{
    QString name = attachment.name.value_or(QString());
    name.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    name = name.trimmed();
    if (name.isEmpty())
        name = QStringLiteral("attachment");
    name = shortenedToCharacters(name, attachmentNameLimit, QStringLiteral("…"));
    return name + QStringLiteral(" (") + attachment.mimeType + QLatin1Char(')');
}

} // namespace

QString requestText(const QString &text, const QList<FileReference> &attachments)
{
    if (attachments.isEmpty())
        return text;
    QStringList descriptions;
    descriptions.reserve(attachments.size());
    for (const FileReference &attachment : attachments)
        descriptions.append(describe(attachment));
    const QString line = QStringLiteral("[The user attached: ") + descriptions.join(QStringLiteral(", ")) + QLatin1Char(']');
    if (isBlank(text))
        return line;
    return text + QStringLiteral("\n\n") + line;
}

} // namespace nemba
