#pragma once

#include "ResponseFields.h"

#include <QString>
#include <QStringList>

namespace nemba {

// One item of a request's input. JSON: one object of "type" and every entry of
// `fields`; a user message has type "message" and the fields "role" and "content".
struct ResponseInputItem
{
    QString type;
    ResponseFields fields;

    // The user message of a turn: an "input_text" part for any non-empty text
    // (never trimmed), then one "input_file" part per file id, in order.
    [[nodiscard]] static ResponseInputItem userMessage(const QString &text, const QStringList &fileIDs);

    [[nodiscard]] QJsonObject toJson() const;
    // "type" must be a string: otherwise "Input item has no type."
    [[nodiscard]] static ResponseInputItem fromJson(const JsonNode &node);

    friend bool operator==(const ResponseInputItem &, const ResponseInputItem &) = default;
};

} // namespace nemba
