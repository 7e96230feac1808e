#pragma once

#include "AgentMention.h"

#include <QFont>
#include <QList>
#include <QString>

#include <optional>

namespace nemba {

// A mention token in the message field: "@" and a bot's name that carries the
// bot's identity. The field's text stays plain; tokens live beside it.
struct MentionToken
{
    TextRange range;
    BackendID backendID;

    friend bool operator==(const MentionToken &, const MentionToken &) = default;
};

// The field's content: plain text plus its tokens, ordered by location.
struct TokenizedPrompt
{
    QString text;
    QList<MentionToken> tokens;

    friend bool operator==(const TokenizedPrompt &, const TokenizedPrompt &) = default;
};

// Conversions between the prompt text (tokens written as mention links) and
// the field's content, the mention ranges to style, and how tokens fare under
// editing. Offsets are UTF-16 offsets of the field's text. Pure functions.
namespace ComposerMentions {

// Links turned into tokens; with `allowsSelectedMentions` false into plain labels.
[[nodiscard]] TokenizedPrompt attributedPrompt(const QString &prompt, bool allowsSelectedMentions);
// Tokens written as links; a token whose id cannot be encoded stays its label.
[[nodiscard]] QString promptText(const TokenizedPrompt &prompt);
[[nodiscard]] QList<TextRange> typedMentionRanges(const QString &text, const QList<BackendConfiguration> &roster);
// Tokens (while allowed) and the typed mentions that overlap none, by location.
[[nodiscard]] QList<TextRange> mentionRanges(const TokenizedPrompt &prompt, const QList<BackendConfiguration> &roster,
                                             bool allowsSelectedMentions);
[[nodiscard]] QFont mentionFont(const QFont &font);
[[nodiscard]] std::optional<TextRange> rangeContaining(qsizetype position, const QList<TextRange> &ranges);
[[nodiscard]] std::optional<TextRange> rangeStrictlyContaining(qsizetype position, const QList<TextRange> &ranges);
// Drops the tokens an edit of `edited` (in the text before the edit) touches: a
// point insertion strictly inside, a replacement sharing a unit.
void detachTouchedTokens(QList<MentionToken> &tokens, TextRange edited);
// After `edited` became `insertedLength` units: detaches what it touched and
// moves the tokens behind it.
void applyEdit(QList<MentionToken> &tokens, TextRange edited, qsizetype insertedLength);

} // namespace ComposerMentions

} // namespace nemba
