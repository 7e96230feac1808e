/*
 * Converts between a prompt with mention links written out and display text with tokens marking
 * the mentions, and keeps those tokens right while the text is edited. attributedPrompt and
 * promptText are the two directions. Ranges are half-open UTF-16 offsets, and both conversions
 * copy from a moving cursor, so links and tokens must be in ascending order without overlaps.
 */
#include "ComposerMentions.h"

#include <algorithm>

namespace nemba::ComposerMentions {

TokenizedPrompt attributedPrompt(const QString &prompt, bool allowsSelectedMentions)
{
    const QList<AgentMention::Link> links = AgentMention::links(prompt);
    if (links.isEmpty())
        return {prompt, {}};
    TokenizedPrompt result;
    result.text.reserve(prompt.size());
    qsizetype cursor = 0;
    for (const AgentMention::Link &link : links) {
        result.text.append(QStringView(prompt).mid(cursor, link.range.lower - cursor));
        // Token ranges refer to the shortened text: a link at 3 to 20 with a three-unit label
        // becomes a token at 3 to 6.
        const qsizetype at = result.text.size();
        result.text.append(link.label);
        // Links shrink to their labels either way; without selected mentions they are left as
        // plain text.
        if (allowsSelectedMentions)
            result.tokens.append({{at, result.text.size()}, link.backendID});
        cursor = link.range.upper;
    }
    result.text.append(QStringView(prompt).mid(cursor));
    return result;
}

QString promptText(const TokenizedPrompt &prompt)
{
    if (prompt.tokens.isEmpty())
        return prompt.text;
    QString result;
    result.reserve(prompt.text.size() + 32 * prompt.tokens.size());
    qsizetype cursor = 0;
    for (const MentionToken &token : prompt.tokens) {
        result.append(QStringView(prompt.text).mid(cursor, token.range.lower - cursor));
        const QString label = prompt.text.mid(token.range.lower, token.range.upper - token.range.lower);
        // A label that can't be written as a link stays as plain text, so the mention's bot id is
        // lost there.
        if (const auto link = AgentMention::linkText(label, token.backendID))
            result.append(*link);
        else
            result.append(label);
        cursor = token.range.upper;
    }
    result.append(QStringView(prompt.text).mid(cursor));
    return result;
}

QList<TextRange> typedMentionRanges(const QString &text, const QList<BackendConfiguration> &roster)
{
    QList<TextRange> ranges;
    if (roster.isEmpty() || !text.contains(u'@'))
        return ranges;
    const QList<AgentMention> mentions = AgentMention::mentions(text, roster);
    ranges.reserve(mentions.size());
    for (const AgentMention &mention : mentions)
        ranges.append(mention.range);
    return ranges;
}

QList<TextRange> mentionRanges(const TokenizedPrompt &prompt, const QList<BackendConfiguration> &roster,
                               bool allowsSelectedMentions)
{
    QList<TextRange> tokens;
    if (allowsSelectedMentions) {
        for (const MentionToken &token : prompt.tokens)
            tokens.append(token.range);
    }
    QList<TextRange> result = tokens;
    for (const TextRange &typed : typedMentionRanges(prompt.text, roster)) {
        // A selected token wins over a typed mention it overlaps. Ranges that merely touch, such
        // as 0 to 3 and 3 to 6, are both kept.
        const bool overlaps = std::any_of(tokens.cbegin(), tokens.cend(), [&](const TextRange &t) {
            return t.lower < typed.upper && typed.lower < t.upper;
        });
        if (!overlaps)
            result.append(typed);
    }
    std::sort(result.begin(), result.end(), [](const TextRange &a, const TextRange &b) { return a.lower < b.lower; });
    return result;
}

QFont mentionFont(const QFont &font)
{
    QFont semibold = font;
    semibold.setWeight(QFont::DemiBold);
    return semibold;
}

std::optional<TextRange> rangeContaining(qsizetype position, const QList<TextRange> &ranges)
{
    for (const TextRange &range : ranges) {
        if (range.lower <= position && position < range.upper)
            return range;
    }
    return std::nullopt;
}

// Both edges are outside: for 2 to 5, positions 3 and 4 match, while rangeContaining also accepts
// 2.
std::optional<TextRange> rangeStrictlyContaining(qsizetype position, const QList<TextRange> &ranges)
{
    for (const TextRange &range : ranges) {
        if (range.lower < position && position < range.upper)
            return range;
    }
    return std::nullopt;
}

// Drops the tokens an edit cuts into, as their text no longer stands for the bot. An insertion at
// a token's edge leaves it: for 2 to 5, typing at 2 or 5 keeps it and typing at 3 drops it.
void detachTouchedTokens(QList<MentionToken> &tokens, TextRange edited)
{
    tokens.removeIf([&](const MentionToken &token) {
        if (edited.lower == edited.upper)
            return token.range.lower < edited.lower && edited.lower < token.range.upper;
        return token.range.lower < edited.upper && edited.lower < token.range.upper;
    });
}

// The edited range is in offsets from before the edit. Replacing 2 to 5 with one unit gives a
// delta of -2, so a token at 10 to 14 moves to 8 to 12.
void applyEdit(QList<MentionToken> &tokens, TextRange edited, qsizetype insertedLength)
{
    // Must come first: the tokens left then lie wholly before or after the edit, and can be
    // shifted as a unit.
    detachTouchedTokens(tokens, edited);
    const qsizetype delta = insertedLength - (edited.upper - edited.lower);
    for (MentionToken &token : tokens) {
        if (token.range.lower >= edited.upper) {
            token.range.lower += delta;
            token.range.upper += delta;
        }
    }
}

} // namespace nemba::ComposerMentions
