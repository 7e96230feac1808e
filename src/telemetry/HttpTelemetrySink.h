#pragma once

#include "CrashReportClient.h"
#include "http/HttpClient.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QUrl>

namespace nemba {

// Posts the client's records as JSON ({"records": [...]}) to one endpoint.
// Records gathered while the event loop is busy leave together in one request
// on the sink's thread; nothing waits for an answer and nothing is retried.
// Never logs: its own lines would come back to it.
class HttpTelemetrySink final : public QObject, public TelemetrySink
{
    Q_OBJECT

public:
    // Records waiting beyond this many are dropped, oldest first.
    static constexpr qsizetype maximumPending = 500;

    explicit HttpTelemetrySink(QUrl endpoint, QObject *parent = nullptr);
    ~HttpTelemetrySink() override;

    void deliver(TelemetryEnvelope envelope) override;

    // True while records wait or a request is on its way.
    [[nodiscard]] bool isBusy() const;

Q_SIGNALS:
    // Nothing waits and no request is on its way.
    void idle();

private:
    void flush();

    QUrl m_endpoint;
    mutable QMutex m_mutex;
    QList<TelemetryEnvelope> m_pending;
    bool m_flushQueued = false;
    int m_inFlight = 0;
    // Logs nothing, as the sink never does. Last, so its requests go first.
    HttpClient m_http;
};

// The sink of a build without an endpoint: nothing leaves the machine.
class DiscardingTelemetrySink final : public TelemetrySink
{
public:
    void deliver(TelemetryEnvelope) override {}
};

} // namespace nemba
