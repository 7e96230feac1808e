#pragma once

#include "CrashReportClient.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QMutexLocker>

#include <memory>

namespace nemba::test {

// Keeps what the client sends, in order; any thread.
class RecordingSink final : public TelemetrySink
{
public:
    void deliver(TelemetryEnvelope envelope) override
    {
        QMutexLocker lock(&m_mutex);
        m_envelopes.append(std::move(envelope));
    }

    [[nodiscard]] QList<TelemetryEnvelope> envelopes() const
    {
        QMutexLocker lock(&m_mutex);
        return m_envelopes;
    }

    // The bodies of one kind ("event", "transaction", "log", "metric", "feedback").
    [[nodiscard]] QList<QJsonObject> of(const QString &kind) const
    {
        QList<QJsonObject> bodies;
        for (const TelemetryEnvelope &envelope : envelopes()) {
            if (envelope.kind == kind)
                bodies.append(envelope.body);
        }
        return bodies;
    }

    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_envelopes.clear();
    }

private:
    mutable QMutex m_mutex;
    QList<TelemetryEnvelope> m_envelopes;
};

} // namespace nemba::test
