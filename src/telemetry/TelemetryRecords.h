#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// The records the crash reporter sends, in the shape its hooks rewrite them.
// Tables are text-keyed QVariantMaps whose values may be texts, numbers,
// Booleans, dates, lists and further tables.

namespace nemba {

struct TelemetryRequest
{
    QMap<QString, QString> headers;
    std::optional<QString> cookies;
    std::optional<QString> url;
    std::optional<QString> queryString;
    std::optional<QString> fragment;
};

struct TelemetryException
{
    QString type;
    std::optional<QString> value;
};

struct TelemetryMessage
{
    // What the message reads once its parameters are filled in.
    QString formatted;
    // The template and its parameters, when the message was given as one.
    std::optional<QString> templateText;
    QStringList parameters;
};

struct TelemetryEvent
{
    QString level = QStringLiteral("error");
    QDateTime timestamp;
    // Tables of tables: "app", "trace", ...
    QVariantMap context;
    std::optional<TelemetryRequest> request;
    std::optional<QString> transaction;
    std::optional<TelemetryMessage> message;
    QList<TelemetryException> exceptions;
    std::optional<QVariantMap> extra;
};

struct TelemetryBreadcrumb
{
    std::optional<QString> message;
    std::optional<QVariantMap> data;
    QString category;
};

// One finished span, the transaction's own root included.
struct TelemetrySpanRecord
{
    QString spanID;
    QString parentSpanID;
    QString operation;
    std::optional<QString> description;
    QString origin;
    QString status;
    QVariantMap data;
    QMap<QString, QString> tags;
    QDateTime start;
    QDateTime end;
};

// A log record's or a metric's attribute: a text, a list of texts, or another value.
using TelemetryAttributes = QVariantMap;

struct TelemetryLogRecord
{
    QString level;
    QString body;
    TelemetryAttributes attributes;
    QDateTime timestamp;
};

struct TelemetryMetric
{
    enum class Kind { count, gauge };
    Kind kind = Kind::count;
    QString key;
    double value = 0;
    QString unit;
    TelemetryAttributes attributes;
    QDateTime timestamp;
};

struct TelemetryAttachment
{
    QByteArray data;
    QString fileName;
    QString contentType;
};

struct TelemetryFeedback
{
    QString message;
    std::optional<QString> name;
    std::optional<QString> email;
    // The client's own numbering of where feedback came from; 1 is a form in the app.
    int source = 1;
    std::optional<QString> associatedEventID;
    std::optional<QList<TelemetryAttachment>> attachments;
};

// What leaves the client: one record of a kind ("event", "transaction", "log",
// "metric", "feedback") as JSON, stamped with the release and the scope.
struct TelemetryEnvelope
{
    QString kind;
    QJsonObject body;
};

} // namespace nemba
