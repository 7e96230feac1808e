#pragma once

#include "TelemetryRecords.h"

#include <QSet>
#include <QString>
#include <QVariant>

// What the crash reporter's hooks do to every record before it leaves the
// machine: text through the log scrubber, values under sensitive keys and
// nesting past depth 9 replaced whole, request headers outside a short list
// replaced, cookies removed. No hook ever drops a record. Thread-safe.
namespace nemba::TelemetryScrubbing {

inline const QString redacted = QStringLiteral("[redacted]");

// Keys compared after normalizedKey.
[[nodiscard]] const QSet<QString> &sensitiveKeys();
// Header names compared lower-cased.
[[nodiscard]] const QSet<QString> &allowedHeaders();
// Lower-cased, every "_" and "-" removed.
[[nodiscard]] QString normalizedKey(const QString &key);

[[nodiscard]] QString scrub(const QString &text);
[[nodiscard]] QVariantMap scrubTable(const QVariantMap &table, int depth);
[[nodiscard]] QVariant scrubValue(const QVariant &value, int depth);
[[nodiscard]] QMap<QString, QString> scrubHeaders(const QMap<QString, QString> &headers);
// "description" (text), "data" (table) and "tags" (table of texts) scrubbed; other entries kept.
[[nodiscard]] QVariantMap scrubSpanFields(const QVariantMap &table);
[[nodiscard]] QVariant scrubAttribute(const QString &key, const QVariant &attribute);

// The five hooks; each rewrites its record in place.
void scrubEvent(TelemetryEvent &event, const std::optional<QString> &gitSHA);
void scrubBreadcrumb(TelemetryBreadcrumb &crumb);
void scrubSpan(TelemetrySpanRecord &span);
void scrubLog(TelemetryLogRecord &record);
void scrubMetric(TelemetryMetric &metric);

} // namespace nemba::TelemetryScrubbing
