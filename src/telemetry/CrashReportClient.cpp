/*
 * Turns events, logs, metrics, feedback and spans into JSON records and hands them to a sink. A
 * record takes a copy of the options and scope under the lock, passes through its hook where it
 * has one, becomes JSON, and is stamped by Core::send() before delivery. Before start() there are
 * no options to copy, so records are dropped. The hooks run without the core's mutex held and may
 * call the client again. Child spans are not sent on their own: they gather in their transaction
 * and leave with its root.
 */
#include "CrashReportClient.h"

#include <QJsonArray>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QUuid>

namespace nemba {

namespace {

// The id is 32 hex digits without dashes, so 32 keeps all of it, 16 the first half, and a larger
// length adds nothing.
QString newID(int length)
{
    return QUuid::createUuid().toString(QUuid::Id128).left(length);
}

// Converts to UTC first, so local times compare correctly: 12:00:00.250 at +02:00 becomes
// 10:00:00.250Z.
QString timestampText(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// Descends into maps and lists itself so that a date-time at any depth gets the timestampText()
// form. Everything else is left to Qt's own conversion.
QJsonValue jsonOf(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        QJsonObject object;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            object.insert(it.key(), jsonOf(it.value()));
        return object;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QJsonArray array;
        // toList() also converts a string list, which lets both list types share this branch.
        for (const QVariant &element : value.toList())
            array.append(jsonOf(element));
        return array;
    }
    case QMetaType::QDateTime:
        return timestampText(value.toDateTime());
    default:
        return QJsonValue::fromVariant(value);
    }
}

QJsonObject jsonOf(const QMap<QString, QString> &texts)
{
    QJsonObject object;
    for (auto it = texts.cbegin(); it != texts.cend(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

// An unset value leaves its key out instead of writing null, while a set but empty string is still
// written.
void insertIfSet(QJsonObject &object, const QString &key, const std::optional<QString> &value)
{
    if (value)
        object.insert(key, *value);
}

QJsonObject jsonOf(const TelemetrySpanRecord &span)
{
    QJsonObject object{{"span_id", span.spanID},
                       {"op", span.operation},
                       {"origin", span.origin},
                       {"status", span.status},
                       {"data", jsonOf(QVariant(span.data))},
                       {"tags", jsonOf(span.tags)},
                       {"start_timestamp", timestampText(span.start)},
                       {"timestamp", timestampText(span.end)}};
    // An empty parent id marks the root span, which must not name a parent.
    if (!span.parentSpanID.isEmpty())
        object.insert("parent_span_id", span.parentSpanID);
    insertIfSet(object, "description", span.description);
    return object;
}

QJsonObject jsonOf(const TelemetryEvent &event)
{
    // The event id is made during conversion, after beforeSend has run, so the hook cannot see it
    // and converting the same event twice gives two ids.
    QJsonObject object{{"event_id", newID(32)},
                       {"level", event.level},
                       {"timestamp", timestampText(event.timestamp)},
                       {"contexts", jsonOf(QVariant(event.context))}};
    if (event.request) {
        QJsonObject request{{"headers", jsonOf(event.request->headers)}};
        insertIfSet(request, "cookies", event.request->cookies);
        insertIfSet(request, "url", event.request->url);
        insertIfSet(request, "query_string", event.request->queryString);
        insertIfSet(request, "fragment", event.request->fragment);
        object.insert("request", request);
    }
    insertIfSet(object, "transaction", event.transaction);
    if (event.message) {
        QJsonObject message{{"formatted", event.message->formatted}};
        insertIfSet(message, "message", event.message->templateText);
        if (!event.message->parameters.isEmpty())
            message.insert("params", QJsonArray::fromStringList(event.message->parameters));
        object.insert("message", message);
    }
    // The exceptions go one level down, under "values", in the order the event lists them.
    if (!event.exceptions.isEmpty()) {
        QJsonArray values;
        for (const TelemetryException &exception : event.exceptions) {
            QJsonObject value{{"type", exception.type}};
            insertIfSet(value, "value", exception.value);
            values.append(value);
        }
        object.insert("exception", QJsonObject{{"values", values}});
    }
    if (event.extra)
        object.insert("extra", jsonOf(QVariant(*event.extra)));
    return object;
}

} // namespace

QString spanStatusText(SpanStatus status)
{
    switch (status) {
    case SpanStatus::ok:
        return QStringLiteral("ok");
    case SpanStatus::unavailable:
        return QStringLiteral("unavailable");
    case SpanStatus::internalError:
        return QStringLiteral("internal_error");
    case SpanStatus::unknownError:
        return QStringLiteral("unknown_error");
    case SpanStatus::cancelled:
        return QStringLiteral("cancelled");
    }
    // Only a value outside the enum gets here.
    return QStringLiteral("unknown");
}

// Shared by the client and its transactions, so a span can still finish and be sent after the
// client is gone. The mutex guards the started flag, options, scope and breadcrumbs. The sink and
// the random source are set in the client's constructor and read without it.
struct CrashReportClient::Core
{
    mutable QMutex mutex;
    std::shared_ptr<TelemetrySink> sink;
    std::function<double()> random;
    bool started = false;
    CrashReportOptions options;
    CrashReportScope scope;
    QList<TelemetryBreadcrumb> breadcrumbs;

    static constexpr qsizetype maximumBreadcrumbs = 100;

    // The options and scope as they are now, or none before start.
    std::optional<std::pair<CrashReportOptions, CrashReportScope>> snapshot() const
    {
        // Returns copies, so callers can run hooks and build JSON unlocked, and a scope changed
        // meanwhile does not alter the record under way.
        QMutexLocker lock(&mutex);
        if (!started)
            return std::nullopt;
        return std::pair(options, scope);
    }

    // Stamps the record with the release and the scope, and hands it on; the sink is called unlocked.
    void send(const CrashReportOptions &options, const CrashReportScope &scope, const QString &kind, QJsonObject body) const
    {
        // insert() replaces an existing value, so these three keys come from the options whatever
        // the body held.
        body.insert("release", options.release);
        body.insert("dist", options.distribution);
        body.insert("environment", options.environment);
        if (!scope.userID.isEmpty())
            body.insert("user", QJsonObject{{"id", scope.userID}});
        // Starts from the scope's tags and lays the record's over them, so the record wins on a
        // shared key: scope a=1, b=2 with b=3 in the body gives a=1, b=3.
        QJsonObject tags = jsonOf(scope.tags);
        if (const auto it = body.constFind("tags"); it != body.constEnd()) {
            const QJsonObject own = it->toObject();
            for (auto tag = own.constBegin(); tag != own.constEnd(); ++tag)
                tags.insert(tag.key(), tag.value());
        }
        if (!tags.isEmpty())
            body.insert("tags", tags);
        // Without a sink the finished record is dropped silently.
        if (sink)
            sink->deliver({kind, std::move(body)});
    }
};

// What a root span and its descendants have in common. The mutex guards rootFinished and
// finishedChildren; the other fields are filled in before the first span exists and only read
// afterwards.
struct CrashReportSpan::Transaction
{
    std::shared_ptr<CrashReportClient::Core> core;
    QString name;
    QString traceID;
    bool sampled = false;
    QMutex mutex;
    bool rootFinished = false;
    QList<TelemetrySpanRecord> finishedChildren;
};

CrashReportClient::CrashReportClient(std::shared_ptr<TelemetrySink> sink, std::function<double()> random)
    : m_core(std::make_shared<Core>())
{
    m_core->sink = std::move(sink);
    // The default source yields values from 0 up to but not including 1, so a rate of 1.0 samples
    // every transaction and 0.0 none. A source passed in should keep to that range.
    m_core->random = random ? std::move(random) : [] { return QRandomGenerator::global()->generateDouble(); };
}

CrashReportClient::~CrashReportClient() = default;

// Runs `configure` on a local value before taking the lock, so it may use the client. Each call
// begins from default options and replaces the earlier ones whole, while the scope and breadcrumbs
// stay.
void CrashReportClient::start(const std::function<void(CrashReportOptions &)> &configure)
{
    CrashReportOptions options;
    if (configure)
        configure(options);
    QMutexLocker lock(&m_core->mutex);
    m_core->options = std::move(options);
    m_core->started = true;
}

bool CrashReportClient::isEnabled() const
{
    QMutexLocker lock(&m_core->mutex);
    return m_core->started;
}

// The step runs with the mutex held, which makes its edits one unit for other threads. It must not
// call back into this client, because the mutex is not recursive and would deadlock. It must also
// be callable, as it is not tested for being empty.
void CrashReportClient::configureScope(const std::function<void(CrashReportScope &)> &step)
{
    QMutexLocker lock(&m_core->mutex);
    step(m_core->scope);
}

CrashReportScope CrashReportClient::scope() const
{
    QMutexLocker lock(&m_core->mutex);
    return m_core->scope;
}

// Sampling is settled once, here, for the whole tree of spans. A transaction begun before start()
// stays unsampled even if start() follows before it finishes, but the caller still gets a span to
// work with.
std::shared_ptr<CrashReportSpan> CrashReportClient::startTransaction(const QString &name, const QString &operation)
{
    auto transaction = std::make_shared<CrashReportSpan::Transaction>();
    transaction->core = m_core;
    transaction->name = name;
    transaction->traceID = newID(32);
    if (const auto now = m_core->snapshot()) {
        const double rate = now->first.tracesSampler ? now->first.tracesSampler(operation) : 1.0;
        // The comparison is strict: at a rate of 0.25 a draw of 0.10 is sampled and one of 0.25 is
        // not.
        transaction->sampled = m_core->random() < rate;
    }
    return std::make_shared<CrashReportSpan>(std::move(transaction), newID(16), QString(), operation, std::nullopt);
}

void CrashReportClient::log(LogLevel level, const QString &text)
{
    const auto now = m_core->snapshot();
    if (!now || !now->first.enableLogs)
        return;
    const auto &[options, scope] = *now;
    // Indexed by the numeric value of LogLevel, so the order here must match the enum's, and a new
    // level needs an entry too.
    static const char *const levels[] = {"debug", "info", "warn", "error"};
    TelemetryLogRecord record{QString::fromLatin1(levels[int(level)]), text, scope.attributes,
                              QDateTime::currentDateTimeUtc()};
    // The hook comes before the JSON is built, so the body reflects the record as it stands after
    // the hook.
    if (options.beforeSendLog)
        options.beforeSendLog(record);
    m_core->send(options, scope, QStringLiteral("log"),
                 QJsonObject{{"level", record.level},
                             {"body", record.body},
                             {"attributes", jsonOf(QVariant(record.attributes))},
                             {"timestamp", timestampText(record.timestamp)}});
}

namespace {

// The common path of counters and gauges. It runs on the caller's thread and does nothing while
// metrics are off.
void sendMetric(const CrashReportClient::Core &core, TelemetryMetric metric)
{
    const auto now = core.snapshot();
    if (!now || !now->first.enableMetrics)
        return;
    const auto &[options, scope] = *now;
    // The metric's own attributes are written last and replace scope attributes of the same key.
    // Merging before the hook lets it see the full set.
    TelemetryAttributes attributes = scope.attributes;
    for (auto it = metric.attributes.cbegin(); it != metric.attributes.cend(); ++it)
        attributes.insert(it.key(), it.value());
    metric.attributes = std::move(attributes);
    if (options.beforeSendMetric)
        options.beforeSendMetric(metric);
    QJsonObject body{{"name", metric.key},
                     {"type", metric.kind == TelemetryMetric::Kind::count ? "counter" : "gauge"},
                     {"value", metric.value},
                     {"attributes", jsonOf(QVariant(metric.attributes))},
                     {"timestamp", timestampText(metric.timestamp)}};
    if (!metric.unit.isEmpty())
        body.insert("unit", metric.unit);
    core.send(options, scope, QStringLiteral("metric"), body);
}

} // namespace

void CrashReportClient::count(const QString &key, qint64 value, const TelemetryAttributes &attributes)
{
    // The count travels as a double, which is exact for whole numbers up to 2 to the power of 53.
    // The empty unit keeps "unit" out of the record.
    sendMetric(*m_core, {TelemetryMetric::Kind::count, key, double(value), QString(), attributes,
                         QDateTime::currentDateTimeUtc()});
}

void CrashReportClient::gauge(const QString &key, double value, const QString &unit, const TelemetryAttributes &attributes)
{
    sendMetric(*m_core, {TelemetryMetric::Kind::gauge, key, value, unit, attributes, QDateTime::currentDateTimeUtc()});
}

void CrashReportClient::captureEvent(TelemetryEvent event)
{
    const auto now = m_core->snapshot();
    if (!now)
        return;
    const auto &[options, scope] = *now;
    // Only a missing time is filled in, so an event captured late can keep the moment it happened.
    // This precedes the hook, which therefore sees a valid time.
    if (!event.timestamp.isValid())
        event.timestamp = QDateTime::currentDateTimeUtc();
    if (options.beforeSend)
        options.beforeSend(event);
    QJsonObject body = jsonOf(event);
    QList<TelemetryBreadcrumb> crumbs;
    {
        // The snapshot holds no breadcrumbs, so they are copied under a lock of their own. That
        // happens after beforeSend, so a breadcrumb the hook adds is included. The block ends the
        // lock before the JSON work and the send.
        QMutexLocker lock(&m_core->mutex);
        crumbs = m_core->breadcrumbs;
    }
    if (!crumbs.isEmpty()) {
        QJsonArray values;
        for (const TelemetryBreadcrumb &crumb : std::as_const(crumbs)) {
            QJsonObject value{{"category", crumb.category}};
            insertIfSet(value, "message", crumb.message);
            if (crumb.data)
                value.insert("data", jsonOf(QVariant(*crumb.data)));
            values.append(value);
        }
        body.insert("breadcrumbs", values);
    }
    m_core->send(options, scope, QStringLiteral("event"), body);
}

void CrashReportClient::addBreadcrumb(TelemetryBreadcrumb crumb)
{
    const auto now = m_core->snapshot();
    if (!now)
        return;
    // Called before the lock is taken, since a hook that used the client under it would deadlock.
    if (now->first.beforeBreadcrumb)
        now->first.beforeBreadcrumb(crumb);
    QMutexLocker lock(&m_core->mutex);
    m_core->breadcrumbs.append(std::move(crumb));
    // One breadcrumb is added per call, so removing one is enough: with 100 kept, the next pushes
    // out the oldest.
    if (m_core->breadcrumbs.size() > Core::maximumBreadcrumbs)
        m_core->breadcrumbs.removeFirst();
}

void CrashReportClient::captureFeedback(TelemetryFeedback feedback)
{
    const auto now = m_core->snapshot();
    if (!now)
        return;
    const auto &[options, scope] = *now;
    // Feedback passes through no hook: apart from the stamps of send(), it goes out as given.
    QJsonObject body{{"message", feedback.message}, {"source", feedback.source}};
    insertIfSet(body, "name", feedback.name);
    insertIfSet(body, "contact_email", feedback.email);
    insertIfSet(body, "associated_event_id", feedback.associatedEventID);
    // A list that is present but empty still writes an empty "attachments" array; only an unset
    // one leaves the key out.
    if (feedback.attachments) {
        QJsonArray attachments;
        for (const TelemetryAttachment &attachment : std::as_const(*feedback.attachments))
            attachments.append(QJsonObject{{"filename", attachment.fileName},
                                           {"content_type", attachment.contentType},
                                           {"data", QString::fromLatin1(attachment.data.toBase64())}});
        body.insert("attachments", attachments);
    }
    m_core->send(options, scope, QStringLiteral("feedback"), body);
}

// The span's time starts running at construction, so there is no separate start call.
CrashReportSpan::CrashReportSpan(std::shared_ptr<Transaction> transaction, QString spanID, QString parentSpanID,
                                 QString operation, std::optional<QString> description)
    : m_transaction(std::move(transaction))
{
    m_record.spanID = std::move(spanID);
    m_record.parentSpanID = std::move(parentSpanID);
    m_record.operation = std::move(operation);
    m_record.description = std::move(description);
    m_record.start = QDateTime::currentDateTimeUtc();
}

CrashReportSpan::~CrashReportSpan() = default;

bool CrashReportSpan::isSampled() const
{
    return m_transaction->sampled;
}

// Ignored once the span has finished, as its record may already have been copied into the
// transaction or sent. The other setters keep the same rule.
void CrashReportSpan::setOrigin(const QString &origin)
{
    if (!m_finished)
        m_record.origin = origin;
}

void CrashReportSpan::setData(const QString &key, const QVariant &value)
{
    if (!m_finished)
        m_record.data.insert(key, value);
}

void CrashReportSpan::setTag(const QString &key, const QString &value)
{
    if (!m_finished)
        m_record.tags.insert(key, value);
}

void CrashReportSpan::setDescription(const QString &description)
{
    if (!m_finished)
        m_record.description = description;
}

// The child takes this span's id as its parent but joins the same transaction, so descendants of
// any depth end up in one flat list and the tree is rebuilt from the parent ids.
std::shared_ptr<CrashReportSpan> CrashReportSpan::startChild(const QString &operation, const QString &description)
{
    return std::make_shared<CrashReportSpan>(m_transaction, newID(16), m_record.spanID, operation, description);
}

// Only the first call counts. A child hands its record to the transaction, while the root collects
// those records and sends everything as one.
void CrashReportSpan::finish(SpanStatus status)
{
    if (m_finished)
        return;
    m_finished = true;
    m_record.status = spanStatusText(status);
    m_record.end = QDateTime::currentDateTimeUtc();
    Transaction &transaction = *m_transaction;
    // Placed after the record is closed, so an unsampled span still rejects later changes and a
    // second finish.
    if (!transaction.sampled)
        return;
    // A parent id means this is a child. Once the root has finished, the transaction has been
    // taken for sending, so a child that ends later is dropped.
    if (!m_record.parentSpanID.isEmpty()) {
        QMutexLocker lock(&transaction.mutex);
        if (!transaction.rootFinished)
            transaction.finishedChildren.append(m_record);
        return;
    }
    QList<TelemetrySpanRecord> children;
    {
        // Raising the flag and taking the list under one lock means a child finishing on another
        // thread is either in this list or turned away, and cannot land in a list nobody reads.
        QMutexLocker lock(&transaction.mutex);
        transaction.rootFinished = true;
        children = std::move(transaction.finishedChildren);
    }
    // Options and scope are those at the root's finish, not at its start, so a user id set midway
    // appears on the transaction.
    const auto now = transaction.core->snapshot();
    if (!now)
        return;
    const auto &[options, scope] = *now;
    // The hook works on a copy, which leaves the span's own record as it was.
    TelemetrySpanRecord root = m_record;
    if (options.beforeSendSpan) {
        options.beforeSendSpan(root);
        for (TelemetrySpanRecord &child : children)
            options.beforeSendSpan(child);
    }
    // The root is written as the "trace" context and its children under "spans". Each carries the
    // same trace id, which ties them together.
    QJsonObject trace = jsonOf(root);
    trace.insert("trace_id", transaction.traceID);
    QJsonArray spans;
    for (const TelemetrySpanRecord &child : std::as_const(children)) {
        QJsonObject span = jsonOf(child);
        span.insert("trace_id", transaction.traceID);
        spans.append(span);
    }
    // The outer times repeat the root's, taken from the copy the hook has seen, so they agree with
    // the trace context.
    transaction.core->send(options, scope, QStringLiteral("transaction"),
                           QJsonObject{{"transaction", transaction.name},
                                       {"start_timestamp", timestampText(root.start)},
                                       {"timestamp", timestampText(root.end)},
                                       {"contexts", QJsonObject{{"trace", trace}}},
                                       {"spans", spans}});
}

} // namespace nemba
