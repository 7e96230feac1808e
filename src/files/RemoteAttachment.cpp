/*
 * Downloads an attachment and checks its content before the caller sees any of it. The request
 * runs on the main thread, the check runs detached because it may decode a picture, and the
 * coroutine then returns the bytes. The check can also be called alone, and depends only on the
 * bytes, the declared type and the response type.
 */
#include "RemoteAttachment.h"

#include "AttachmentIntake.h"
#include "BackendError.h"
#include "ImageSource.h"
#include "foundation/async/Cancellation.h"
#include "foundation/async/DetachedTask.h"
#include "foundation/system/Log.h"
#include "http/HttpClient.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QThread>

#include <memory>

namespace nemba {

namespace {

constexpr qsizetype kSVGSniffWindow = 8192;

QString unavailableText()
{
    return QStringLiteral("The remote attachment is unavailable.");
}

QString emptyOrTooLargeText()
{
    return QStringLiteral("The remote attachment is empty or too large.");
}

NEMBA_LOGGING_CATEGORY(lcRemoteAttachments, "files.remote")

// Made on first use on the main thread, where every download runs; lives for the process.
const HttpClient &sharedClient()
{
    Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread());
    static auto *client = new HttpClient(&lcRemoteAttachments());
    return *client;
}

} // namespace

QCoro::Task<QByteArray> downloadRemoteAttachment(QUrl url, QString expectedMimeType, CancellationToken token,
                                                 RemoteDownloadLimits limits)
{
    // Tested before a request is made, so a refused URL causes no traffic. The answer's final URL
    // is tested again after redirects.
    if (url.scheme().toLower() != QLatin1String("https"))
        throw BackendError::badResponse(QStringLiteral("Remote attachments must use HTTPS."));
    token.throwIfCancelled();

    HttpRequest request;
    request.url = url;
    request.idleLimit = limits.timeout;
    // Qt's default, spelled out: https never redirects to http (InsecureRedirectError).
    request.redirects = QNetworkRequest::NoLessSafeRedirectPolicy;
    request.cookies = false;
    request.bodyLimit = limits.maximumBytes;
    HttpAnswer answer;
    try {
        answer = co_await sharedClient().fetch(std::move(request), token);
    } catch (const NetworkError &error) {
        // Only a redirect away from HTTPS is reworded as an unreachable attachment; other transfer
        // errors reach the caller unchanged.
        if (error.code() != QNetworkReply::InsecureRedirectError)
            throw;
        throw BackendError::unreachable(unavailableText());
    }
    // Qt reports 4xx and 5xx as errors too; the status decides first. An
    // error page is never read.
    if (!answer.succeeded() || answer.url.scheme().toLower() != QLatin1String("https"))
        throw BackendError::unreachable(unavailableText());
    if (!answer.body || answer.body->isEmpty())
        throw BackendError::badResponse(emptyOrTooLargeText());

    // The type without its parameters.
    std::optional<QString> responseType;
    // "text/html; charset=utf-8" is cut to "text/html". With a missing or blank header
    // responseType stays empty, and the web-page rule is then skipped.
    const QString contentType = QString::fromLatin1(answer.header("Content-Type"));
    const QString bareType = contentType.section(QLatin1Char(';'), 0, 0).trimmed();
    if (!bareType.isEmpty())
        responseType = bareType;

    QByteArray bytes = std::move(*answer.body);
    // Named, not a temporary of the co_await: GCC 12 destroys such temporaries twice.
    auto check = [bytes, expectedMimeType, responseType] {
        validateRemoteAttachment(bytes, expectedMimeType, responseType);
    };
    co_await runDetached<void>(std::move(check));
    // The token may have been cancelled while the check ran; without this the bytes would still be
    // returned.
    token.throwIfCancelled();
    co_return bytes;
}

void validateRemoteAttachment(const QByteArray &bytes, const QString &declaredMimeType,
                              const std::optional<QString> &responseMimeType)
{
    // Case-sensitive on purpose: "Image/png" gets only the web-page rule.
    if (declaredMimeType.startsWith(QLatin1String("image/"))) {
        if (!isValidImageContent(bytes, declaredMimeType))
            throw BackendError::badResponse(QStringLiteral("The remote attachment is not a valid image."));
        // The response type does not count for images: a picture served as "text/html" passes if
        // it decodes.
        return;
    }
    // A page is refused only where another type was declared; a caller that expects "text/html"
    // gets it.
    const auto html = QLatin1String("text/html");
    if (responseMimeType && responseMimeType->compare(html, Qt::CaseInsensitive) == 0
        && declaredMimeType.compare(html, Qt::CaseInsensitive) != 0) {
        throw BackendError::badResponse(QStringLiteral("The remote attachment returned a web page."));
    }
}

bool isValidImageContent(const QByteArray &bytes, const QString &mimeType)
{
    if (mimeType.toLower() == QLatin1String("image/svg+xml")) {
        // Only an XML declaration and comments may precede the root tag, whose name must end
        // there: "<svg>" and "<svg width" match, "<svgx" does not. The match is case-sensitive.
        static const QRegularExpression svgStart(
            QStringLiteral(R"(^(?:<\?xml[^>]*>\s*)?(?:<!--[\s\S]*?-->\s*)?<svg(?:\s|>))"));
        // Only the first 8192 bytes are searched, so a root tag that starts later is not found.
        // Trimming lets leading white space pass the anchored pattern.
        const QString text = QString::fromUtf8(bytes.left(kSVGSniffWindow)).trimmed();
        return svgStart.match(text).hasMatch();
    }
    // The decoder goes by content, so JPEG bytes declared as "image/png" are accepted.
    const std::unique_ptr<ImageSource> source = ImageSource::fromData(bytes);
    if (!source)
        return false;
    // Has to be set before read(); the picture returned is then a single pixel, whatever the
    // image's real size.
    source->reader().setScaledSize(QSize(1, 1));
    return !source->reader().read().isNull();
}

} // namespace nemba
