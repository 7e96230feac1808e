#pragma once

#include "TelemetryRecords.h"

#include "BackendTurnTrace.h"
#include "foundation/system/Log.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace nemba {

// Where the client's records go. Called from any thread; never blocks on the network.
class TelemetrySink
{
public:
    virtual ~TelemetrySink() = default;
    virtual void deliver(TelemetryEnvelope envelope) = 0;
};

// The options the start step fills.
struct CrashReportOptions
{
    QUrl endpoint;
    QString release;
    QString distribution;
    QString environment;
    bool sendDefaultPii = true;
    // The rate, 0 to 1, at which transactions of an operation are kept; all when unset.
    std::function<double(const QString &operation)> tracesSampler;
    std::function<void(TelemetryEvent &)> beforeSend;
    std::function<void(TelemetryBreadcrumb &)> beforeBreadcrumb;
    std::function<void(TelemetrySpanRecord &)> beforeSendSpan;
    bool enableLogs = false;
    std::function<void(TelemetryLogRecord &)> beforeSendLog;
    bool enableMetrics = false;
    std::function<void(TelemetryMetric &)> beforeSendMetric;
    bool enableExitReports = false;
};

// What every later record is stamped with.
struct CrashReportScope
{
    QString userID;
    QMap<QString, QString> tags;
    TelemetryAttributes attributes;

    void setUser(const QString &id) { userID = id; }
    void setTag(const QString &key, const QString &value) { tags.insert(key, value); }
    void setAttribute(const QString &key, const QVariant &value) { attributes.insert(key, value); }
};

class CrashReportSpan;

// The crash-report service client: events, transactions and their spans, log
// records, metrics and feedback, each through its hook and then to the sink.
// Does nothing until started. Thread-safe.
class CrashReportClient
{
public:
    // `random` gives numbers in [0, 1) for the traces sampler.
    explicit CrashReportClient(std::shared_ptr<TelemetrySink> sink, std::function<double()> random = {});
    ~CrashReportClient();
    CrashReportClient(const CrashReportClient &) = delete;
    CrashReportClient &operator=(const CrashReportClient &) = delete;

    void start(const std::function<void(CrashReportOptions &)> &configure);
    [[nodiscard]] bool isEnabled() const;
    void configureScope(const std::function<void(CrashReportScope &)> &step);
    [[nodiscard]] CrashReportScope scope() const;

    // A root span; one that records nothing while the client is not started
    // or the sampler left the transaction out.
    [[nodiscard]] std::shared_ptr<CrashReportSpan> startTransaction(const QString &name, const QString &operation);

    void log(LogLevel level, const QString &text);
    void count(const QString &key, qint64 value, const TelemetryAttributes &attributes = {});
    void gauge(const QString &key, double value, const QString &unit, const TelemetryAttributes &attributes = {});
    void captureEvent(TelemetryEvent event);
    void addBreadcrumb(TelemetryBreadcrumb crumb);
    void captureFeedback(TelemetryFeedback feedback);

    struct Core;

private:
    std::shared_ptr<Core> m_core;
};

// A span of a transaction. Data set after finishing is ignored; children
// finished after their transaction are not sent.
class CrashReportSpan final : public TraceSpan
{
public:
    struct Transaction;

    CrashReportSpan(std::shared_ptr<Transaction> transaction, QString spanID, QString parentSpanID, QString operation,
                    std::optional<QString> description);
    ~CrashReportSpan() override;

    void setOrigin(const QString &origin);
    void setData(const QString &key, const QVariant &value) override;
    void setTag(const QString &key, const QString &value);
    void setDescription(const QString &description);
    [[nodiscard]] std::shared_ptr<CrashReportSpan> startChild(const QString &operation, const QString &description);
    void finish(SpanStatus status) override;

    [[nodiscard]] QString operation() const { return m_record.operation; }
    [[nodiscard]] bool isSampled() const;

private:
    std::shared_ptr<Transaction> m_transaction;
    TelemetrySpanRecord m_record;
    bool m_finished = false;
};

[[nodiscard]] QString spanStatusText(SpanStatus status);

} // namespace nemba
