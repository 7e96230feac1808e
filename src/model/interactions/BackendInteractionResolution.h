#pragma once

#include "BackendQuestionInteraction.h"
#include "foundation/data/Json.h"

#include <QString>

#include <variant>

namespace nemba {

// The user's answer as the cards produce it and a settled interaction records it.
// JSON: {"question": {"_0": {id: [texts]}}} or {"approval": {"_0": choice id}}.
class BackendInteractionResolution
{
public:
    // In case order.
    enum class Kind { question, approval };

    struct Question
    {
        // The answer texts for each question id.
        BackendQuestionAnswers answers;
        friend bool operator==(const Question &a, const Question &b);
    };
    struct Approval
    {
        QString choiceID;
        friend bool operator==(const Approval &a, const Approval &b);
    };

    [[nodiscard]] static BackendInteractionResolution question(BackendQuestionAnswers answers);
    [[nodiscard]] static BackendInteractionResolution approval(QString choiceID);

    [[nodiscard]] Kind kind() const { return Kind(m_value.index()); }
    [[nodiscard]] const Question *asQuestion() const { return std::get_if<Question>(&m_value); }
    [[nodiscard]] const Approval *asApproval() const { return std::get_if<Approval>(&m_value); }

    [[nodiscard]] QJsonObject toJson() const;
    // Exactly one of "question" and "approval" must be present; other keys are ignored.
    [[nodiscard]] static BackendInteractionResolution fromJson(const JsonNode &node);

    friend bool operator==(const BackendInteractionResolution &, const BackendInteractionResolution &) = default;

private:
    // One constructor per case: building a variant temporary first trips
    // GCC's maybe-uninitialized analysis.
    explicit BackendInteractionResolution(Question value)
        : m_value(std::move(value))
    {
    }
    explicit BackendInteractionResolution(Approval value)
        : m_value(std::move(value))
    {
    }

    std::variant<Question, Approval> m_value;
};

} // namespace nemba
