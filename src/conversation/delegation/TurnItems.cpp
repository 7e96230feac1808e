#include "TurnItems.h"

#include "InlineMarkdownSource.h"

#include "foundation/text/Text.h"

#include <QRegularExpression>

#include <cmark-gfm.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace nemba {

namespace {

const QStringList &hiddenToolNames()
{
    static const QStringList names{QStringLiteral("attach_file"), QStringLiteral("publish_artifact"),
                                   QStringLiteral("ask_user")};
    return names;
}

// The plain characters of the parsed text: text and code literals (raw HTML
// kept as written), breaks as line feeds; markup goes.
QString plainInlineText(const QString &text)
{
    const QByteArray source = turn_items_detail::inlineOnlySource(text);
    std::unique_ptr<cmark_node, decltype(&cmark_node_free)> document(
        cmark_parse_document(source.constData(), size_t(source.size()), CMARK_OPT_DEFAULT), &cmark_node_free);
    if (!document)
        return text;
    std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)> iterator(cmark_iter_new(document.get()), &cmark_iter_free);
    QByteArray plain;
    plain.reserve(source.size());
    cmark_event_type event;
    while ((event = cmark_iter_next(iterator.get())) != CMARK_EVENT_DONE) {
        if (event != CMARK_EVENT_ENTER)
            continue;
        cmark_node *node = cmark_iter_get_node(iterator.get());
        const cmark_node_type type = cmark_node_get_type(node);
        if (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE || type == CMARK_NODE_HTML_INLINE
            || type == CMARK_NODE_CODE_BLOCK || type == CMARK_NODE_HTML_BLOCK) {
            if (const char *literal = cmark_node_get_literal(node))
                plain.append(literal);
        } else if (type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK) {
            plain.append('\n');
        }
    }
    return QString::fromUtf8(plain);
}

std::optional<QString> lastNonBlankText(const DelegationTurnItems &items, bool acceptActivity)
{
    for (auto it = items.crbegin(); it != items.crend(); ++it) {
        const bool wanted = it->kind() == DelegationTurnItem::Kind::answer
            || (acceptActivity && it->kind() == DelegationTurnItem::Kind::activity);
        if (wanted && !isBlank(it->text()->content))
            return it->text()->content;
    }
    return std::nullopt;
}

// A text and, once asked for, the bounds of its comparison form's length
// and the form itself.
class ComparableText
{
public:
    explicit ComparableText(const QString &text)
        : m_text(text)
    {
    }

    // Whether the two forms could be of the same length.
    [[nodiscard]] bool mayEqual(ComparableText &other)
    {
        const turn_items_detail::FormLengths &mine = lengths();
        const turn_items_detail::FormLengths &theirs = other.lengths();
        return mine.least <= theirs.most && theirs.least <= mine.most;
    }
    const QString &form()
    {
        if (!m_form)
            m_form = comparableReplyText(m_text);
        return *m_form;
    }

private:
    const turn_items_detail::FormLengths &lengths()
    {
        if (!m_lengths)
            m_lengths = turn_items_detail::comparableFormLengths(m_text);
        return *m_lengths;
    }

    const QString &m_text;
    std::optional<turn_items_detail::FormLengths> m_lengths;
    std::optional<QString> m_form;
};

} // namespace

bool isHiddenTool(const BackendToolEvent &event)
{
    return hiddenToolNames().contains(event.name.toLower());
}

QList<BackendInteraction> turnInteractions(const DelegationTurnItems &items)
{
    QList<BackendInteraction> result;
    for (const DelegationTurnItem &item : items) {
        if (const BackendInteraction *interaction = item.interactionRequest())
            result.append(*interaction);
    }
    return result;
}

QList<BackendInteraction> pendingInteractions(const DelegationTurnItems &items)
{
    QList<BackendInteraction> result;
    for (const DelegationTurnItem &item : items) {
        const BackendInteraction *interaction = item.interactionRequest();
        if (interaction && interaction->status == BackendInteractionStatus::pending)
            result.append(*interaction);
    }
    return result;
}

