/*
 * Rewrites events, breadcrumbs, spans, logs and metrics in place before they are sent. The hooks
 * share a few steps: scrub() for free text, scrubTable() and scrubValue() calling each other for
 * nested tables, and scrubAttribute() for flat attributes. In tables and attributes, a value under
 * a sensitive key is replaced whole, whatever its type; elsewhere texts go through scrub() while
 * numbers, Booleans and dates pass unchanged.
 */
#include "TelemetryScrubbing.h"

#include "foundation/system/Log.h"

#include <QDateTime>

namespace nemba::TelemetryScrubbing {

namespace {

// Values of the outermost table have depth 0, and each table or list around a value adds one.
// Depths 0 to 9 are handled by type; at depth 10 the value is replaced whole, even a number, which
// also bounds the recursion.
constexpr int maximumDepth = 9;

bool isSensitive(const QString &key)
{
    return sensitiveKeys().contains(normalizedKey(key));
}

} // namespace

// Entries must be spelled as normalizedKey() returns them, in lower case without "_" or "-". An
// entry written "api_key" would never match.
const QSet<QString> &sensitiveKeys()
{
    static const QSet<QString> keys{
        QStringLiteral("authorization"), QStringLiteral("apikey"),       QStringLiteral("accesstoken"),
        QStringLiteral("token"),         QStringLiteral("sessionkey"),   QStringLiteral("memorykey"),
        QStringLiteral("idempotencykey"), QStringLiteral("cookie"),      QStringLiteral("setcookie"),
        QStringLiteral("proof"),         QStringLiteral("pairingproof"), QStringLiteral("secret"),
        QStringLiteral("password"),      QStringLiteral("passwd"),
    };
    return keys;
}

// Names are in lower case but keep their hyphens, because scrubHeaders() only lowers the case
// before its lookup.
const QSet<QString> &allowedHeaders()
{
    static const QSet<QString> names{
        QStringLiteral("accept"),         QStringLiteral("accept-encoding"), QStringLiteral("accept-language"),
        QStringLiteral("connection"),     QStringLiteral("content-length"),  QStringLiteral("content-type"),
        QStringLiteral("host"),           QStringLiteral("user-agent"),
    };
    return names;
}

// Brings the spellings of one key together: "API-Key", "api_key" and "apiKey" all become "apikey".
QString normalizedKey(const QString &key)
{
    QString normalized = key.toLower();
    normalized.remove(QLatin1Char('_'));
    normalized.remove(QLatin1Char('-'));
    return normalized;
}

QString scrub(const QString &text)
{
    // One scrubber: the log facade's, which carries the reporter's rules too.
    return LogScrubber::scrub(text);
}

// The key is judged before the value, so a whole table under "token" becomes one redacted text.
// The depth is passed on as it is; scrubValue() raises it when it enters a table or list.
QVariantMap scrubTable(const QVariantMap &table, int depth)
{
    QVariantMap result;
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        result.insert(it.key(), isSensitive(it.key()) ? QVariant(redacted) : scrubValue(it.value(), depth));
    return result;
}

QVariant scrubValue(const QVariant &value, int depth)
{
    if (depth > maximumDepth)
        return redacted;
    switch (value.typeId()) {
    case QMetaType::QString:
        return scrub(value.toString());
    case QMetaType::QVariantMap:
        return scrubTable(value.toMap(), depth + 1);
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        // A QStringList also comes back as a QVariantList, so callers cannot rely on the list type
        // staying the same.
        QVariantList list;
        for (const QVariant &element : value.toList())
            list.append(scrubValue(element, depth + 1));
        return list;
    }
    default:
        return value;
    }
}

// Names stay even when their values are replaced, so a report still shows which headers were
// present.
QMap<QString, QString> scrubHeaders(const QMap<QString, QString> &headers)
{
    QMap<QString, QString> result;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        result.insert(it.key(), allowedHeaders().contains(it.key().toLower()) ? it.value() : redacted);
    return result;
}

QVariantMap scrubSpanFields(const QVariantMap &table)
{
    // Works on a copy, so entries other than the three below stay, and the iterators into the
    // table remain valid while the copy changes.
    QVariantMap result = table;
    if (const auto it = table.constFind(QStringLiteral("description"));
        it != table.constEnd() && it->typeId() == QMetaType::QString)
        result.insert(it.key(), scrub(it->toString()));
    if (const auto it = table.constFind(QStringLiteral("data")); it != table.constEnd() && it->typeId() == QMetaType::QVariantMap)
        result.insert(it.key(), scrubTable(it->toMap(), 0));
    if (const auto it = table.constFind(QStringLiteral("tags")); it != table.constEnd() && it->typeId() == QMetaType::QVariantMap) {
        QVariantMap tags = scrubTable(it->toMap(), 0);
        // Tags are texts, so whatever scrubTable() left as a number, list or table is replaced
        // here.
        for (auto tag = tags.begin(); tag != tags.end(); ++tag) {
            if (tag->typeId() != QMetaType::QString)
                *tag = redacted;
        }
        result.insert(it.key(), tags);
    }
    return result;
}

