#pragma once

#include "BackendConfiguration.h"
#include "BackendConnectionStatus.h"
#include "BackendID.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace nemba {

// A half-open range [lower, upper) of UTF-16 offsets into the text it was found
// in; both ends fall on character (grapheme cluster) boundaries.
struct TextRange
{
    qsizetype lower = 0;
    qsizetype upper = 0;

    friend bool operator==(const TextRange &, const TextRange &) = default;
};

// @-mentions of bots inside message text. Two forms live side by side: a plain
// "@Name" of a configured bot, resolved against the roster, and a mention link
// "[@Name](nemba://agent/<percent-encoded id>)", which survives renames.
//
// Everything here is a pure function of its arguments. "Character" means a
// user-perceived character throughout, and every scan is linear in the text
// (times the roster for plain mentions): these run on the main thread over
// whole messages.
struct AgentMention
{
    BackendID backendID;
    // The configured display name, not the text as typed.
    QString name;
    // From the "@" to the end of the matched name.
    TextRange range;

    friend bool operator==(const AgentMention &, const AgentMention &) = default;

    struct Link
    {
        BackendID backendID;
        // Un-escaped; starts with "@" and has at least two characters.
        QString label;
        // From the "[" to just past the ")".
        TextRange range;

        friend bool operator==(const Link &, const Link &) = default;
    };

    // The @-query being typed at a cursor.
    struct Query
    {
        // From the "@" to the cursor.
        TextRange range;
        // The characters between the "@" and the cursor; may be empty.
        QString text;

        friend bool operator==(const Query &, const Query &) = default;
    };

    [[nodiscard]] static QList<Link> links(const QString &text);
    [[nodiscard]] static QList<AgentMention> mentions(const QString &text, const QList<BackendConfiguration> &roster);
    // The first link's id when there is a link (even of an unknown bot), else the
    // first plain mention's.
    [[nodiscard]] static std::optional<BackendID> firstMentionedBackendID(const QString &text,
                                                                         const QList<BackendConfiguration> &roster);
    // Every link replaced by its label.
    [[nodiscard]] static QString rewriteMentionRanges(const QString &text);
    // Without links and plain mentions, white space tidied; unchanged when it has neither.
    [[nodiscard]] static QString removingMentions(const QString &text, const QList<BackendConfiguration> &roster);
    // Without the @-query that ends the text, then without mentions.
    [[nodiscard]] static QString removingQueryAndMentions(const QString &text, const QList<BackendConfiguration> &roster);
    // Each plain mention that overlaps no link becomes a link.
    [[nodiscard]] static QString linkingMentions(const QString &text, const QList<BackendConfiguration> &roster);
    // Without a mention that opens the text.
    [[nodiscard]] static QString removingLeadingAddress(const QString &text, const QList<BackendConfiguration> &roster);
    // None when no link names a bot that is a key of `ids`.
    [[nodiscard]] static std::optional<QString> rebindingLinks(const QString &text, const QMap<BackendID, BackendID> &ids);
    // `cursor` is a UTF-16 offset on a character boundary.
    [[nodiscard]] static std::optional<Query> query(const QString &text, qsizetype cursor,
                                                    const QList<BackendConfiguration> &roster);
    // Names starting with the query first, then names containing it, each in input order.
    [[nodiscard]] static QList<BackendConfiguration> filterCandidates(const QString &query,
                                                                      const QList<BackendConfiguration> &configurations);

    // "[" + escaped label + "](nemba://agent/" + encoded id + ")"; none when the
    // id cannot be encoded.
    [[nodiscard]] static std::optional<QString> linkText(const QString &label, const BackendID &id);
};

// One row of the composer's mention picker. Identified by its configuration's id.
struct MentionCandidate
{
    BackendConfiguration configuration;
    BackendConnectionStatus status = BackendConnectionStatus::notConfigured();
    // Where the bot runs, shortly.
    QString host;

    friend bool operator==(const MentionCandidate &, const MentionCandidate &) = default;
};

} // namespace nemba
