#pragma once

#include "ResponseFields.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace nemba {

// A file carried in the request itself, for an endpoint that takes no uploads.
struct InlineInputFile
{
    QString name;
    QString mimeType;
    QByteArray data;

    friend bool operator==(const InlineInputFile &, const InlineInputFile &) = default;
};

// One item of a request's input. JSON: one object of "type" and every entry of
// `fields`; a user message has type "message" and the fields "role" and "content".
struct ResponseInputItem
{
    QString type;
    ResponseFields fields;

    // The user message of a turn: an "input_text" part for any non-empty text
    // (never trimmed), then one "input_file" part per file id, in order.
    // Files carried inline follow: a picture as "input_image" with a data
    // URL, any other file as "input_file" with its name and data.
    [[nodiscard]] static ResponseInputItem userMessage(const QString &text, const QStringList &fileIDs,
                                                       const QList<InlineInputFile> &inlineFiles = {});

    [[nodiscard]] QJsonObject toJson() const;
    // "type" must be a string: otherwise "Input item has no type."
    [[nodiscard]] static ResponseInputItem fromJson(const JsonNode &node);

    friend bool operator==(const ResponseInputItem &, const ResponseInputItem &) = default;
};

} // namespace nemba
