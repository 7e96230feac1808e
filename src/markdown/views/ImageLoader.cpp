/*
 * Turns image bytes from the network or from compiled resources into a QImage. Both ways end in
 * decodeNow, which runs in a background task while the coroutine waits; loadRemote fetches through
 * m_http first, and loadAsset reads the resource inside that same task. A failure comes back as
 * nullopt, while cancelling a transfer is passed on as an error.
 */
#include "ImageLoader.h"

#include "BackgroundWork.h"
#include "foundation/async/Cancellation.h"

#include "foundation/system/Log.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <mutex>

namespace nemba {

namespace {

NEMBA_LOGGING_CATEGORY(lcImages, "markdown.images")

std::optional<QImage> decodeNow(const QByteArray &bytes)
{
    // Process-wide in Qt; never raised above what is set already.
    static std::once_flag limitSet;
    // The lower limit wins: 256 becomes 128, 64 stays. Zero means no limit in Qt, and min alone
    // would have kept it, so it is replaced separately.
    std::call_once(limitSet, [] {
        const int current = QImageReader::allocationLimit();
        QImageReader::setAllocationLimit(current > 0 ? std::min(current, ImageLoader::kAllocationLimitMiB)
                                                     : ImageLoader::kAllocationLimitMiB);
    });
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImageReader reader(&buffer);
    // Applies the orientation stored in the file, so that a turned photo comes out upright.
    reader.setAutoTransform(true);
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return std::nullopt;
    // A pixel is a logical pixel, whatever the file says.
    image.setDevicePixelRatio(1);
    return image;
}

} // namespace

ImageLoader::ImageLoader(Limits limits, QObject *parent)
    : QObject(parent)
    , m_limits(limits)
    , m_http(&lcImages())
{
}

ImageLoader &ImageLoader::shared()
{
    // Never destroyed: replies may still be winding down when the program ends.
    static ImageLoader *const instance = new ImageLoader;
    return *instance;
}

QCoro::Task<std::optional<QImage>> ImageLoader::loadRemote(QUrl url, CancellationToken token)
{
    HttpRequest request;
    request.url = std::move(url);
    request.cookies = false;
    request.idleLimit = m_limits.transferTimeout;
    request.bodyLimit = m_limits.maximumBytes;
    HttpAnswer answer;
    try {
        answer = co_await m_http.fetch(std::move(request), token);
    } catch (const CancellationError &) {
        // Passed on so that a caller can tell a cancelled load from a missing picture. The token
        // covers the fetch alone; decoding does not take it.
        throw;
    } catch (const std::exception &) {
        // The client logged why.
        co_return std::nullopt;
    }
    // An error page, a body past the cap or none at all is no picture.
    if (!answer.succeeded() || !answer.body || answer.body->isEmpty())
        co_return std::nullopt;
    auto decoding = decode(std::move(*answer.body));
    co_return co_await std::move(decoding);
}

QString ImageLoader::assetPath(const QString &name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return {};
    // Checked part by part: "a/../b" fails on its second part, "a//b" and a trailing slash on an
    // empty one.
    for (const QStringView part : QStringView(name).split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == u"." || part == u"..")
            return {};
    }
    const QString base = kAssetPrefix + name;
    // The bare name is tried first, so "logo.png" is found as it stands, and "logo" goes on to
    // "logo.png" unless a resource has exactly that name.
    for (const char *extension : {"", ".png", ".svg", ".jpg", ".jpeg", ".webp", ".gif"}) {
        const QString path = base + QLatin1String(extension);
        if (QFile::exists(path))
            return path;
    }
    return {};
}

QCoro::Task<std::optional<QImage>> ImageLoader::loadAsset(QString name)
{
    const QString path = assetPath(name);
    if (path.isEmpty())
        co_return std::nullopt;
    auto reading = runInBackground<std::optional<QImage>>([path]() -> std::optional<QImage> {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return decodeNow(file.readAll());
    });
    co_return co_await std::move(reading);
}

QCoro::Task<std::optional<QImage>> ImageLoader::decode(QByteArray bytes)
{
    // The bytes move into the task, which then owns them for as long as it runs.
    auto decoding = runInBackground<std::optional<QImage>>([bytes = std::move(bytes)] { return decodeNow(bytes); });
    co_return co_await std::move(decoding);
}

} // namespace nemba
