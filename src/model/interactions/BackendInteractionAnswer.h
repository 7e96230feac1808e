#pragma once

#include "BackendApprovalChoice.h"
#include "BackendQuestionInteraction.h"

#include <variant>

namespace nemba {

// A checked answer, ready for a back end to send in its own protocol. Made only
// by BackendInteraction::validatedAnswer; neither compared nor coded.
class BackendInteractionAnswer
{
public:
    enum class Kind { question, approval };

    struct Question
    {
        // The questions as asked, with their locked answers.
        BackendQuestionInteraction interaction;
        // The answer texts for every question.
        BackendQuestionAnswers answers;
    };
    struct Approval
    {
        // The whole chosen choice: id, label and scope.
        BackendApprovalChoice choice;
    };

    [[nodiscard]] static BackendInteractionAnswer question(BackendQuestionInteraction interaction, BackendQuestionAnswers answers)
    {
        return BackendInteractionAnswer(Question{std::move(interaction), std::move(answers)});
    }
    [[nodiscard]] static BackendInteractionAnswer approval(BackendApprovalChoice choice)
    {
        return BackendInteractionAnswer(Approval{std::move(choice)});
    }

    [[nodiscard]] Kind kind() const { return Kind(m_value.index()); }
    [[nodiscard]] const Question *asQuestion() const { return std::get_if<Question>(&m_value); }
    [[nodiscard]] const Approval *asApproval() const { return std::get_if<Approval>(&m_value); }

private:
    explicit BackendInteractionAnswer(Question value)
        : m_value(std::move(value))
    {
    }
    explicit BackendInteractionAnswer(Approval value)
        : m_value(std::move(value))
    {
    }

    std::variant<Question, Approval> m_value;
};

} // namespace nemba
