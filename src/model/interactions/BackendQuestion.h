#pragma once

#include "foundation/data/Json.h"

#include <QList>
#include <QString>

#include <optional>

namespace nemba {

// One offered answer to a question. JSON keys: "id", "label", "description"?;
// a missing or null "id" reads as the label.
struct BackendQuestionChoice
{
    QString id;
    QString label;
    std::optional<QString> description;

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static BackendQuestionChoice fromJson(const JsonNode &node);

    friend bool operator==(const BackendQuestionChoice &a, const BackendQuestionChoice &b);
};

// One question. Its choices may repeat ids.
// JSON keys: "id", "text", "header"?, "choices", "allowsMultiple", "allowsOther".
struct BackendQuestion
{
    QString id;
    QString text;
    std::optional<QString> header;
    QList<BackendQuestionChoice> choices;
    bool allowsMultiple = false;
    // A typed answer besides the choices is allowed.
    bool allowsOther = false;

    // In list order, each question whose id has not occurred earlier.
    [[nodiscard]] static QList<BackendQuestion> uniquedByID(const QList<BackendQuestion> &questions);

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static BackendQuestion fromJson(const JsonNode &node);

    friend bool operator==(const BackendQuestion &a, const BackendQuestion &b);
};

} // namespace nemba
