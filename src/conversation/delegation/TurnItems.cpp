#include "TurnItems.h"

#include "InlineMarkdownSource.h"

#include "foundation/text/Text.h"

#include <QRegularExpression>
#include <QSet>

#include <cmark-gfm.h>

#include <memory>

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
    // A text's comparison form parses all of it, so forms are made only for
    // texts something is compared with: answers when there is activity or
    // reasoning, reasoning when there is activity. A finished reply alone
    // costs nothing here.
    bool hasActivity = false;
    bool hasReasoning = false;
    for (const DelegationTurnItem &item : items) {
        hasActivity = hasActivity || item.kind() == DelegationTurnItem::Kind::activity;
        hasReasoning = hasReasoning || item.kind() == DelegationTurnItem::Kind::reasoning;
    }
    QSet<QString> answers;
    QSet<QString> reasoning;
    for (const DelegationTurnItem &item : items) {
        QSet<QString> *set = item.kind() == DelegationTurnItem::Kind::answer && (hasActivity || hasReasoning) ? &answers
            : item.kind() == DelegationTurnItem::Kind::reasoning && hasActivity                              ? &reasoning
                                                                                                             : nullptr;
        if (!set)
            continue;
        if (QString form = comparableReplyText(item.text()->content); !form.isEmpty())
            set->insert(std::move(form));
    }
    DelegationTurnItems shown;
    for (const DelegationTurnItem &item : items) {
        switch (item.kind()) {
        case DelegationTurnItem::Kind::answer:
            shown.append(item);
            break;
        case DelegationTurnItem::Kind::activity:
            if (answers.isEmpty() && reasoning.isEmpty()) {
                shown.append(item);
            } else {
                const QString form = comparableReplyText(item.text()->content);
                if (!answers.contains(form) && !reasoning.contains(form))
                    shown.append(item);
            }
            break;
        case DelegationTurnItem::Kind::reasoning:
            if (answers.isEmpty() || !answers.contains(comparableReplyText(item.text()->content)))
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
