#pragma once

#include "foundation/async/CancellationToken.h"
#include "http/HttpClient.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace nemba {

// How much a remote picture may be, and how long its transfer may stall.
struct ImageLoadLimits
{
    qint64 maximumBytes = 16 * 1024 * 1024;
    std::chrono::milliseconds transferTimeout{60'000};
};

// Loads the pictures of image blocks. Remote pictures come through one HTTP
// client, asked to send and keep no cookies, follow redirects only within the
// origin, stop a body at a size cap (announced or read) and give up when a
// transfer stalls; pictures decode off the main thread under Qt's image
// allocation limit. Every failure is simply no picture, its reason logged.
// Lives on the main thread; the program shares one (`shared()`).
class ImageLoader : public QObject
{
    Q_OBJECT

public:
    using Limits = ImageLoadLimits;
    // Megabytes Qt may allocate for one decoded picture.
    static constexpr int kAllocationLimitMiB = 128;
    // Where "assets:" names are looked up among the compiled resources.
    static constexpr QLatin1StringView kAssetPrefix{":/nemba/assets/"};

    explicit ImageLoader(Limits limits = {}, QObject *parent = nullptr);
    [[nodiscard]] static ImageLoader &shared();

    [[nodiscard]] const Limits &limits() const { return m_limits; }

    // The picture at `url`; none when the transfer fails, is redirected to
    // another origin, grows past the cap or does not decode. Cancelling
    // aborts the transfer and ends with the cancellation error.
    QCoro::Task<std::optional<QImage>> loadRemote(QUrl url, CancellationToken token = {});
    // The compiled resource named `name` under the asset prefix (as named or
    // with a picture extension); none when there is none or it is no picture.
    static QCoro::Task<std::optional<QImage>> loadAsset(QString name);
    // Bytes to a picture, off the main thread; none when they are no picture.
    static QCoro::Task<std::optional<QImage>> decode(QByteArray bytes);
    // The resource path of an asset name; empty for a name that could leave
    // the prefix or that no resource has.
    [[nodiscard]] static QString assetPath(const QString &name);

private:
    Limits m_limits;
    HttpClient m_http;
};

} // namespace nemba
