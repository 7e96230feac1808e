#include "HTTPReplyReader.h"

#include "BackendError.h"
#include "foundation/async/AsyncResult.h"
#include "foundation/async/Cancellation.h"

#include <QNetworkRequest>

#include <algorithm>
#include <iterator>

namespace nemba {

namespace {

// Qt reports HTTP statuses outside 2xx as reply errors too; those are answers,
// not failures.
bool isStatusError(QNetworkReply::NetworkError error)
{
    return (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
        || error == QNetworkReply::ProtocolInvalidOperationError
        || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

NetworkError timedOut()
{
    return NetworkError(QNetworkReply::TimeoutError, QStringLiteral("The request timed out."));
}

} // namespace

HTTPReplyReader::HTTPReplyReader(QNetworkReply *reply, CancellationToken cancellation,
                                 std::chrono::milliseconds resourceTimeout)
    : m_reply(reply)
    , m_cancellation(std::move(cancellation))
{
    m_resourceTimer.setSingleShot(true);
    QObject::connect(&m_resourceTimer, &QTimer::timeout, m_reply, [this] {
        m_resourceTimedOut = true;
        m_reply->abort();
    });
    m_resourceTimer.start(resourceTimeout);
    // Qt's HTTP thread drops a read-buffer bound that reaches it before it
    // has started the request, and bytes that pass meanwhile count as credit
    // later; once the request is on its way the bound holds, so it is set
    // again then, before the answer can come, and once more at the head.
    QObject::connect(m_reply, &QNetworkReply::requestSent, m_reply, [reply] {
        if (const qint64 bound = reply->readBufferSize(); bound > 0)
            reply->setReadBufferSize(bound);
    });
    // The token may be cancelled on any thread; the reply is aborted on its own.
    // The registration ends before the reply goes, so the pointer is alive here.
    m_registration = m_cancellation.onCancel([reply] {
        QMetaObject::invokeMethod(reply, [reply] { reply->abort(); });
    });
}

HTTPReplyReader::~HTTPReplyReader()
{
    m_registration.reset();
    m_resourceTimer.stop();
    QObject::disconnect(&m_resourceTimer, nullptr, m_reply, nullptr);
    abort();
    m_reply->deleteLater();
}

std::optional<int> HTTPReplyReader::statusAttribute() const
{
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return std::nullopt;
    return status.toInt();
}

bool HTTPReplyReader::isBeingRedirected(int status) const
{
    // The statuses Qt follows. Their head's other headers are not read yet
    // when the status shows; a redirect Qt will not follow ends the reply.
    static constexpr int followed[] = {301, 302, 303, 305, 307, 308};
    if (std::find(std::begin(followed), std::end(followed), status) == std::end(followed) || m_reply->isFinished())
        return false;
    const QVariant policy = m_reply->request().attribute(QNetworkRequest::RedirectPolicyAttribute);
    return !policy.isValid() || policy.toInt() != QNetworkRequest::ManualRedirectPolicy;
}

void HTTPReplyReader::throwIfFailed() const
{
    m_cancellation.throwIfCancelled();
    if (m_resourceTimedOut)
        throw timedOut();
    const QNetworkReply::NetworkError error = m_reply->error();
    if (error == QNetworkReply::NoError || (statusAttribute() && isStatusError(error)))
        return;
    // Qt ends a request past its transfer time-out as if it had been aborted;
    // only a cancelled token means the caller asked for that.
    if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
        throw timedOut();
    // Qt takes an answer it cannot read as HTTP for a closed connection.
    const bool answeredOtherwise =
        error == QNetworkReply::ProtocolFailure || error == QNetworkReply::RemoteHostClosedError;
    if (answeredOtherwise && !statusAttribute())
        throw BackendError::badResponse(QStringLiteral("The endpoint did not return HTTP."));
    throw NetworkError(error, m_reply->errorString());
}

QCoro::Task<> HTTPReplyReader::waitForProgress()
{
    AsyncResult<> progress;
    QObject context;
    const auto wake = [progress] { progress.resolve(); };
    QObject::connect(m_reply, &QNetworkReply::metaDataChanged, &context, wake);
    QObject::connect(m_reply, &QNetworkReply::readyRead, &context, wake);
    QObject::connect(m_reply, &QNetworkReply::finished, &context, wake);
    co_await progress;
}

QCoro::Task<std::optional<int>> HTTPReplyReader::status()
{
    while (true) {
        m_cancellation.throwIfCancelled();
        // The head of a redirect Qt goes on to follow is not the answer: the
        // next head is, or the failure that ends the reply when Qt will not follow.
        if (const auto status = statusAttribute(); status && !isBeingRedirected(*status)) {
            // Qt's HTTP thread drops a read-buffer bound that reaches it before
            // it has started the request, so a bound set with the request may
            // never hold; set again once the head is here, it holds from then on.
            if (const qint64 bound = m_reply->readBufferSize(); bound > 0)
                m_reply->setReadBufferSize(bound);
            co_return status;
        }
        if (m_reply->isFinished()) {
            throwIfFailed();
            co_return std::nullopt;
        }
        co_await waitForProgress();
    }
}

QCoro::Task<QByteArray> HTTPReplyReader::next(qint64 maximum)
{
    while (true) {
        m_cancellation.throwIfCancelled();
        if (const qint64 available = m_reply->bytesAvailable(); available > 0)
            co_return m_reply->read(qMin(maximum, available));
        if (m_reply->isFinished()) {
            throwIfFailed();
            co_return QByteArray();
        }
        co_await waitForProgress();
    }
}

QCoro::Task<std::optional<QByteArray>> HTTPReplyReader::readAll(qint64 limit)
{
    bool lengthKnown = false;
    const qint64 announced = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&lengthKnown);
    if (lengthKnown && announced > limit) {
        abort();
        co_return std::nullopt;
    }
    QByteArray body;
    while (true) {
        const QByteArray piece = co_await next(limit + 1 - body.size());
        if (piece.isEmpty())
            co_return body;
        body += piece;
        if (body.size() > limit) {
            abort();
            co_return std::nullopt;
        }
    }
}

void HTTPReplyReader::abort()
{
    // Qt's HTTP thread fails an answer outside 2xx on its own, after its head:
    // aborted first, the reply would take that second failure with a warning.
    // Deleting it ends its transfer all the same.
    const std::optional<int> status = statusAttribute();
    if (status && (*status < 200 || *status > 299))
        return;
    if (!m_reply->isFinished())
        m_reply->abort();
}

} // namespace nemba
