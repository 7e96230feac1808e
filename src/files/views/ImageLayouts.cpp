/*
 * Computes attachment card sizes and the texts on file badges from plain values. The free
 * functions hold the rules; the AttachmentLayout methods adapt QML arguments to them, turning
 * negative widths and invalid sizes into absent values and list items into file references.
 * Nothing is stored between calls.
 */
#include "ImageLayouts.h"

#include "AttachmentEnvironment.h"

#include <QFileInfo>
#include <QMimeDatabase>

#include <algorithm>

namespace nemba {

QSizeF singleImageSize(std::optional<qreal> proposedWidth, std::optional<QSizeF> pixelSize)
{
    const qreal available = proposedWidth.value_or(320);
    if (available <= 0)
        return {0, 0};
    const qreal aspect = pixelSize && pixelSize->width() > 0 && pixelSize->height() > 0
                           ? pixelSize->width() / pixelSize->height()
                           : 4.0 / 3.0;
    const qreal base = std::max<qreal>(available * 0.78, 1);
    // The height cap wins for tall images, and the width then shrinks with it to keep the aspect.
    // Offered 320, base is 249.6: a 4:3 image gets 249.6 × 187.2, while a 1:2 image is held to a
    // height of 280.8 and a width of 140.4.
    const qreal heightLimit = std::min<qreal>(base * 1.125, 400);
    const qreal height = std::min(heightLimit, base / aspect);
    return {height * aspect, height};
}

QSizeF videoCardSize(std::optional<qreal> proposedWidth)
{
    const qreal base = proposedWidth.value_or(320);
    if (base <= 0)
        return {0, 0};
    // The cap takes over at an offered width of about 462; at 320 the card is 249.6 × 140.4.
    const qreal width = std::min<qreal>(360, base * 0.78);
    return {width, width / (16.0 / 9.0)};
}

QString badgeSymbol(const QString &mimeType)
{
    if (mimeType == QLatin1String("application/pdf"))
        return QStringLiteral("doc.richtext");
    if (mimeType.startsWith(QLatin1String("text/")))
        return QStringLiteral("doc.text");
    if (mimeType.startsWith(QLatin1String("image/")))
        return QStringLiteral("photo");
    if (mimeType.startsWith(QLatin1String("video/")))
        return QStringLiteral("film");
    if (mimeType.startsWith(QLatin1String("audio/")))
        return QStringLiteral("waveform");
    // Also the answer for an empty MIME type, which badgeSymbolOf() passes when the item yields no
    // reference.
    return QStringLiteral("doc");
}

namespace {

QString extensionOf(const std::optional<QString> &name)
{
    if (!name)
        return {};
    const QString last = name->section(QLatin1Char('/'), -1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    // A dot at position 0 marks a hidden file, not an extension: ".profile" gives nothing,
    // "a/b.tar.gz" gives "gz", and "name." gives an empty string.
    return dot <= 0 ? QString() : last.mid(dot + 1);
}

} // namespace

QString badgeHint(const std::optional<QString> &name)
{
    return extensionOf(name).toUpper();
}

QString typeLabel(const std::optional<QString> &name, const QString &mimeType)
{
    QString extension = extensionOf(name);
    // The MIME type is consulted only when the name has no extension, so "photo" stored as
    // image/png becomes "PNG", while "photo.jpeg" stays "JPEG" whatever its type.
    if (extension.isEmpty()) {
        const QMimeType type = QMimeDatabase().mimeTypeForName(mimeType);
        if (type.isValid())
            extension = type.preferredSuffix();
    }
    return extension.isEmpty() ? QStringLiteral("FILE") : extension.toUpper();
}

QSizeF AttachmentLayout::videoCard(qreal proposedWidth)
{
    // Zero is passed on as a real width and yields an empty size; only negative values fall back
    // to the default.
    return videoCardSize(proposedWidth < 0 ? std::nullopt : std::optional(proposedWidth));
}

QString AttachmentLayout::badgeSymbolOf(const QVariant &item)
{
    const std::optional<FileReference> reference = AttachmentEnvironment::referenceOf(item);
    return badgeSymbol(reference ? reference->mimeType : QString());
}

QString AttachmentLayout::badgeHintOf(const QVariant &item)
{
    const std::optional<FileReference> reference = AttachmentEnvironment::referenceOf(item);
    return reference ? badgeHint(reference->name) : QString();
}

QString AttachmentLayout::typeLabelOf(const QVariant &item)
{
    const std::optional<FileReference> reference = AttachmentEnvironment::referenceOf(item);
    return reference ? typeLabel(reference->name, reference->mimeType) : QStringLiteral("FILE");
}

QSizeF AttachmentLayout::singleImage(qreal proposedWidth, QSizeF pixelSize)
{
    // A 0 × 0 size counts as valid here, but singleImageSize() still treats it as unknown and uses
    // 4:3.
    return singleImageSize(proposedWidth < 0 ? std::nullopt : std::optional(proposedWidth),
                           pixelSize.isValid() ? std::optional(pixelSize) : std::nullopt);
}

} // namespace nemba
