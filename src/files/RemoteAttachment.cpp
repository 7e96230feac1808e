#include "RemoteAttachment.h"

#include "AttachmentIntake.h"
#include "BackendError.h"
#include "ImageSource.h"
#include "foundation/async/Cancellation.h"
#include "foundation/async/DetachedTask.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QThread>

#include <QCoro/QCoroSignal>

#include <atomic>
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

// Made on first use on the main thread, where every download runs; lives for the process.
QNetworkAccessManager &sharedNetworkManager()
{
    Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread());
    static auto *manager = new QNetworkAccessManager();
    return *manager;
}

std::optional<int> statusCode(const QNetworkReply &reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return std::nullopt;
    return status.toInt();
}

bool isSuccess(std::optional<int> status)
{
    return status && *status >= 200 && *status <= 299;
}

struct DeleteLater
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

// What the reply's signal handlers learn while the transfer runs.
struct Transfer
{
    QByteArray body;
    bool tooLarge = false;
    std::atomic<bool> cancelled{false};
};

} // namespace

QCoro::Task<QByteArray> downloadRemoteAttachment(QUrl url, QString expectedMimeType, CancellationToken token,
                                                 RemoteDownloadLimits limits)
{
    if (url.scheme().toLower() != QLatin1String("https"))
        throw BackendError::badResponse(QStringLiteral("Remote attachments must use HTTPS."));
    token.throwIfCancelled();

    QNetworkRequest request(url);
    request.setTransferTimeout(int(limits.timeout.count()));
    // Qt's default, spelled out: https never redirects to http (InsecureRedirectError).
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);

    std::unique_ptr<QNetworkReply, DeleteLater> reply(sharedNetworkManager().get(request));
    QNetworkReply *raw = reply.get();
    auto transfer = std::make_shared<Transfer>();

    const qint64 maximumBytes = limits.maximumBytes;
    const auto giveUpWhenTooLarge = [raw, transfer, maximumBytes](qint64 size) {
        if (size > maximumBytes && !transfer->tooLarge) {
            transfer->tooLarge = true;
            raw->abort();
        }
    };
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [raw, giveUpWhenTooLarge] {
        if (!isSuccess(statusCode(*raw)))
            return;
        const QVariant announced = raw->header(QNetworkRequest::ContentLengthHeader);
        if (announced.isValid())
            giveUpWhenTooLarge(announced.toLongLong());
    });
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, transfer, giveUpWhenTooLarge] {
        if (transfer->tooLarge)
            return;
        const QByteArray chunk = raw->readAll();
        // An error page is read and dropped, never kept.
        if (!isSuccess(statusCode(*raw)))
            return;
        transfer->body += chunk;
        giveUpWhenTooLarge(transfer->body.size());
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
    const QNetworkReply::NetworkError error = raw->error();
    if (error == QNetworkReply::InsecureRedirectError)
        throw BackendError::unreachable(unavailableText());
    const std::optional<int> status = statusCode(*raw);
    // Qt reports 4xx and 5xx as errors too; the status decides first.
    if (status && !isSuccess(status))
        throw BackendError::unreachable(unavailableText());
    if (transfer->tooLarge)
        throw BackendError::badResponse(emptyOrTooLargeText());
    if (error != QNetworkReply::NoError) {
        // A transfer time-out ends the reply as if aborted; it is a network
        // failure worth retrying, not a cancellation.
        if (error == QNetworkReply::OperationCanceledError)
            throw NetworkError(QNetworkReply::TimeoutError, QStringLiteral("The request timed out."));
        throw NetworkError(error, raw->errorString());
    }
    if (!status || raw->url().scheme().toLower() != QLatin1String("https"))
        throw BackendError::unreachable(unavailableText());

    transfer->body += raw->readAll();
    if (transfer->body.isEmpty() || transfer->body.size() > maximumBytes)
        throw BackendError::badResponse(emptyOrTooLargeText());

    // The type without its parameters.
    std::optional<QString> responseType;
    const QString contentType = raw->header(QNetworkRequest::ContentTypeHeader).toString();
    const QString bareType = contentType.section(QLatin1Char(';'), 0, 0).trimmed();
    if (!bareType.isEmpty())
        responseType = bareType;

    QByteArray body = std::move(transfer->body);
    reply.reset();
    // Named, not a temporary of the co_await: GCC 12 destroys such temporaries twice.
    auto check = [body, expectedMimeType, responseType] {
        validateRemoteAttachment(body, expectedMimeType, responseType);
    };
    co_await runDetached<void>(std::move(check));
    token.throwIfCancelled();
    co_return body;
}

void validateRemoteAttachment(const QByteArray &bytes, const QString &declaredMimeType,
                              const std::optional<QString> &responseMimeType)
{
    // Case-sensitive on purpose: "Image/png" gets only the web-page rule.
    if (declaredMimeType.startsWith(QLatin1String("image/"))) {
        if (!isValidImageContent(bytes, declaredMimeType))
            throw BackendError::badResponse(QStringLiteral("The remote attachment is not a valid image."));
        return;
    }
    const auto html = QLatin1String("text/html");
    if (responseMimeType && responseMimeType->compare(html, Qt::CaseInsensitive) == 0
        && declaredMimeType.compare(html, Qt::CaseInsensitive) != 0) {
        throw BackendError::badResponse(QStringLiteral("The remote attachment returned a web page."));
    }
}

bool isValidImageContent(const QByteArray &bytes, const QString &mimeType)
{
    if (mimeType.toLower() == QLatin1String("image/svg+xml")) {
        static const QRegularExpression svgStart(
            QStringLiteral(R"(^(?:<\?xml[^>]*>\s*)?(?:<!--[\s\S]*?-->\s*)?<svg(?:\s|>))"));
        const QString text = QString::fromUtf8(bytes.left(kSVGSniffWindow)).trimmed();
        return svgStart.match(text).hasMatch();
    }
    const std::unique_ptr<ImageSource> source = ImageSource::fromData(bytes);
    if (!source)
        return false;
    source->reader().setScaledSize(QSize(1, 1));
    return !source->reader().read().isNull();
}

} // namespace nemba