QList<BackendToolEvent> turnTools(const DelegationTurnItems &items)
{
    QList<BackendToolEvent> result;
    for (const DelegationTurnItem &item : items) {
        if (const BackendToolEvent *event = item.toolEvent())
            result.append(*event);
    }
    return result;
}

QList<BackendToolEvent> visibleTurnTools(const DelegationTurnItems &items)
{
    QList<BackendToolEvent> result;
    for (const DelegationTurnItem &item : items) {
        const BackendToolEvent *event = item.toolEvent();
        if (event && !isHiddenTool(*event))
            result.append(*event);
    }
    return result;
}

std::optional<QString> lastAnswerText(const DelegationTurnItems &items)
{
    return lastNonBlankText(items, false);
}

std::optional<QString> lastAnswerOrActivityText(const DelegationTurnItems &items)
{
    return lastNonBlankText(items, true);
}

DelegationTurnItems turnActivityItems(const DelegationTurnItems &items)
{
    // A text's comparison form parses all of it, and a streaming reply is
    // read at every update: forms are made only for texts whose forms could
    // be of the same length as one they are compared with. Activity is
    // compared with answers and reasoning, reasoning with answers.
    std::vector<ComparableText> answers;
    std::vector<ComparableText> reasoning;
    std::vector<ComparableText> activity;
    for (const DelegationTurnItem &item : items) {
        std::vector<ComparableText> *texts = item.kind() == DelegationTurnItem::Kind::answer ? &answers
            : item.kind() == DelegationTurnItem::Kind::reasoning                          ? &reasoning
            : item.kind() == DelegationTurnItem::Kind::activity                           ? &activity
                                                                                          : nullptr;
        if (texts)
            texts->emplace_back(item.text()->content);
    }
    // An empty form is never a repeat, nor repeated.
    const auto repeats = [](ComparableText &text, std::vector<ComparableText> &others) {
        return std::any_of(others.begin(), others.end(), [&](ComparableText &other) {
            return text.mayEqual(other) && !other.form().isEmpty() && text.form() == other.form();
        });
    };
    auto nextReasoning = reasoning.begin();
    auto nextActivity = activity.begin();
    DelegationTurnItems shown;
    for (const DelegationTurnItem &item : items) {
        switch (item.kind()) {
        case DelegationTurnItem::Kind::answer:
            shown.append(item);
            break;
        case DelegationTurnItem::Kind::activity: {
            ComparableText &text = *nextActivity++;
            if (!repeats(text, answers) && !repeats(text, reasoning))
                shown.append(item);
            break;
        }
        case DelegationTurnItem::Kind::reasoning:
            if (!repeats(*nextReasoning++, answers))
                shown.append(item);
            break;
        case DelegationTurnItem::Kind::tool:
            if (!isHiddenTool(*item.toolEvent()))
                shown.append(item);
            break;
        case DelegationTurnItem::Kind::interaction:
            break;
        }
    }
    return shown;
}

std::optional<QString> turnReplyText(const DelegationTurnItems &items)
{
    // Text streamed before any answer counts too: many bots send their whole
    // reply as deltas, and the bubble shows it as it comes.
    const DelegationTurnItems shown = turnActivityItems(items);
    if (shown.isEmpty())
        return std::nullopt;
    const DelegationTurnItem &last = shown.constLast();
    if (last.kind() != DelegationTurnItem::Kind::activity && last.kind() != DelegationTurnItem::Kind::answer)
        return std::nullopt;
    if (last.kind() == DelegationTurnItem::Kind::activity) {
        // Streamed text before a question or an approval is narration too;
        // those items are never listed, so they are looked for here.
        const QString id = last.id();
        for (auto it = items.crbegin(); it != items.crend() && it->id() != id; ++it) {
            if (it->kind() == DelegationTurnItem::Kind::interaction)
                return std::nullopt;
        }
    }
    return nonBlank(last.text()->content);
}

