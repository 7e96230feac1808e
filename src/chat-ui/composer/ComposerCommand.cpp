/*
 * Finds the slash command being typed at the caret and filters the candidates for it. Both queries
 * cut the text to one line, split that line into characters with Span and look up the caret among
 * them. Inside, positions are character indices; the ranges handed out are UTF-16 offsets, with
 * indexAt and offset converting between the two. Nothing is kept between calls.
 */
#include "ComposerCommand.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace nemba {

namespace {

// Each of these is a single UTF-16 unit, so text can be scanned without splitting it into
// characters. A CR LF pair ends the line at its CR.
bool isLineBreakUnit(QChar c)
{
    switch (c.unicode()) {
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

// The characters of text[from, to): their boundaries as offsets into the whole text.
class Span
{
public:
    // n characters give n + 1 bounds, and an empty span holds just its start. For "/" followed by
    // "e" and a combining accent, the bounds are 0, 1 and 3: two characters, with offset 2 inside
    // the second.
    Span(const QString &text, qsizetype from, qsizetype to)
        : m_text(text)
    {
        m_bounds.append(from);
        if (to <= from)
            return;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData() + from, to - from);
        // The finder counts from the start of the span, so from is added back. It returns -1 once
        // past the last boundary, which ends the loop.
        for (qsizetype end = finder.toNextBoundary(); end > 0; end = finder.toNextBoundary())
            m_bounds.append(from + end);
    }

    [[nodiscard]] qsizetype count() const { return m_bounds.size() - 1; }
    [[nodiscard]] qsizetype offset(qsizetype index) const { return m_bounds.at(index); }
    // The character index at an offset, or -1 when it is no boundary inside the span.
    [[nodiscard]] qsizetype indexAt(qsizetype offset) const
    {
        // The bounds ascend, so a binary search is enough.
        const auto it = std::lower_bound(m_bounds.cbegin(), m_bounds.cend(), offset);
        return it != m_bounds.cend() && *it == offset ? qsizetype(it - m_bounds.cbegin()) : -1;
    }
    // Judges a character by its first code point, joining a surrogate pair if there is one. The
    // index must be below count(), since the last bound is only an end.
    [[nodiscard]] bool isWhiteSpace(qsizetype index) const
    {
        const qsizetype at = m_bounds.at(index);
        const QChar c = m_text.at(at);
        if (c.isHighSurrogate() && at + 1 < m_text.size() && m_text.at(at + 1).isLowSurrogate())
            return QChar::isSpace(QChar::surrogateToUcs4(c, m_text.at(at + 1)));
        return c.isSpace();
    }
    [[nodiscard]] bool isSlash(qsizetype index) const
    {
        // The length test rejects a slash that carries a combining mark, which is one character of
        // several units.
        return m_bounds.at(index + 1) - m_bounds.at(index) == 1 && m_text.at(m_bounds.at(index)) == u'/';
    }
    [[nodiscard]] QString slice(qsizetype from, qsizetype to) const
    {
        return m_text.mid(m_bounds.at(from), m_bounds.at(to) - m_bounds.at(from));
    }

private:
    // Held by reference, so the text must outlive the span.
    const QString &m_text;
    QList<qsizetype> m_bounds;
};

// A command line ends at its first line break: every query lies before it.
qsizetype lineEnd(const QString &text, qsizetype from)
{
    for (qsizetype i = from; i < text.size(); ++i) {
        if (isLineBreakUnit(text.at(i)))
            return i;
    }
    return text.size();
}

// The first white space at or after the character `index`, else the span's end.
qsizetype firstWhiteSpace(const Span &span, qsizetype index)
{
    while (index < span.count() && !span.isWhiteSpace(index))
        ++index;
    return index;
}

// Filters by lowercase keys, so keys must return them already lowered. Spaces and tabs around the
// query are ignored, and a query of nothing else returns all candidates. With "re", the list core,
// review, clear becomes review, core. A candidate is listed once even if several of its keys
// match.
template <typename T, typename Keys>
QList<T> matching(const QString &query, const QList<T> &candidates, Keys keys)
{
    static const QChar spaceOrTab[] = {u' ', u'\t'};
    qsizetype from = 0;
    qsizetype to = query.size();
    while (from < to && std::find(std::begin(spaceOrTab), std::end(spaceOrTab), query.at(from)) != std::end(spaceOrTab))
        ++from;
    while (to > from && std::find(std::begin(spaceOrTab), std::end(spaceOrTab), query.at(to - 1)) != std::end(spaceOrTab))
        --to;
    const QString needle = query.mid(from, to - from).toLower();
    if (needle.isEmpty())
        return candidates;
    QList<T> beginning;
    QList<T> containing;
    for (const T &candidate : candidates) {
        const QStringList lowered = keys(candidate);
        if (std::any_of(lowered.cbegin(), lowered.cend(), [&](const QString &k) { return k.startsWith(needle); }))
            beginning.append(candidate);
        else if (std::any_of(lowered.cbegin(), lowered.cend(), [&](const QString &k) { return k.contains(needle); }))
            containing.append(candidate);
    }
    return beginning + containing;
}

} // namespace

TextRange ComposerCommand::Report::range() const
{
    return std::visit([](const auto &q) { return q.range; }, query);
}

QString ComposerCommand::Report::text() const
{
    return std::visit([](const auto &q) { return q.text; }, query);
}

QString ComposerCommand::Report::key() const
{
    if (const auto *name = std::get_if<Query>(&query))
        return QStringLiteral("name:") + name->text;
    const auto &argument = std::get<ArgumentQuery>(query);
    QStringList names;
    names.reserve(argument.choices.size());
    for (const BackendCommandChoice &choice : argument.choices)
        names.append(choice.name);
    // Joining with a control character instead of a space keeps the single choice "a b" apart from
    // two choices a and b.
    return QStringLiteral("argument:") + argument.command.name + u':' + QString::number(argument.tokenIndex) + u':'
        + names.join(QChar(0x1F)) + u':' + argument.text;
}

qsizetype ComposerCommand::tokenEnd(const QString &text, qsizetype position)
{
    if (position >= text.size())
        return text.size();
    // Line breaks are white space as well, so the token also ends at the end of its line.
    const Span span(text, position, text.size());
    return span.offset(firstWhiteSpace(span, 0));
}

// In "/help me" with the caret at 3, the query text is "he" and the range is 0 to 5, so a
// replacement covers the whole name and not just the part typed so far.
std::optional<ComposerCommand::Query> ComposerCommand::nameQuery(const QString &text, qsizetype caret, qsizetype start)
{
    if (start < 0 || start >= text.size() || caret > text.size())
        return std::nullopt;
    const qsizetype end = lineEnd(text, start);
    if (caret > end)
        return std::nullopt;
    const Span line(text, start, end);
    if (line.count() == 0 || !line.isSlash(0))
        return std::nullopt;
    const qsizetype at = line.indexAt(caret);
    // Index 0 is a caret in front of the slash; -1 is a caret before start or inside a character.
    if (at < 1)
        return std::nullopt;
    // White space before the caret means the name is finished. A caret right at the name's end
    // still counts as typing it.
    if (firstWhiteSpace(line, 1) < at)
        return std::nullopt;
    return Query{{start, line.offset(firstWhiteSpace(line, at))}, line.slice(1, at)};
}

// In "/set a b" with the caret at 8, the name ends at 4 and the current token starts at 7. Token
// "a" is complete, so tokenIndex is 1, the text is "b" and the range is 7 to 8. The command must
// be known, because its arguments decide which choices are offered.
std::optional<ComposerCommand::ArgumentQuery> ComposerCommand::argumentQuery(const QString &text, qsizetype caret,
                                                                             const QList<BackendCommand> &commands,
                                                                             qsizetype start)
{
    if (start < 0 || start >= text.size() || caret > text.size())
        return std::nullopt;
    const qsizetype end = lineEnd(text, start);
    if (caret > end)
        return std::nullopt;
    const Span line(text, start, end);
    if (line.count() == 0 || !line.isSlash(0))
        return std::nullopt;
    const qsizetype at = line.indexAt(caret);
    const qsizetype nameEnd = firstWhiteSpace(line, 1);
    // The caret has to be past at least one white space after the name.
    if (at < 0 || nameEnd >= line.count() || nameEnd >= at)
        return std::nullopt;
    const QString name = line.slice(1, nameEnd).toLower();
    if (name.isEmpty() || commands.isEmpty())
        return std::nullopt;

    // The first command whose name or alias matches wins, whatever the letter case.
    const auto command = std::find_if(commands.cbegin(), commands.cend(), [&](const BackendCommand &c) {
        return c.name.toLower() == name
            || std::any_of(c.aliases.cbegin(), c.aliases.cend(), [&](const QString &a) { return a.toLower() == name; });
    });
    if (command == commands.cend())
        return std::nullopt;

    // Right after white space this stays at the caret, giving an empty text that matches every
    // choice.
    qsizetype tokenStart = at;
    while (tokenStart > 0 && !line.isWhiteSpace(tokenStart - 1))
        --tokenStart;

    QStringList tokens;
    qsizetype pieceStart = -1;
    // Collects the complete tokens and leaves out the one at the caret. Testing i == tokenStart
    // first matters when the caret is at the line's end, where there is no character left to
    // examine.
    for (qsizetype i = nameEnd; i <= tokenStart; ++i) {
        const bool boundary = i == tokenStart || line.isWhiteSpace(i);
        if (boundary && pieceStart >= 0) {
            tokens.append(line.slice(pieceStart, i));
            pieceStart = -1;
        } else if (!boundary && pieceStart < 0) {
            pieceStart = i;
        }
    }

    // Walks the argument tree along the complete tokens. A token naming a choice with arguments of
    // its own steps into them and starts again at position 0; any other token, known or not, just
    // fills its position.
    const QList<BackendCommandArgument> *arguments = &command->arguments;
    qsizetype position = 0;
    for (const QString &token : tokens) {
        // More tokens than the command has arguments: nothing to suggest.
        if (position >= arguments->size())
            return std::nullopt;
        const BackendCommandArgument &argument = arguments->at(position);
        const QString lowered = token.toLower();
        const auto choice = std::find_if(argument.choices.cbegin(), argument.choices.cend(),
                                         [&](const BackendCommandChoice &c) { return c.name.toLower() == lowered; });
        if (choice != argument.choices.cend() && !choice->arguments.isEmpty()) {
            arguments = &choice->arguments;
            position = 0;
        } else {
            ++position;
        }
    }
    // An argument without choices is free text and gets no list.
    if (position >= arguments->size() || arguments->at(position).choices.isEmpty())
        return std::nullopt;
    // tokenIndex counts all complete tokens, unlike position, which restarts inside nested
    // arguments.
    return ArgumentQuery{*command, int(tokens.size()), arguments->at(position).choices,
                         {line.offset(tokenStart), line.offset(firstWhiteSpace(line, at))}, line.slice(tokenStart, at)};
}

std::optional<ComposerCommand::Report> ComposerCommand::report(const QString &text, qsizetype caret,
                                                               const QList<BackendCommand> &commands, qsizetype start)
{
    // The two queries exclude each other: one needs the caret no further than the name's end, the
    // other needs it beyond.
    if (auto name = nameQuery(text, caret, start))
        return Report{std::move(*name)};
    if (auto argument = argumentQuery(text, caret, commands, start))
        return Report{std::move(*argument)};
    return std::nullopt;
}

QList<BackendCommand> ComposerCommand::matchingCommands(const QString &query, const QList<BackendCommand> &commands)
{
    return matching(query, commands, [](const BackendCommand &command) {
        QStringList keys{command.name.toLower()};
        for (const QString &alias : command.aliases)
            keys.append(alias.toLower());
        return keys;
    });
}

QList<BackendCommandChoice> ComposerCommand::matchingChoices(const QString &query,
                                                             const QList<BackendCommandChoice> &choices)
{
    return matching(query, choices, [](const BackendCommandChoice &choice) { return QStringList{choice.name.toLower()}; });
}

} // namespace nemba
