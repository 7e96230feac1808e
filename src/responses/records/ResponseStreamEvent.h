#pragma once

#include "OpenResponse.h"

#include <QString>

#include <optional>

namespace nemba {

// One streamed event. JSON: "type", "sequence_number"?, "response"?, "item"?,
// "item_id"?, "output_index"?, "content_index"?, "delta"?, "text"?, "error"?
// and every entry of `fields`. A present modelled value is written over a
// `fields` entry of its key; an absent one lets that entry go out unchanged.
struct ResponseStreamEvent
{
    QString type;
    // Servers that do not number their events leave it out.
    std::optional<qint64> sequenceNumber;
    std::optional<OpenResponse> response;
    std::optional<ResponseItem> item;
    std::optional<QString> itemID;
    std::optional<qint64> outputIndex;
    std::optional<qint64> contentIndex;
    std::optional<QString> delta;
    std::optional<QString> text;
    std::optional<ResponseError> error;
    // Every key besides the ten modelled ones; a modelled key never lands here,
    // not even when it holds null.
    ResponseFields fields;

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static ResponseStreamEvent fromJson(const JsonNode &node);

    friend bool operator==(const ResponseStreamEvent &, const ResponseStreamEvent &) = default;
};

} // namespace nemba
