/*
 * Builds backend interactions, questions and tool events with short calls, so that a test spells
 * out only the fields it checks. The smaller builders feed the larger ones: choices go into
 * questions, and questions or approval choices into an interaction, which keeps its default status
 * and resolution until a test sets them.
 */
#pragma once

#include "BackendInteraction.h"
#include "Exchange.h"

#include <QList>
#include <QString>

// Small builders for the interaction and activity card tests.
namespace nemba::cardsTest {

inline BackendQuestionChoice choice(const QString &id, const QString &label,
                                    std::optional<QString> description = std::nullopt)
{
    return {id, label, std::move(description)};
}

// By default one choice may be picked and free text is off. The two flags are adjacent bools, so
// check their order at the call: multiple, then other.
inline BackendQuestion question(const QString &id, QList<BackendQuestionChoice> choices, bool multiple = false,
                                bool other = false, std::optional<QString> header = std::nullopt,
                                const QString &text = QStringLiteral("Which one?"))
{
    BackendQuestion q;
    q.id = id;
    q.text = text;
    q.header = std::move(header);
    q.choices = std::move(choices);
    q.allowsMultiple = multiple;
    q.allowsOther = other;
    return q;
}

// The locked answers are handed on with the questions and are empty unless a test gives some.
inline BackendInteraction questionRequest(const QString &id, const QList<BackendQuestion> &questions,
                                          BackendQuestionAnswers locked = {})
{
    BackendInteraction interaction;
    interaction.id = id;
    interaction.kind = BackendInteractionKind::question(BackendQuestionInteraction(questions, std::move(locked)));
    return interaction;
}

// The label comes last here but second in the struct, so that most calls can leave it out.
inline BackendApprovalChoice approvalChoice(const QString &id, BackendApprovalScope scope,
                                            std::optional<QString> label = std::nullopt)
{
    return {id, std::move(label), scope};
}

// Detail and title have defaults, so a test that checks neither can pass just an id and choices.
inline BackendInteraction approvalRequest(const QString &id, const QList<BackendApprovalChoice> &choices,
                                          std::optional<QString> detail = QStringLiteral("rm -rf build"),
                                          std::optional<QString> title = QStringLiteral("Run a command"))
{
    BackendInteraction interaction;
    interaction.id = id;
    interaction.kind = BackendInteractionKind::approval(
        BackendApprovalInteraction(std::move(title), std::move(detail), choices));
    return interaction;
}

inline BackendInteraction unsupportedRequest(const QString &id)
{
    BackendInteraction interaction;
    interaction.id = id;
    // Carries the name of a kind the card has no form for.
    interaction.kind = BackendInteractionKind::unsupported(QStringLiteral("form"));
    return interaction;
}

// The four scopes in the bot's usual order.
inline QList<BackendApprovalChoice> allScopes()
{
    return {approvalChoice(QStringLiteral("o"), BackendApprovalScope::once),
            approvalChoice(QStringLiteral("s"), BackendApprovalScope::session),
            approvalChoice(QStringLiteral("a"), BackendApprovalScope::always),
            approvalChoice(QStringLiteral("d"), BackendApprovalScope::deny)};
}

// Complete unless told otherwise; pass working or failed for a running or broken call.
inline BackendToolEvent tool(const QString &id, const QString &name, const QString &preview = {},
                             const QString &details = {}, BackendToolStatus status = BackendToolStatus::complete,
                             QList<BackendSubagent> subagents = {})
{
    // The fifth argument is left empty for all tools built here.
    return BackendToolEvent(id, name, preview, details, QString(), status, std::move(subagents));
}

} // namespace nemba::cardsTest
