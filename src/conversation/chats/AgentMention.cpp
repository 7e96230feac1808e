/*
 * Finds bot mentions in message text and links, unlinks, rebinds or removes them. The text is
 * split into Characters; findLinks and findMentions scan that split and give back ranges in UTF-16
 * offsets, in text order. The public functions then copy the text between the ranges and replace
 * or drop what lies inside them. Links and plain mentions are found separately and may overlap, so
 * a function that uses both has to settle which one counts. Nothing is kept between calls.
 */
#include "AgentMention.h"

#include "LinkCharacterSet.h"
#include "foundation/text/Text.h"

#include <QHash>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace nemba {

namespace {

// Starts with the label's closing "]", so one comparison at that bracket tests both the end of the
// label and the kind of link.
const QString kLinkPrefix = QStringLiteral("](nemba://agent/");
// Counted in characters and including the "@", so a query holds at most 63 characters; an "@"
// further back is not looked for.
constexpr qsizetype kQueryLookBack = 64;

char32_t firstScalarAt(const QString &text, qsizetype offset)
{
    const QChar c = text.at(offset);
    if (c.isHighSurrogate() && offset + 1 < text.size() && text.at(offset + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(c, text.at(offset + 1));
    return c.unicode();
}

bool isWhiteSpaceScalar(char32_t scalar)
{
    return QChar::isSpace(scalar);
}

bool isLineBreakScalar(char32_t scalar)
{
    switch (scalar) {
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

bool isLetterOrNumberScalar(char32_t scalar)
{
    return QChar::isLetter(scalar) || QChar::isNumber(scalar);
}

// A text split once into its characters; positions below are character indexes.
class Characters
{
public:
    // Stores one offset per boundary, the end included: for "a", an emoji of two UTF-16 units and
    // "b" the bounds are 0, 1, 3, 4 and count() is 3. Offset 3 is then index 2, while offset 2
    // lies inside the emoji and has no index.
    explicit Characters(const QString &text)
        : m_text(text)
    {
        m_bounds.append(0);
        if (text.isEmpty())
            return;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        for (qsizetype end = finder.toNextBoundary(); end > 0; end = finder.toNextBoundary())
            m_bounds.append(end);
    }

    [[nodiscard]] qsizetype count() const { return m_bounds.size() - 1; }
    // Also takes count() as the index, which gives the end of the text; slice and range rely on
    // that for their exclusive end.
    [[nodiscard]] qsizetype offset(qsizetype index) const { return m_bounds.at(index); }
    // The character index at a UTF-16 offset, or -1 when the offset is no boundary.
    [[nodiscard]] qsizetype indexAt(qsizetype offset) const
    {
        const auto it = std::lower_bound(m_bounds.cbegin(), m_bounds.cend(), offset);
        return it != m_bounds.cend() && *it == offset ? qsizetype(it - m_bounds.cbegin()) : -1;
    }
    [[nodiscard]] QStringView at(qsizetype index) const
    {
        return QStringView(m_text).mid(m_bounds.at(index), m_bounds.at(index + 1) - m_bounds.at(index));
    }
    // The character is exactly the one ASCII character `c`.
    [[nodiscard]] bool is(qsizetype index, char16_t c) const
    {
        // The length test matters: a "[" followed by a combining mark forms one longer character
        // and must not pass for a plain bracket.
        return m_bounds.at(index + 1) - m_bounds.at(index) == 1 && m_text.at(m_bounds.at(index)) == c;
    }
    [[nodiscard]] char32_t scalar(qsizetype index) const { return firstScalarAt(m_text, m_bounds.at(index)); }
    [[nodiscard]] bool isWhiteSpace(qsizetype index) const { return isWhiteSpaceScalar(scalar(index)); }
    [[nodiscard]] QString slice(qsizetype from, qsizetype to) const
    {
        return m_text.mid(m_bounds.at(from), m_bounds.at(to) - m_bounds.at(from));
    }
    [[nodiscard]] TextRange range(qsizetype from, qsizetype to) const { return {m_bounds.at(from), m_bounds.at(to)}; }

private:
    // Only a reference, so the text must outlive this object and stay unchanged, or the bounds no
    // longer fit it.
    const QString &m_text;
    QList<qsizetype> m_bounds;
};

QList<QString> splitCharacters(const QString &text)
{
    QList<QString> result;
    const Characters characters(text);
    for (qsizetype i = 0; i < characters.count(); ++i)
        result.append(characters.at(i).toString());
    return result;
}

// Drops a backslash only before a backslash or square bracket, so "\[x\]" becomes "[x]" while
// "a\b" stays as it is. A backslash at the very end of the label is kept.
QString unescapedLabel(const Characters &characters, qsizetype from, qsizetype to)
{
    QString label;
    for (qsizetype i = from; i < to; ++i) {
        if (characters.is(i, u'\\') && i + 1 < to
            && (characters.is(i + 1, u'\\') || characters.is(i + 1, u'[') || characters.is(i + 1, u']'))) {
            ++i;
        }
        label += characters.at(i);
    }
    return label;
}

// Backslashes must be doubled first; done last, it would also double those just put before the
// brackets, and "[" would come back from unescapedLabel as "\[".
QString escapedLabel(QString label)
{
    label.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
    label.replace(QStringLiteral("["), QStringLiteral("\\["));
    label.replace(QStringLiteral("]"), QStringLiteral("\\]"));
    return label;
}

// An unpaired surrogate has no UTF-8 form to percent-encode, so such an id gives none and linkText
// passes that on.
std::optional<QString> encodedID(const BackendID &id)
{
    if (!id.rawValue.isValidUtf16())
        return std::nullopt;
    return percentEncodedWithLinkCharacterSet(id.rawValue);
}

QList<AgentMention::Link> findLinks(const QString &text, const Characters &characters)
{
    QList<AgentMention::Link> links;
    const qsizetype n = characters.count();
    // The walk for a closing "]" from just after any "[" it passes reaches the
    // same "]" (the escape flag is clear after a "[" either way), so one walk
    // answers every "[" before where it stopped: no rescans, linear overall.
    qsizetype walkedFrom = -1;
    qsizetype walkedTo = -1; // index of the "]" found, or n when none
    qsizetype parenFrom = -1;
    qsizetype parenAt = -1; // index of the ")" found, or n when none
    qsizetype decodedFor = -1;
    std::optional<QString> decodedID;
    for (qsizetype scan = 0; scan < n; ++scan) {
        if (!characters.is(scan, u'['))
            continue;
        const qsizetype labelStart = scan + 1;
        if (walkedFrom < 0 || labelStart < walkedFrom || labelStart > walkedTo) {
            walkedFrom = labelStart;
            walkedTo = n;
            bool escaped = false;
            for (qsizetype i = labelStart; i < n; ++i) {
                if (escaped) {
                    escaped = false;
                } else if (characters.is(i, u'\\')) {
                    escaped = true;
                } else if (characters.is(i, u']')) {
                    walkedTo = i;
                    break;
                }
            }
        }
        const qsizetype close = walkedTo;
        if (close >= n)
            continue;
        const qsizetype prefixOffset = characters.offset(close);
        if (!QStringView(text).mid(prefixOffset).startsWith(kLinkPrefix))
            continue;
        // There is no boundary here when a combining mark follows the last "/", since both then
        // form one character; that is not taken as a link.
        const qsizetype idStart = characters.indexAt(prefixOffset + kLinkPrefix.size());
        if (idStart < 0)
            continue;
        if (parenFrom < 0 || idStart < parenFrom || idStart > parenAt) {
            parenFrom = idStart;
            parenAt = n;
            for (qsizetype i = idStart; i < n; ++i) {
                if (characters.is(i, u')')) {
                    parenAt = i;
                    break;
                }
            }
        }
        const qsizetype paren = parenAt;
        if (paren >= n || paren == idStart)
            continue;
        // Un-escaping keeps a leading "@" and never shortens a label below two
        // characters, so the raw label answers both tests at once.
        if (!characters.is(labelStart, u'@') || close - labelStart < 2)
            continue;
        // Another "[" before the same "]" leads to the same id. That happens only after a decode
        // that failed or was empty, as a link found moves the scan past it, so the failure is
        // remembered instead of decoded again.
        if (decodedFor != idStart) {
            decodedFor = idStart;
            decodedID = strictPercentDecoded(characters.slice(idStart, paren));
        }
        if (!decodedID || decodedID->isEmpty())
            continue;
        links.append(AgentMention::Link{BackendID{*decodedID}, unescapedLabel(characters, labelStart, close),
                                        characters.range(scan, paren + 1)});
        scan = paren;
    }
    return links;
}

struct RosterName
{
    QString name;
    QList<QString> key; // the lower-cased name, by character
    // None when several configurations share the name apart from case; the name is then still
    // matched in a text but stands for no bot.
    std::optional<BackendID> backendID;
};

// "Bob" and "bob" become one entry without an id, because "@bob" could mean either. Unnamed
// configurations are left out, as an empty key would match a bare "@".
QList<RosterName> rosterNames(const QList<BackendConfiguration> &roster)
{
    QList<RosterName> names;
    QHash<QString, qsizetype> byKey;
    for (const BackendConfiguration &configuration : roster) {
        const QString key = configuration.name.toLower();
        if (key.isEmpty())
            continue;
        if (const auto it = byKey.constFind(key); it != byKey.constEnd()) {
            names[*it].backendID.reset();
            continue;
        }
        byKey.insert(key, names.size());
        names.append(RosterName{configuration.name, splitCharacters(key), configuration.id});
    }
    // Longest first, counted in characters, so that "@Ann Lee" is tried as "Ann Lee" before "Ann";
    // findMentions takes the first name that fits.
    std::stable_sort(names.begin(), names.end(),
                     [](const RosterName &a, const RosterName &b) { return a.key.size() > b.key.size(); });
    return names;
}

// The character index where `name` ends when it matches at `start`, else -1.
qsizetype matchEnd(const Characters &characters, qsizetype start, const RosterName &name)
{
    const qsizetype n = characters.count();
    qsizetype i = start;
    for (const QString &keyCharacter : name.key) {
        if (i >= n || characters.at(i).toString().toLower() != keyCharacter.toLower())
            return -1;
        ++i;
    }
    // The name must end where the typed word ends: "Ann" does not match in "@Annabel", but does in
    // "@Ann," and "@Ann's".
    if (i < n && isLetterOrNumberScalar(characters.scalar(i)))
        return -1;
    return i;
}

QList<AgentMention> findMentions(const Characters &characters, const QList<BackendConfiguration> &roster)
{
    QList<AgentMention> mentions;
    if (characters.count() == 0 || roster.isEmpty())
        return mentions;
    const QList<RosterName> names = rosterNames(roster);
    const qsizetype n = characters.count();
    for (qsizetype i = 0; i < n;) {
        // An "@" inside a word, as in a mail address, opens no mention; it must start the text or
        // follow white space.
        if (!characters.is(i, u'@') || (i > 0 && !characters.isWhiteSpace(i - 1))) {
            ++i;
            continue;
        }
        qsizetype next = i + 1;
        for (const RosterName &name : names) {
            const qsizetype end = matchEnd(characters, i + 1, name);
            if (end < 0)
                continue;
            // A name shared by several bots adds nothing, yet its text is still passed over and no
            // shorter name is tried, so "@Ann Lee" cannot fall back to a bot named "Ann".
            if (name.backendID)
                mentions.append(AgentMention{*name.backendID, name.name, characters.range(i, end)});
            next = end;
            break;
        }
        i = next;
    }
    return mentions;
}

// The links must be in text order and free of overlap, as findLinks returns them, because each
// copy starts where the last link ended.
QString replacingLinksByLabels(const QString &text, const QList<AgentMention::Link> &links)
{
    if (links.isEmpty())
        return text;
    QString result;
    qsizetype position = 0;
    for (const AgentMention::Link &link : links) {
        result += QStringView(text).mid(position, link.range.lower - position);
        result += link.label;
        position = link.range.upper;
    }
    result += QStringView(text).mid(position);
    return result;
}

// The separators a removed mention leaves at the edge: "@Ann, wait" without its mention is ",
// wait" and should read "wait". Other marks, such as a full stop, stay.
bool isTidyTrimmed(QStringView character)
{
    if (character.size() != 1)
        return false;
    switch (character.front().unicode()) {
    case u' ': case u'\n': case u',': case u':': case u';': case u'-': case 0x2013: case 0x2014:
        return true;
    default:
        return false;
    }
}

// Each line's words joined by single spaces, then the edge punctuation trimmed.
QString tidied(const QString &text)
{
    const Characters characters(text);
    QString result;
    QString word;
    bool lineHasWord = false;
    const auto endWord = [&] {
        if (word.isEmpty())
            return;
        if (lineHasWord)
            result += u' ';
        result += word;
        word.clear();
        lineHasWord = true;
    };
    for (qsizetype i = 0; i < characters.count(); ++i) {
        // Each line feed is kept, blank lines included, and clears lineHasWord so that the next
        // line does not start with a space.
        if (characters.is(i, u'\n')) {
            endWord();
            result += u'\n';
            lineHasWord = false;
        } else if (characters.isWhiteSpace(i)) {
            endWord();
        } else {
            word += characters.at(i);
        }
    }
    endWord();
    const Characters tidy(result);
    qsizetype from = 0;
    qsizetype to = tidy.count();
    while (from < to && isTidyTrimmed(tidy.at(from)))
        ++from;
    while (to > from && isTidyTrimmed(tidy.at(to - 1)))
        --to;
    return tidy.slice(from, to);
}

} // namespace

QList<AgentMention::Link> AgentMention::links(const QString &text)
{
    if (text.isEmpty())
        return {};
    return findLinks(text, Characters(text));
}

QList<AgentMention> AgentMention::mentions(const QString &text, const QList<BackendConfiguration> &roster)
{
    return findMentions(Characters(text), roster);
}

std::optional<BackendID> AgentMention::firstMentionedBackendID(const QString &text,
                                                               const QList<BackendConfiguration> &roster)
{
    const QList<Link> found = links(text);
    if (!found.isEmpty())
        return found.first().backendID;
    const QList<AgentMention> plain = mentions(text, roster);
    if (!plain.isEmpty())
        return plain.first().backendID;
    return std::nullopt;
}

QString AgentMention::rewriteMentionRanges(const QString &text)
{
    return replacingLinksByLabels(text, links(text));
}

QString AgentMention::removingMentions(const QString &text, const QList<BackendConfiguration> &roster)
{
    const Characters characters(text);
    QList<TextRange> ranges;
    if (!text.isEmpty()) {
        for (const Link &link : findLinks(text, characters))
            ranges.append(link.range);
    }
    for (const AgentMention &mention : findMentions(characters, roster))
        ranges.append(mention.range);
    if (ranges.isEmpty())
        return text;
    // A link's label may itself hold a plain mention, as "@team @Ann" does, so ranges can overlap.
    // Sorting by start, the longer first on a tie, puts the enclosing range ahead.
    std::sort(ranges.begin(), ranges.end(), [](const TextRange &a, const TextRange &b) {
        return a.lower != b.lower ? a.lower < b.lower : a.upper > b.upper;
    });
    QString kept;
    qsizetype position = 0;
    for (const TextRange &range : ranges) {
        // This range starts inside text already dropped. Only the end may move further; the copy
        // below needs a range that starts at or after position.
        if (range.lower < position) {
            position = std::max(position, range.upper);
            continue;
        }
        kept += QStringView(text).mid(position, range.lower - position);
        position = range.upper;
    }
    kept += QStringView(text).mid(position);
    return tidied(kept);
}

// The query goes first, because a half-typed "@An" is no mention and would stay. When no mention
// is left, the text comes back untidied: "Fix it @An" gives "Fix it " with its trailing space.
QString AgentMention::removingQueryAndMentions(const QString &text, const QList<BackendConfiguration> &roster)
{
    QString remaining = text;
    if (const auto found = query(text, text.size(), roster))
        remaining.remove(found->range.lower, found->range.upper - found->range.lower);
    return removingMentions(remaining, roster);
}

QString AgentMention::linkingMentions(const QString &text, const QList<BackendConfiguration> &roster)
{
    const Characters characters(text);
    const QList<Link> found = text.isEmpty() ? QList<Link>() : findLinks(text, characters);
    QList<AgentMention> kept;
    qsizetype nextLink = 0;
    for (const AgentMention &mention : findMentions(characters, roster)) {
        while (nextLink < found.size() && found.at(nextLink).range.upper <= mention.range.lower)
            ++nextLink;
        // The mention touches a link that is already there; putting a second link inside it would
        // break it.
        if (nextLink < found.size() && found.at(nextLink).range.lower < mention.range.upper)
            continue;
        kept.append(mention);
    }
    if (kept.isEmpty())
        return text;
    QString result;
    qsizetype position = 0;
    for (const AgentMention &mention : kept) {
        result += QStringView(text).mid(position, mention.range.lower - position);
        // The label keeps the name as typed, "@" and case included, and only the id comes from the
        // roster. If the id cannot be encoded, the typed text stays.
        const QString typed = text.mid(mention.range.lower, mention.range.upper - mention.range.lower);
        result += linkText(typed, mention.backendID).value_or(typed);
        position = mention.range.upper;
    }
    result += QStringView(text).mid(position);
    return result;
}

// A leading link is handled before links are replaced, since its label would otherwise look like
// typed text. A text that is nothing but the address is not emptied: "@Ann hello" gives "hello",
// while "@Ann" alone comes back whole.
QString AgentMention::removingLeadingAddress(const QString &text, const QList<BackendConfiguration> &roster)
{
    const QString trimmed = text.trimmed();
    const QList<Link> trimmedLinks = links(trimmed);
    if (!trimmedLinks.isEmpty() && trimmedLinks.first().range.lower == 0) {
        const QString rest = rewriteMentionRanges(trimmed.mid(trimmedLinks.first().range.upper)).trimmed();
        if (!rest.isEmpty())
            return rest;
        return rewriteMentionRanges(text);
    }
    const QString rewritten = rewriteMentionRanges(text);
    const QString t = rewritten.trimmed();
    const QList<AgentMention> plain = mentions(t, roster);
    if (!plain.isEmpty() && plain.first().range.lower == 0) {
        const QString rest = t.mid(plain.first().range.upper).trimmed();
        if (!rest.isEmpty())
            return rest;
    }
    return rewritten;
}

std::optional<QString> AgentMention::rebindingLinks(const QString &text, const QMap<BackendID, BackendID> &ids)
{
    if (ids.isEmpty())
        return std::nullopt;
    const QList<Link> found = links(text);
    const bool any = std::any_of(found.cbegin(), found.cend(), [&](const Link &link) { return ids.contains(link.backendID); });
    if (!any)
        return std::nullopt;
    QString result;
    qsizetype position = 0;
    for (const Link &link : found) {
        result += QStringView(text).mid(position, link.range.lower - position);
        const QStringView original = QStringView(text).mid(link.range.lower, link.range.upper - link.range.lower);
        const auto it = ids.constFind(link.backendID);
        // A link whose bot is not in ids, or whose new id cannot be encoded, is copied exactly as
        // it stood instead of being rebuilt, since its escapes and encoding could come out
        // differently.
        const std::optional<QString> rewritten = it != ids.constEnd() ? linkText(link.label, *it) : std::nullopt;
        if (rewritten)
            result += *rewritten;
        else
            result += original;
        position = link.range.upper;
    }
    result += QStringView(text).mid(position);
    return result;
}

std::optional<AgentMention::Query> AgentMention::query(const QString &text, qsizetype cursor,
                                                       const QList<BackendConfiguration> &roster)
{
    if (cursor <= 0 || cursor > text.size())
        return std::nullopt;
    const Characters characters(text);
    const qsizetype end = characters.indexAt(cursor);
    if (end <= 0)
        return std::nullopt;
    for (qsizetype step = 1; step <= kQueryLookBack; ++step) {
        const qsizetype i = end - step;
        if (i < 0)
            return std::nullopt;
        if (isLineBreakScalar(characters.scalar(i)))
            return std::nullopt;
        if (!characters.is(i, u'@'))
            continue;
        // The nearest "@" decides: in "@Ann a@b" the second one is inside a word, so there is no
        // query and the first is not looked at.
        if (i > 0 && !characters.isWhiteSpace(i - 1))
            return std::nullopt;
        const QString queryText = characters.slice(i + 1, end);
        bool hasWhiteSpace = false;
        for (qsizetype j = i + 1; j < end && !hasWhiteSpace; ++j)
            hasWhiteSpace = characters.isWhiteSpace(j);
        // Names may contain spaces, so a space does not end the query at once. "@Ann L" stays open
        // while a name starts with "ann l"; in "@Ann hello" the query is over unless a name starts
        // that way.
        if (hasWhiteSpace) {
            const QString lowered = queryText.toLower();
            const bool begins = std::any_of(roster.cbegin(), roster.cend(), [&](const BackendConfiguration &c) {
                return c.name.toLower().startsWith(lowered);
            });
            if (!begins)
                return std::nullopt;
        }
        return Query{characters.range(i, end), queryText};
    }
    return std::nullopt;
}

// Ignores case and the spaces or tabs around the query; "an" with Dan and Ann gives Ann, then Dan.
// An empty query keeps the whole list in its order.
QList<BackendConfiguration> AgentMention::filterCandidates(const QString &query,
                                                           const QList<BackendConfiguration> &configurations)
{
    qsizetype from = 0;
    qsizetype to = query.size();
    const auto isSpaceOrTab = [&](qsizetype i) { return query.at(i) == u' ' || query.at(i) == u'\t'; };
    while (from < to && isSpaceOrTab(from))
        ++from;
    while (to > from && isSpaceOrTab(to - 1))
        --to;
    const QString needle = query.mid(from, to - from).toLower();
    if (needle.isEmpty())
        return configurations;
    QList<BackendConfiguration> starting;
    QList<BackendConfiguration> containing;
    for (const BackendConfiguration &configuration : configurations) {
        const QString name = configuration.name.toLower();
        if (name.startsWith(needle))
            starting.append(configuration);
        else if (name.contains(needle))
            containing.append(configuration);
    }
    return starting + containing;
}

// findLinks reads the result back only if the label starts with "@" and has at least two
// characters, which is not checked here. The label "@A]" is written as "@A\]" so that its bracket
// does not end the label early.
std::optional<QString> AgentMention::linkText(const QString &label, const BackendID &id)
{
    const auto encoded = encodedID(id);
    if (!encoded)
        return std::nullopt;
    return QStringLiteral("[") + escapedLabel(label) + kLinkPrefix + *encoded + QStringLiteral(")");
}

} // namespace nemba