// Unlike scrubValue(), this does not descend into tables, and a list of texts keeps its type.
QVariant scrubAttribute(const QString &key, const QVariant &attribute)
{
    if (isSensitive(key))
        return redacted;
    if (attribute.typeId() == QMetaType::QString)
        return scrub(attribute.toString());
    if (attribute.typeId() == QMetaType::QStringList) {
        QStringList texts = attribute.toStringList();
        for (QString &text : texts)
            text = scrub(text);
        return texts;
    }
    return attribute;
}

void scrubEvent(TelemetryEvent &event, const std::optional<QString> &gitSHA)
{
    if (gitSHA) {
        // value() gives an empty table when the event has no "app" entry, so the commit is added
        // either way and existing entries stay.
        QVariantMap app = event.context.value(QStringLiteral("app")).toMap();
        app.insert(QStringLiteral("git_sha"), *gitSHA);
        event.context.insert(QStringLiteral("app"), app);
    }
    if (event.request) {
        TelemetryRequest &request = *event.request;
        request.headers = scrubHeaders(request.headers);
        request.cookies.reset();
        // Pointers to the optionals let one loop change the record itself; an absent field stays
        // absent.
        for (std::optional<QString> *text : {&request.url, &request.queryString, &request.fragment}) {
            if (*text)
                **text = scrub(**text);
        }
    }
    if (event.transaction)
        event.transaction = scrub(*event.transaction);
    // The new table is complete before insert() changes the context, so the iterator is not used
    // afterwards.
    if (const auto trace = event.context.constFind(QStringLiteral("trace")); trace != event.context.constEnd())
        event.context.insert(QStringLiteral("trace"), scrubSpanFields(trace->toMap()));
    // Only the filled-in text is kept. The template and its parameters go, since the parameters
    // would carry the same values in raw form.
    if (event.message)
        event.message = TelemetryMessage{scrub(event.message->formatted), std::nullopt, {}};
    for (TelemetryException &exception : event.exceptions) {
        if (exception.value)
            exception.value = scrub(*exception.value);
    }
    if (event.extra)
        event.extra = scrubTable(*event.extra, 0);
}

void scrubBreadcrumb(TelemetryBreadcrumb &crumb)
{
    if (crumb.message)
        crumb.message = scrub(*crumb.message);
    if (crumb.data) {
        // scrubTable() returns each key it was given, so these inserts overwrite every entry and
        // no raw one is left behind.
        const QVariantMap scrubbed = scrubTable(*crumb.data, 0);
        for (auto it = scrubbed.cbegin(); it != scrubbed.cend(); ++it)
            crumb.data->insert(it.key(), it.value());
    }
}

// Packs the span's fields into a table so that spans and an event's "trace" entry follow the same
// rules in scrubSpanFields(), then copies the results back.
void scrubSpan(TelemetrySpanRecord &span)
{
    QVariantMap tags;
    for (auto it = span.tags.cbegin(); it != span.tags.cend(); ++it)
        tags.insert(it.key(), it.value());
    QVariantMap fields{{QStringLiteral("data"), span.data}, {QStringLiteral("tags"), tags}};
    if (span.description)
        fields.insert(QStringLiteral("description"), *span.description);
    fields = scrubSpanFields(fields);
    if (const QVariant description = fields.value(QStringLiteral("description")); description.typeId() == QMetaType::QString)
        span.description = description.toString();
    const QVariantMap data = fields.value(QStringLiteral("data")).toMap();
    for (auto it = data.cbegin(); it != data.cend(); ++it)
        span.data.insert(it.key(), it.value());
    // Each tag is a text by now, so toString() loses nothing.
    const QVariantMap scrubbedTags = fields.value(QStringLiteral("tags")).toMap();
    for (auto it = scrubbedTags.cbegin(); it != scrubbedTags.cend(); ++it)
        span.tags.insert(it.key(), it.value().toString());
}

void scrubLog(TelemetryLogRecord &record)
{
    record.body = scrub(record.body);
    // Assigns through the iterator without adding or removing keys, so the walk stays valid.
    for (auto it = record.attributes.begin(); it != record.attributes.end(); ++it)
        *it = scrubAttribute(it.key(), *it);
}

// The metric's own key, unit and value stay as given; only its attributes are rewritten.
void scrubMetric(TelemetryMetric &metric)
{
    for (auto it = metric.attributes.begin(); it != metric.attributes.end(); ++it)
        *it = scrubAttribute(it.key(), *it);
}

} // namespace nemba::TelemetryScrubbing
