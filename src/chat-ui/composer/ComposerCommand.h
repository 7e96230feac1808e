#pragma once

#include "AgentMention.h"
#include "BackendCommand.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>
#include <variant>

namespace nemba {

// Slash commands in the composer: what the field reports at the caret, how the
// bot's commands and an argument's choices are filtered for the list, and the
// replacement the list hands back. Positions are UTF-16 offsets into the text
// that was parsed; every test is made per character (grapheme cluster), and a
// position that is no character boundary gives no query. Pure functions.
struct ComposerCommand
{
    // A command name being typed.
    struct Query
    {
        // From the "/" to the end of the token at the caret.
        TextRange range;
        // Between the "/" and the caret; may be empty.
        QString text;

        friend bool operator==(const Query &, const Query &) = default;
    };

    // An argument value being typed.
    struct ArgumentQuery
    {
        BackendCommand command;
        // Complete argument tokens between the name and the token at the caret.
        int tokenIndex = 0;
        QList<BackendCommandChoice> choices;
        // The token at the caret, to its end.
        TextRange range;
        // The token's characters before the caret.
        QString text;

        friend bool operator==(const ArgumentQuery &, const ArgumentQuery &) = default;
    };

    // What the field reports: a name query or an argument query.
    struct Report
    {
        std::variant<Query, ArgumentQuery> query;

        [[nodiscard]] bool isName() const { return std::holds_alternative<Query>(query); }
        [[nodiscard]] TextRange range() const;
        [[nodiscard]] QString text() const;
        // The identity of the query; the range is not part of it.
        [[nodiscard]] QString key() const;

        friend bool operator==(const Report &a, const Report &b) { return a.query == b.query; }
    };

    // A pending replacement of the query by a chosen candidate.
    struct Insertion
    {
        QUuid id;
        QString text;
        // The key of the report this insertion answers.
        QString key;

        friend bool operator==(const Insertion &, const Insertion &) = default;
    };

    [[nodiscard]] static std::optional<Query> nameQuery(const QString &text, qsizetype caret, qsizetype start = 0);
    [[nodiscard]] static std::optional<ArgumentQuery> argumentQuery(const QString &text, qsizetype caret,
                                                                    const QList<BackendCommand> &commands,
                                                                    qsizetype start = 0);
    // A name query, else an argument query.
    [[nodiscard]] static std::optional<Report> report(const QString &text, qsizetype caret,
                                                      const QList<BackendCommand> &commands, qsizetype start = 0);
    // The first white space at or after `position`, else the end of the text.
    [[nodiscard]] static qsizetype tokenEnd(const QString &text, qsizetype position);
    // Keys beginning with the query first, then keys containing it, each in input order.
    [[nodiscard]] static QList<BackendCommand> matchingCommands(const QString &query,
                                                                const QList<BackendCommand> &commands);
    [[nodiscard]] static QList<BackendCommandChoice> matchingChoices(const QString &query,
                                                                     const QList<BackendCommandChoice> &choices);
};

} // namespace nemba
