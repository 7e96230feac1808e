#include "ImageLoader.h"

#include "BackgroundWork.h"
#include "foundation/async/Cancellation.h"

#include <QBuffer>
#include <QCoro/QCoroSignal>
#include <QFile>
#include <QImageReader>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

namespace nemba {

namespace {

struct DeleteLater
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

// What the reply's handlers learn while the body arrives.
struct Transfer
{
    QByteArray body;
    bool tooLarge = false;
    std::atomic<bool> cancelled{false};
};

bool isSuccess(const QNetworkReply &reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() && status.toInt() >= 200 && status.toInt() < 300;
}

std::optional<QImage> decodeNow(const QByteArray &bytes)
{
    // Process-wide in Qt; never raised above what is set already.
    static std::once_flag limitSet;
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
{
    m_network.setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    // No jar: cookies are neither sent nor kept.
    m_network.setCookieJar(nullptr);
    m_network.setTransferTimeout(int(m_limits.transferTimeout.count()));
}

ImageLoader &ImageLoader::shared()
{
    // Never destroyed: replies may still be winding down when the program ends.
    static ImageLoader *const instance = new ImageLoader;
    return *instance;
}

QCoro::Task<std::optional<QImage>> ImageLoader::loadRemote(QUrl url, CancellationToken token)
{
    token.throwIfCancelled();
    QNetworkRequest request(url);
    request.setTransferTimeout(int(m_limits.transferTimeout.count()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);

    std::unique_ptr<QNetworkReply, DeleteLater> reply(m_network.get(request));
    QNetworkReply *raw = reply.get();
    auto transfer = std::make_shared<Transfer>();
    const qint64 maximumBytes = m_limits.maximumBytes;
    const auto stopWhenTooLarge = [raw, transfer, maximumBytes](qint64 size) {
        if (size > maximumBytes && !transfer->tooLarge) {
            transfer->tooLarge = true;
            raw->abort();
        }
    };
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [raw, stopWhenTooLarge] {
        const QVariant announced = raw->header(QNetworkRequest::ContentLengthHeader);
        if (isSuccess(*raw) && announced.isValid())
            stopWhenTooLarge(announced.toLongLong());
    });
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, transfer, stopWhenTooLarge] {
        if (transfer->tooLarge)
            return;
        const QByteArray chunk = raw->readAll();
        // An error page is dropped, never kept.
        if (!isSuccess(*raw))
            return;
        transfer->body += chunk;
        stopWhenTooLarge(transfer->body.size());
    });
    const CancellationRegistration registration = token.onCancel([target = QPointer<QNetworkReply>(raw), transfer] {
        transfer->cancelled = true;
        QMetaObject::invokeMethod(
            target.data(),
            [target] {
                if (target)
                    target->abort();
            },
            Qt::QueuedConnection);
    });

    if (!raw->isFinished())
        co_await qCoro(raw, &QNetworkReply::finished);
    if (transfer->cancelled || token.isCancelled())
        throw CancellationError();
    if (transfer->tooLarge || raw->error() != QNetworkReply::NoError || !isSuccess(*raw))
        co_return std::nullopt;
    transfer->body += raw->readAll();
    if (transfer->body.isEmpty() || transfer->body.size() > maximumBytes)
        co_return std::nullopt;
    QByteArray body = std::move(transfer->body);
    reply.reset();
    auto decoding = decode(std::move(body));
    co_return co_await std::move(decoding);
}

QString ImageLoader::assetPath(const QString &name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return {};
    for (const QStringView part : QStringView(name).split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == u"." || part == u"..")
            return {};
    }
    const QString base = kAssetPrefix + name;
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
    auto decoding = runInBackground<std::optional<QImage>>([bytes = std::move(bytes)] { return decodeNow(bytes); });
    co_return co_await std::move(decoding);
}

} // namespace nemba
