#pragma once

#include "AttachmentIntake.h"
#include "foundation/async/CancellationToken.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

namespace nemba {

// How long a remote download may go without progress, and how large its body may be.
struct RemoteDownloadLimits
{
    std::chrono::milliseconds timeout{60'000};
    qint64 maximumBytes = attachmentSizeLimit;
};

// The bytes of a file known only by its URL, fetched over HTTPS on the
// calling (main) thread with one shared network manager. Redirects are
// followed unless they leave HTTPS; no cookies travel. Fails with a
// BackendError for a refused URL, response or content (see the sentences in
// the source), with NetworkError for a failed transfer (a time-out included,
// which is not a cancellation) and with CancellationError when `token` is
// cancelled. Never holds more than the limit's bytes of body.
// `expectedMimeType` is the type the caller holds for the file.
QCoro::Task<QByteArray> downloadRemoteAttachment(QUrl url, QString expectedMimeType, CancellationToken token = {},
                                                 RemoteDownloadLimits limits = {});

// The content check of a download and of the bytes a bot returns: a declared
// image must decode (an SVG must look like one); otherwise an HTML page is
// refused where something else was expected. Throws BackendError. Decodes
// images: keep it off the UI thread.
void validateRemoteAttachment(const QByteArray &bytes, const QString &declaredMimeType,
                              const std::optional<QString> &responseMimeType);

// Whether `bytes` hold an image of the type: an SVG document start for
// "image/svg+xml" (any case), else a raster image that decodes at 1 by 1 pixel.
[[nodiscard]] bool isValidImageContent(const QByteArray &bytes, const QString &mimeType);

} // namespace nemba
