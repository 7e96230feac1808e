/*
 * Runs one reply of a model provider from the request to a single ending, whatever API the
 * subclass speaks. start() lets the subclass fill in a ProviderCall, then hands it to a
 * ProviderRequest whose callbacks bring back the status, the body and how it ended. Bytes of an
 * answer with status 200 to 299 go to read(), those of another status are gathered for refusal().
 * m_done is the shared gate: complete(), fail() and cancel() set it, and what arrives later is
 * dropped. The free functions turn a provider's error body and status into a sentence.
 */
#include "ModelStream.h"

#include <QJsonDocument>

namespace nemba::agent {

namespace {

// The provider's message as a clause: without a trailing full stop, within bounds.
QString clause(QString message)
{
    message = message.simplified();
    // Measured after the whitespace is collapsed; the ellipsis comes on top, so a cut message has
    // 301 characters.
    if (message.size() > 300)
        message = message.left(300) + QStringLiteral("…");
    // The sentences add their own punctuation, so "Try later..." becomes "Try later". The
    // one-character ellipsis from the cut is not a full stop and stays.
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
    // A body that is not a JSON object, such as an HTML page or JSON cut at errorBodyLimit, parses
    // to an empty object, and the result is an empty string.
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
    // Carries its own leading space and brackets, so the sentences below read right with or
    // without it. The values then go in through one arg() call, which leaves a "%2" inside the
    // provider's text alone.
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

ModelStream::ModelStream(QString title, QObject *parent)
    : QObject(parent)
    , m_title(std::move(title))
{
}

ModelStream::~ModelStream()
{
    release();
}

void ModelStream::start()
{
    ProviderCall call;
    call.header("Content-Type", "application/json");
    prepare(call);
    // A subclass can end the stream inside prepare(); then no request is made.
    if (m_done)
        return;
    // restart() comes through here again, so the status and error text of the previous answer must
    // go first, or they would mix with the new one.
    m_status = 0;
    m_errorBody.clear();
    ProviderRequest::Callbacks callbacks;
    callbacks.head = [this](int status) { m_status = status; };
    callbacks.body = [this](QByteArrayView bytes) { received(bytes); };
    callbacks.ended = [this] { bodyEnded(); };
    callbacks.failed = [this](ProviderRequest::Failure failure) { broke(failure); };
    m_request = new ProviderRequest("POST", call.url, std::move(call.headers), std::move(call.body),
                                    std::chrono::milliseconds(silenceLimitMs), std::move(callbacks), this);
    m_request->start();
    // A hold set before start() or restart() has to be passed on, as the new request knows nothing
    // of it.
    m_request->holdReads(m_held);
}

void ModelStream::holdReads(bool hold)
{
    m_held = hold;
    if (m_request)
        m_request->holdReads(hold);
}

void ModelStream::readWaiting()
{
    if (m_request)
        m_request->readWaiting();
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
    // Set before release(), so a callback that runs during abort() is dropped. No signal tells of
    // a cancelled stream.
    m_done = true;
    release();
}

void ModelStream::release()
{
    if (ProviderRequest *request = m_request.data()) {
        // Forgotten before abort(), so nothing called during it can reach the old request through
        // this object. It is deleted later because release() can be reached from inside the
        // request's own callback: received(), read(), then complete().
        m_request.clear();
        request->abort();
        request->deleteLater();
    }
}

void ModelStream::received(QByteArrayView bytes)
{
    if (m_done)
        return;
    // With 65,000 error bytes held and 1,000 more arriving, only 536 are kept, as the limit is
    // 65,536.
    if (m_status < 200 || m_status > 299) {
        // Only the message of an error answer is wanted.
        m_errorBody += bytes.first(qMin<qsizetype>(bytes.size(), qMax<qsizetype>(0, errorBodyLimit - m_errorBody.size())));
        return;
    }
    read(bytes);
}

void ModelStream::bodyEnded()
{
    if (m_done)
        return;
    if (m_status < 200 || m_status > 299) {
        // When recover() returns true the stream stays open without an ending, and the subclass
        // owes it a restart() or a fail().
        if (!recover(m_status))
            fail(refusal(m_status, m_errorBody));
        return;
    }
    // The subclass must have called complete() or fail() by the time this returns; a body that
    // ends without either counts as a broken reply.
    answerEnded();
    if (!m_done)
        fail(cutOff());
}

void ModelStream::broke(ProviderRequest::Failure failure)
{
    if (m_done)
        return;
    switch (failure) {
    case ProviderRequest::Failure::unreachable:
        fail(unreachable());
        return;
    case ProviderRequest::Failure::insecure:
        fail(QStringLiteral("Nemba could not make a secure connection to %1.").arg(m_title));
        return;
    // The five minutes in the sentence are silenceLimitMs; the two have to change together.
    case ProviderRequest::Failure::silent:
        fail(QStringLiteral("%1 sent nothing for five minutes, so Nemba stopped waiting for the reply.").arg(m_title));
        return;
    case ProviderRequest::Failure::unreadable:
        fail(QStringLiteral("%1 sent an answer Nemba could not read.").arg(m_title));
        return;
    // recover() is not asked here. A status of 0 means no head came, which counts as a broken
    // connection and not as a refusal.
    case ProviderRequest::Failure::cutOff:
        // An error answer cut short still says what it could.
        if (m_status != 0 && (m_status < 200 || m_status > 299))
            fail(refusal(m_status, m_errorBody));
        else
            fail(cutOff());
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
    // When the signal goes out the stream is done and its request let go, so a slot sees isDone()
    // true and no second ending can follow.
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
