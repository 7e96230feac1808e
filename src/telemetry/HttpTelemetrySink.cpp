/*
 * Gathers records under a mutex and posts them as one JSON batch. The first deliver() after a
 * flush queues flush() on the sink's thread; later ones only append until it runs. flush() takes
 * the whole list, and the reply's finished handler lowers the in-flight count and emits idle()
 * once nothing is queued or under way.
 */
#include "HttpTelemetrySink.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaObject>
#include <QMutexLocker>
#include <QNetworkReply>

namespace nemba {

HttpTelemetrySink::HttpTelemetrySink(QUrl endpoint, QObject *parent)
    : QObject(parent)
    , m_endpoint(std::move(endpoint))
{
}

HttpTelemetrySink::~HttpTelemetrySink() = default;

void HttpTelemetrySink::deliver(TelemetryEnvelope envelope)
{
    QMutexLocker lock(&m_mutex);
    m_pending.append(std::move(envelope));
    if (m_pending.size() > maximumPending)
        m_pending.removeFirst();
    if (m_flushQueued)
        return;
    m_flushQueued = true;
    QMetaObject::invokeMethod(this, &HttpTelemetrySink::flush, Qt::QueuedConnection);
}

bool HttpTelemetrySink::isBusy() const
{
    QMutexLocker lock(&m_mutex);
    return m_flushQueued || m_inFlight > 0;
}

void HttpTelemetrySink::flush()
{
    QList<TelemetryEnvelope> records;
    {
        QMutexLocker lock(&m_mutex);
        records.swap(m_pending);
        m_flushQueued = false;
        // Raised in the same locked block that clears m_flushQueued, so isBusy() cannot read false
        // between the two.
        ++m_inFlight;
    }
    QJsonArray array;
    for (TelemetryEnvelope &record : records) {
        QJsonObject body = std::move(record.body);
        body.insert("type", record.kind);
        array.append(body);
    }
    HttpRequest request;
    request.method = QByteArrayLiteral("POST");
    request.url = m_endpoint;
    request.headers = {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}};
    request.body = QJsonDocument(QJsonObject{{"records", array}}).toJson(QJsonDocument::Compact);
    QNetworkReply *reply = m_http.send(request);
    // The answer is not read; drop it as it comes so it never piles up.
    connect(reply, &QNetworkReply::readyRead, reply, [reply] { (void)reply->readAll(); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        bool nowIdle = false;
        {
            QMutexLocker lock(&m_mutex);
            --m_inFlight;
            nowIdle = m_inFlight == 0 && !m_flushQueued;
        }
        // Emitted after the lock is released: a directly connected slot may call isBusy() or
        // deliver(), and the mutex is not recursive.
        if (nowIdle)
            Q_EMIT idle();
    });
}

} // namespace nemba
