/*
 * Puts an interaction into words for the cards: an identifier, a symbol name and one line of text.
 * summary words a pending request itself and leaves the rest to settledSummary, which takes the
 * text of outcome or a general one and adds the note about another device. For a resolved request
 * outcome goes on to resolvedOutcome, which reads the resolution by the request's kind. A nullopt
 * on this path means that there is no specific wording, not that something failed.
 */
#include "InteractionSummary.h"

#include "foundation/text/Text.h"

namespace nemba::interactionSummary {

namespace {

using InteractionKind = BackendInteractionKind::Kind;

const QString kElsewhere = QStringLiteral("Answered on another device.");

std::optional<QString> approvalOutcome(const BackendApprovalInteraction &approval, const QString &choiceID)
{
    // The answer holds only an id, so its scope is looked up among the choices the request
    // offered. An id that is not among them gives nullopt, and settledSummary falls back to its
    // general text.
    const std::optional<BackendApprovalChoice> choice = approval.choice(choiceID);
    if (!choice)
        return std::nullopt;
    switch (choice->scope) {
    case BackendApprovalScope::once:
        return QStringLiteral("Allowed once");
    case BackendApprovalScope::session:
        return QStringLiteral("Allowed for this chat");
    case BackendApprovalScope::always:
        return QStringLiteral("Always allowed");
    case BackendApprovalScope::deny:
        return QStringLiteral("Denied");
    }
    return std::nullopt;
}

std::optional<QString> resolvedOutcome(const BackendInteraction &interaction)
{
    if (!interaction.resolution)
        return kindWord(interaction) + QStringLiteral(" closed");
    const BackendInteractionResolution &resolution = *interaction.resolution;
    if (const auto *approval = interaction.kind.asApproval()) {
        if (const auto *chosen = resolution.asApproval())
            return approvalOutcome(*approval, chosen->choiceID);
        // The resolution is of another kind than the request, so it says nothing about which
        // choice was made.
        return std::nullopt;
    }
    if (interaction.kind.asQuestion()) {
        const auto *answered = resolution.asQuestion();
        if (!answered)
            return std::nullopt;
        const QStringList lines = answerLines(interaction, answered->answers);
        if (lines.isEmpty())
            return std::nullopt;
        return QStringLiteral("Answered: ") + lines.join(QStringLiteral(" \u00B7 "));
    }
    return std::nullopt;
}

} // namespace

// The prefix follows the kind alone, so an interaction card and its approval child give the same
// identifier for the same request.
QString cardIdentifier(const BackendInteraction &interaction)
{
    switch (interaction.kind.kind()) {
    case InteractionKind::question:
        return QStringLiteral("agent-question-") + interaction.id;
    case InteractionKind::approval:
        return QStringLiteral("agent-approval-") + interaction.id;
    case InteractionKind::unsupported:
        break;
    }
    return QStringLiteral("agent-request-") + interaction.id;
}

QString kindWord(const BackendInteraction &interaction)
{
    return interaction.kind.title();
}

QString symbolName(const BackendInteraction &interaction)
{
    return interaction.kind.isApproval() ? QStringLiteral("lock.shield") : QStringLiteral("questionmark.circle");
}

QStringList answerLines(const BackendInteraction &interaction, const BackendQuestionAnswers &answers)
{
    const auto *questions = interaction.kind.asQuestion();
    if (!questions)
        return {};
    // Answers that are all blank count as none. Otherwise a form sent back empty would read as a
    // row of "Skipped" instead of the general text.
    const bool anyValue = std::any_of(answers.cbegin(), answers.cend(), [](const QStringList &values) {
        return std::any_of(values.cbegin(), values.cend(), [](const QString &value) { return !isBlank(value); });
    });
    if (!anyValue)
        return {};
    // Counts the questions asked, not those answered, so a lone answer out of two still says which
    // question it belongs to.
    const bool several = questions->questions().size() > 1;
    QStringList lines;
    for (const BackendQuestion &question : questions->questions()) {
        // A question without an entry is left out, while one whose entry holds only blank values
        // gives "Skipped". With headers Size and Colour, the values L and a blank give "Size: L"
        // and "Colour: Skipped".
        const auto entry = answers.constFind(question.id);
        if (entry == answers.cend())
            continue;
        QStringList kept;
        for (const QString &value : *entry) {
            if (!isBlank(value))
                kept.append(value);
        }
        QString line = kept.isEmpty() ? QStringLiteral("Skipped") : kept.join(QStringLiteral(", "));
        if (several) {
            if (const std::optional<QString> header = nonBlank(question.header))
                line = *header + QStringLiteral(": ") + line;
        }
        lines.append(line);
    }
    return lines;
}

std::optional<QString> outcome(const BackendInteraction &interaction)
{
    switch (interaction.status) {
    case BackendInteractionStatus::pending:
        return std::nullopt;
    case BackendInteractionStatus::resolved:
        return resolvedOutcome(interaction);
    case BackendInteractionStatus::declined:
        switch (interaction.kind.kind()) {
        case InteractionKind::question:
            return QStringLiteral("Question skipped");
        case InteractionKind::approval:
            return QStringLiteral("Denied");
        case InteractionKind::unsupported:
            return QStringLiteral("Request declined");
        }
        return std::nullopt;
    case BackendInteractionStatus::cancelled:
        return kindWord(interaction) + QStringLiteral(" cancelled");
    case BackendInteractionStatus::expired:
        return kindWord(interaction) + QStringLiteral(" expired");
    }
    return std::nullopt;
}

QString settledSummary(const BackendInteraction &interaction)
{
    // Three cases get the other-device note or a fallback: a known outcome has the note added, an
    // unknown one answered elsewhere is the note alone, and an unknown one answered here is the
    // kind's word with "answered".
    if (const std::optional<QString> text = outcome(interaction))
        return interaction.answeredElsewhere ? *text + QLatin1Char(' ') + kElsewhere : *text;
    return interaction.answeredElsewhere ? kElsewhere : kindWord(interaction) + QStringLiteral(" answered");
}

QString summary(const BackendInteraction &interaction)
{
    // Pending has to be caught here: outcome gives nullopt for it, and settledSummary would then
    // call it answered.
    if (interaction.status != BackendInteractionStatus::pending)
        return settledSummary(interaction);
    switch (interaction.kind.kind()) {
    case InteractionKind::question:
        return QStringLiteral("Waiting for your answer");
    case InteractionKind::approval:
        // The kind was just checked, so asApproval is used without a null test. With no choices
        // the card has no buttons, and the text says so instead of asking the user to wait for
        // them.
        return interaction.kind.asApproval()->choices().isEmpty()
            ? QStringLiteral("This bot asked for permission but offered no way to answer it here.")
            : QStringLiteral("Waiting for your permission");
    case InteractionKind::unsupported:
        break;
    }
    return QStringLiteral("This bot asked for something this version of Nemba can't show.");
}

} // namespace nemba::interactionSummary