// Only a line-leading mark can open a Markdown block (a heading, quote, list,
// fence, indented code, setext underline, thematic break, reference). A
// no-break space in front of every line keeps all of them literal, so the
// parser sees one paragraph and reads its inline syntax only. Emphasis treats
// the no-break space as white space, as it treats the line break it follows,
// and the space disappears with the rest of the white space afterwards.
QByteArray turn_items_detail::inlineOnlySource(const QString &text)
{
    static const QChar guard(0x00A0);
    QString guarded;
    guarded.reserve(text.size() + text.size() / 16 + 1);
    guarded.append(guard);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        guarded.append(c);
        const bool lineEnd = c == QLatin1Char('\n')
            || (c == QLatin1Char('\r') && (i + 1 == text.size() || text.at(i + 1) != QLatin1Char('\n')));
        if (lineEnd)
            guarded.append(guard);
    }
    return guarded.toUtf8();
}

QString turn_items_detail::degreeSpacedText(const QString &text)
{
    // ICU's [[:alpha:]] and \d cover every script, hence the Unicode properties.
    const QRegularExpression emphasisBeforeDegrees(QStringLiteral("([*_]{1,3})(?=\\d{1,3}\u00B0)"),
                                                   QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpression letterBeforeDegrees(QStringLiteral("(?<=[[:alpha:]])(?=\\d{1,3}\u00B0)"),
                                                 QRegularExpression::UseUnicodePropertiesOption);
    QString spaced = text;
    spaced.replace(emphasisBeforeDegrees, QStringLiteral("\\1 "));
    spaced.replace(letterBeforeDegrees, QStringLiteral(" "));
    return spaced;
}

turn_items_detail::FormLengths turn_items_detail::comparableFormLengths(const QString &text)
{
    // The form keeps, of the text's characters that are not white space, all
    // but markup: ASCII punctuation (delimiters, brackets, escapes, entity
    // syntax) and the letters of an entity's name or number, which become its
    // one or two characters, and a link's destination and title. Inserted
    // spaces and the form's quotes change no length; nothing is added.
    const auto isPunctuation = [](char16_t c) {
        return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60)
            || (c >= 0x7B && c <= 0x7E);
    };
    const qsizetype size = text.size();
    const char16_t *chars = reinterpret_cast<const char16_t *>(text.constData());
    // The length of the scalar at `i` (two for a pair), 0 when it is white space.
    const auto kept = [&](qsizetype i) -> qsizetype {
        const char16_t c = chars[i];
        if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(chars[i + 1]))
            return QChar::isSpace(QChar::surrogateToUcs4(c, chars[i + 1])) ? 0 : 2;
        return QChar::isSpace(c) ? 0 : 1;
    };
    const auto unitLength = [&](qsizetype i) {
        return QChar::isHighSurrogate(chars[i]) && i + 1 < size && QChar::isLowSurrogate(chars[i + 1]) ? 2 : 1;
    };
    FormLengths lengths;
    qsizetype removable = 0;
    // Beyond it, characters were already counted as removable.
    qsizetype countedTo = 0;
    const auto removeTo = [&](qsizetype from, qsizetype to) {
        for (qsizetype i = std::max(from, countedTo); i < to; i += unitLength(i)) {
            if (!isPunctuation(chars[i]))
                removable += kept(i);
        }
        countedTo = std::max(countedTo, to);
    };
    const auto skipSpace = [&](qsizetype i) {
        while (i < size && kept(i) == 0)
            i += unitLength(i);
        return i;
    };
    // Past the first unescaped `closer` from `i`, or the text's end.
    const auto past = [&](qsizetype i, char16_t closer, bool lineOnly) {
        for (; i < size; ++i) {
            if (chars[i] == u'\\') {
                ++i;
            } else if (chars[i] == closer) {
                return i + 1;
            } else if (lineOnly && (chars[i] == u'\n' || chars[i] == u'\r')) {
                return i;
            }
        }
        return size;
    };
    for (qsizetype i = 0; i < size; i += unitLength(i)) {
        const char16_t c = chars[i];
        // Most of a reply is letters and spaces.
        if (c >= u'a' ? c <= u'z' : (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z')) {
            ++lengths.most;
            continue;
        }
        if (c == u' ' || c == u'\n')
            continue;
        lengths.most += kept(i);
        if (isPunctuation(c))
            ++removable;
        if (c == u'&') {
            qsizetype end = i + 1;
            while (end < size && end - i <= 32 && (QChar::isLetterOrNumber(chars[end]) || chars[end] == u'#'))
                ++end;
            removeTo(i + 1, end);
        } else if (c == u']' && i + 1 < size && chars[i + 1] == u'(') {
            // A destination, in angle brackets or up to white space, then
            // perhaps a title to its closing quote or parenthesis.
            qsizetype at = skipSpace(i + 2);
            if (at < size && chars[at] == u'<') {
                at = past(at + 1, u'>', true);
            } else {
                while (at < size && kept(at) > 0)
                    at += unitLength(at);
            }
            at = skipSpace(at);
            if (at < size && (chars[at] == u'"' || chars[at] == u'\'' || chars[at] == u'('))
                at = past(at + 1, chars[at] == u'(' ? u')' : chars[at], false);
            removeTo(i + 2, at);
        }
    }
    lengths.least = std::max<qsizetype>(0, lengths.most - removable);
    return lengths;
}

