#pragma once

#include "BackendInteraction.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace nemba {

// The texts that name a bot's question or permission request in the chat:
// the identifier its card and summary row are found under, and the one line
// that stays in the bubble while it waits and after it settled.
namespace interactionSummary {

// "agent-question-", "agent-approval-" or "agent-request-" by kind, then the id
// as it is (no separator, no escaping).
[[nodiscard]] QString cardIdentifier(const BackendInteraction &interaction);

// "Question", "Permission" or "Request".
[[nodiscard]] QString kindWord(const BackendInteraction &interaction);

// "lock.shield" for an approval, "questionmark.circle" otherwise.
[[nodiscard]] QString symbolName(const BackendInteraction &interaction);

// Per asked question with an entry, in the asked order: its non-blank values
// joined with ", " (or "Skipped"), prefixed by a non-blank header when more
// than one question was asked. No lines when every value is blank.
[[nodiscard]] QStringList answerLines(const BackendInteraction &interaction, const BackendQuestionAnswers &answers);

// How a settled request ended; none when its status and resolution say nothing
// that can be shown (an answer naming no offered choice, blank answers).
[[nodiscard]] std::optional<QString> outcome(const BackendInteraction &interaction);

// The outcome, with "Answered on another device." added or standing in.
[[nodiscard]] QString settledSummary(const BackendInteraction &interaction);

// What the summary row reads: the waiting sentence while pending, else the
// settled summary.
[[nodiscard]] QString summary(const BackendInteraction &interaction);

} // namespace interactionSummary
} // namespace nemba
