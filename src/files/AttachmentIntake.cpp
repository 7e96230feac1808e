/*
 * Decides whether a picked file may go to a bot, and shapes an accepted one for an agent that
 * reads files from disk, both turning on whether its type is a raster image.
 */
#include "AttachmentIntake.h"

namespace nemba {

bool isRasterImage(const QString &mimeType)
{
    const QString lowered = mimeType.toLower();
    return lowered.startsWith(QLatin1String("image/")) && lowered != QLatin1String("image/svg+xml");
}

std::optional<QString> attachmentRefusal(const QString &mimeType, bool canStage, std::optional<qint64> byteCount)
{
    const bool raster = isRasterImage(mimeType);
    if (!canStage) {
        if (raster)
            return std::nullopt;
        return QStringLiteral("Nemba can only send images to a bot it reaches directly. "
                              "Send this to a bot on a paired computer instead.");
    }
    // An unknown size passes, as does a raster image of whatever size. The limit itself is
    // allowed: 104,857,600 bytes go through, one more is refused with a message naming 100 MB.
    if (!byteCount || *byteCount <= attachmentSizeLimit || raster)
        return std::nullopt;
    return QStringLiteral("That file is too big to send. The limit is %1 MB.").arg(attachmentSizeLimit / 1'048'576);
}

BackendAttachment stagedAttachment(const BackendAttachment &attachment, const QString &path)
{
    BackendAttachment staged = attachment;
    const std::optional<QByteArray> bytes = attachment.delivery.data();
    if (isRasterImage(attachment.mimeType) && bytes)
        staged.delivery = BackendAttachment::Delivery::stagedInline(path, *bytes);
    else
        staged.delivery = BackendAttachment::Delivery::staged(path);
    return staged;
}

} // namespace nemba
