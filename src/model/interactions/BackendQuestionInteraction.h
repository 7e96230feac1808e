#pragma once

#include "BackendQuestion.h"
#include "foundation/data/Json.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace nemba {

// Answer texts by question id.
using BackendQuestionAnswers = QMap<QString, QStringList>;

// Questions asked together, with distinct ids. Built in code, later duplicates
// are dropped; read from JSON, a duplicate fails the reading.
// JSON keys: "questions", "lockedAnswers".
class BackendQuestionInteraction
{
public:
    BackendQuestionInteraction() = default;
    BackendQuestionInteraction(const QList<BackendQuestion> &questions, BackendQuestionAnswers lockedAnswers = {});

    // In the order they are asked.
    [[nodiscard]] const QList<BackendQuestion> &questions() const { return m_questions; }
    // Answers already fixed for some of the questions.
    [[nodiscard]] const BackendQuestionAnswers &lockedAnswers() const { return m_lockedAnswers; }

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static BackendQuestionInteraction fromJson(const JsonNode &node);

    friend bool operator==(const BackendQuestionInteraction &a, const BackendQuestionInteraction &b);

private:
    QList<BackendQuestion> m_questions;
    BackendQuestionAnswers m_lockedAnswers;
};

} // namespace nemba
