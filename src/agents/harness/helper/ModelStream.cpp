#include "ModelStream.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

namespace nemba::agent {

namespace {

// The provider's message as a clause: without a trailing full stop, within bounds.
QString clause(QString message)
{
    message = message.simplified();
    if (message.size() > 300)
        message = message.left(300) + QStringLiteral("…");
    while (message.endsWith(QLatin1Char('.')))
        message.chop(1);
    return message;
}

} // namespace

QJsonObject ModelUsage::toJson() const
{
    return QJsonObject{{QStringLiteral("input_tokens"), input},
                       {QStringLiteral("cached_input_tokens"), cachedInput},
                       {QStringLiteral("output_tokens"), output},
                       {QStringLiteral("reasoning_output_tokens"), reasoningOutput},
                       {QStringLiteral("total_tokens"), total}};
}

QString errorMessageOf(const QByteArray &body)
{
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    const QJsonValue error = object.value(QLatin1String("error"));
    if (error.isString())
        return error.toString();
    if (const QJsonValue message = error.toObject().value(QLatin1String("message")); message.isString())
        return message.toString();
    return object.value(QLatin1String("message")).toString();
}

QString hostedRefusal(const QString &title, int status, const QString &model, const QString &message)
{
    const QString said = clause(message);
    const QString because = said.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(said);
    switch (status) {
    case 401:
        return QStringLiteral("%1 refused the API key%2. Check the key under Settings → Providers, then try again.")
            .arg(title, because);
    case 403:
        return QStringLiteral("%1 refused to answer with %2%3.").arg(title, model, because);
    case 404:
        return QStringLiteral("%1 has no model named “%2”%3. Choose another model for this bot.").arg(title, model, because);
    case 429:
        return QStringLiteral("%1 is limiting requests right now%2. Wait a minute, then try again.").arg(title, because);
    default:
        break;
    }
    if (status >= 500)
        return QStringLiteral("%1 is having trouble right now%2. Try again in a moment.").arg(title, because);
    if (!said.isEmpty())
        return QStringLiteral("%1 refused the request: %2.").arg(title, said);
    return QStringLiteral("%1 refused the request with status %2.").arg(title).arg(status);
}

ModelStream::ModelStream(QNetworkAccessManager &network, QString title, QObject *parent)
    : QObject(parent)
    , m_network(network)
    , m_title(std::move(title))
{
}

ModelStream::~ModelStream()
{
    release();
}

void ModelStream::start()
{
    QNetworkRequest request;
    QByteArray body;
    prepare(request, body);
    if (m_done)
        return;
    request.setTransferTimeout(silenceLimitMs);
    // A redirect never takes the key to another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    m_status.reset();
    m_errorBody.clear();
    m_receivedBody = false;
    m_reply = m_network.post(request, body);
    connect(m_reply, &QNetworkReply::readyRead, this, [this] { readyRead(); });
    connect(m_reply, &QNetworkReply::finished, this, [this] { finished(); });
}

void ModelStream::restart()
{
    if (m_done)
        return;
    release();
    start();
}

void ModelStream::cancel()
{
    m_done = true;
    release();
}

void ModelStream::release()
{
    if (QNetworkReply *reply = m_reply.data()) {
        m_reply.clear();
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

void ModelStream::readyRead()
{
    if (!m_reply || m_done)
        return;
    if (!m_status)
        m_status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (*m_status < 200 || *m_status > 299) {
        m_errorBody += m_reply->read(qMax<qint64>(0, errorBodyLimit - m_errorBody.size()));
        // The rest of an error answer is not wanted.
        if (m_errorBody.size() >= errorBodyLimit)
            m_reply->readAll();
        return;
    }
    const QByteArray bytes = m_reply->readAll();
    if (bytes.isEmpty())
        return;
    m_receivedBody = true;
    read(bytes);
}

void ModelStream::finished()
{
    if (!m_reply || m_done)
        return;
    readyRead();
    if (m_done)
        return;
    QNetworkReply *reply = m_reply;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    if (status != 0 && (status < 200 || status > 299)) {
        if (!recover(status))
            fail(refusal(status, m_errorBody));
        return;
    }
    switch (error) {
    case QNetworkReply::NoError:
        ended();
        if (!m_done)
            fail(cutOff());
        return;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::UnknownNetworkError:
        fail(m_receivedBody ? cutOff() : unreachable());
        return;
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TimeoutError:
        fail(QStringLiteral("%1 sent nothing for five minutes, so Nemba stopped waiting for the reply.").arg(m_title));
        return;
    case QNetworkReply::SslHandshakeFailedError:
        fail(QStringLiteral("Nemba could not make a secure connection to %1.").arg(m_title));
        return;
    default:
        fail(m_receivedBody || status != 0 ? cutOff() : unreachable());
        return;
    }
}

QString ModelStream::unreachable() const
{
    return QStringLiteral("Nemba could not reach %1. Check this computer’s internet connection, then try again.").arg(m_title);
}

QString ModelStream::streamFailure(const QString &message) const
{
    const QString said = clause(message);
    if (said.isEmpty())
        return QStringLiteral("%1 stopped the reply with an error. Try again.").arg(m_title);
    return QStringLiteral("%1 stopped the reply: %2. Try again.").arg(m_title, said);
}

QString ModelStream::cutOff() const
{
    return QStringLiteral("The connection to %1 broke off before the reply was complete. Try again.").arg(m_title);
}

void ModelStream::complete(const ModelCompletion &completion)
{
    if (m_done)
        return;
    m_done = true;
    release();
    Q_EMIT completed(completion);
}

void ModelStream::fail(const QString &sentence)
{
    if (m_done)
        return;
    m_done = true;
    release();
    Q_EMIT failed(sentence);
}

} // namespace nemba::agent