bool sameComparableText(const QString &a, const QString &b)
{
    if (a == b)
        return true;
    ComparableText first(a);
    ComparableText second(b);
    return first.mayEqual(second) && first.form() == second.form();
}

QString comparableReplyText(const QString &text)
{
    QString plain = plainInlineText(turn_items_detail::degreeSpacedText(text));
    plain.replace(QChar(0x2019), QLatin1Char('\''));
    plain.replace(QChar(0x2018), QLatin1Char('\''));

    QString result;
    result.reserve(plain.size());
    for (qsizetype i = 0; i < plain.size(); ++i) {
        const QChar c = plain.at(i);
        if (c.isHighSurrogate() && i + 1 < plain.size()) {
            const char32_t scalar = QChar::surrogateToUcs4(c, plain.at(i + 1));
            if (!QChar::isSpace(scalar)) {
                result.append(c);
                result.append(plain.at(i + 1));
            }
            ++i;
        } else if (!c.isSpace()) {
            result.append(c);
        }
    }
    return result;
}

DelegationTurnItems turnItemsFromTools(const QList<BackendToolEvent> &events)
{
    DelegationTurnItems items;
    for (qsizetype i = 0; i < events.size(); ++i) {
        const BackendToolEvent &event = events.at(i);
        if (event.name != BackendToolEvent::thinkingName) {
            items.append(DelegationTurnItem::tool(event));
            continue;
        }
        const std::optional<QString> text = isBlank(event.preview) ? nonBlank(event.details) : event.preview;
        if (text)
            items.append(DelegationTurnItem::reasoning({event.id + QLatin1Char('-') + QString::number(i), *text}));
    }
    return items;
}

QString DelegationTurnItem::id() const
{
    switch (m_kind) {
    case Kind::activity:
        return QStringLiteral("activity-") + text()->id;
    case Kind::reasoning:
        return QStringLiteral("reasoning-") + text()->id;
    case Kind::answer:
        return QStringLiteral("answer-") + text()->id;
    case Kind::tool:
        return QStringLiteral("tool-") + toolEvent()->id;
    case Kind::interaction:
        return QStringLiteral("interaction-") + interactionRequest()->id;
    }
    Q_UNREACHABLE();
    return {};
}

} // namespace nemba
