/*
 * Turns a bot's tool events and reasoning into the symbols, names and short texts of the activity
 * card. Symbols come from an ordered keyword table. Inline Markdown is parsed with cmark from a
 * source whose lines carry a guard character, which keeps block syntax from taking effect and is
 * removed again after conversion. The plain text and the one-line preview are built on that same
 * path, so they agree with the formatted text.
 */
#include "ToolCardText.h"

#include "DocumentConversion.h"
#include "MarkdownRenderConfig.h"
#include "InlineMarkdownSource.h"
#include "TurnItems.h"
#include "foundation/text/Text.h"

#include <QRegularExpression>

#include <cmark-gfm.h>

#include <array>
#include <memory>

namespace nemba::toolCardText {

namespace {

struct SymbolRule
{
    // Slots a rule does not fill stay empty and are passed over by symbolName.
    std::array<QLatin1StringView, 5> keywords;
    QLatin1StringView symbol;
};

// Tested in this order; the first rule with a keyword in the name decides.
const std::array<SymbolRule, 7> kSymbolRules{{
    {{QLatin1StringView("read"), QLatin1StringView("open")}, QLatin1StringView("doc.text")},
    {{QLatin1StringView("write"), QLatin1StringView("edit"), QLatin1StringView("patch")}, QLatin1StringView("pencil")},
    {{QLatin1StringView("search"), QLatin1StringView("grep"), QLatin1StringView("find")},
     QLatin1StringView("magnifyingglass")},
    {{QLatin1StringView("shell"), QLatin1StringView("terminal"), QLatin1StringView("command"),
      QLatin1StringView("bash"), QLatin1StringView("exec")},
     QLatin1StringView("terminal")},
    {{QLatin1StringView("web"), QLatin1StringView("browser"), QLatin1StringView("http"), QLatin1StringView("fetch")},
     QLatin1StringView("globe")},
    {{QLatin1StringView("image"), QLatin1StringView("photo")}, QLatin1StringView("photo")},
    {{QLatin1StringView("file"), QLatin1StringView("folder")}, QLatin1StringView("folder")},
}};

const QChar kLineGuard(0x00A0);

// The guards inlineOnlySource put in front of every line, taken out again.
AttributedText withoutLineGuards(const AttributedText &text)
{
    // The text before is looked up in the whole string, not in the run, so a line start is also
    // found where a run begins. Only one guard per line start goes; the same character elsewhere
    // is kept. A run that held nothing but a guard is dropped.
    const QString &string = text.string();
    AttributedTextBuilder builder;
    for (const AttributedText::Run &run : text.runs()) {
        QString kept;
        kept.reserve(run.length);
        for (qsizetype i = run.start; i < run.start + run.length; ++i) {
            const bool lineStart = i == 0 || string.at(i - 1) == QLatin1Char('\n');
            if (!(lineStart && string.at(i) == kLineGuard))
                kept.append(string.at(i));
        }
        if (!kept.isEmpty())
            builder.append(kept, run.attributes());
    }
    return builder.build();
}

// Code and links in the text's own size, not the reply's.
MarkdownRenderConfig inlineConfig(const TextAttributes &attributes)
{
    // Built once and shared; the sized variant below changes a copy.
    static const MarkdownRenderConfig defaults = MarkdownRenderConfig::defaultValue();
    if (!attributes.font)
        return defaults;
    MarkdownRenderConfig config = defaults;
    const double size = attributes.font->pixelSize;
    config.inlineStyle.codeTextFont = FontDescription::monospacedSystemFont(size);
    config.inlineStyle.linkTextFont = FontDescription::systemFont(size);
    if (attributes.textFonts)
        config.paragraphStyle.textFonts = *attributes.textFonts;
    return config;
}

} // namespace

QString symbolName(const BackendToolEvent &tool)
{
    // Compared before lower-casing, so only the exact spelling counts.
    if (tool.name == BackendToolEvent::thinkingName)
        return QStringLiteral("brain.head.profile");
    const QString name = tool.name.toLower();
    // These must match in full; a name that merely contains "task" goes on to the keywords.
    if (name == QLatin1StringView("task") || name == QLatin1StringView("delegate_task"))
        return QStringLiteral("person.2");
    for (const SymbolRule &rule : kSymbolRules) {
        for (QLatin1StringView keyword : rule.keywords) {
            // Every name contains the empty string, so without the first check the unfilled slots
            // of the first rule would match any tool. Keywords match anywhere in the name, and
            // order decides: "read_file" gets "doc.text" rather than "folder", and "web_search"
            // gets "magnifyingglass" rather than "globe".
            if (!keyword.isEmpty() && name.contains(keyword))
                return QString(rule.symbol);
        }
    }
    return QStringLiteral("wrench.and.screwdriver");
}

QString subagentSummary(const BackendToolEvent &tool)
{
    const qsizetype count = tool.subagents.size();
    if (count == 0)
        return {};
    qsizetype running = 0;
    qsizetype failed = 0;
    for (const BackendSubagent &subagent : tool.subagents) {
        // Helpers in another status show up only in the total: three with one running and none
        // failed read "3 helpers · 1 running".
        running += subagent.status == BackendSubagent::Status::running ? 1 : 0;
        failed += subagent.status == BackendSubagent::Status::failed ? 1 : 0;
    }
    QStringList parts{QString::number(count) + (count == 1 ? QStringLiteral(" helper") : QStringLiteral(" helpers"))};
    if (running > 0)
        parts.append(QString::number(running) + QStringLiteral(" running"));
    if (failed > 0)
        parts.append(QString::number(failed) + QStringLiteral(" failed"));
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString subagentDisplayName(const BackendSubagent &subagent)
{
    if (const std::optional<QString> title = nonBlank(subagent.title))
        return *title;
    if (const std::optional<QString> agent = nonBlank(subagent.agent))
        return *agent;
    // The index counts from 0, so index 0 reads "Helper 1".
    return QStringLiteral("Helper ") + QString::number(subagent.index + 1);
}

QString unescapedToolText(const QString &text)
{
    QString result = text;
    // The longer sequence goes first; replacing backslash-n alone would leave a visible
    // backslash-r in front of each break.
    result.replace(QLatin1StringView("\\r\\n"), QLatin1StringView("\n"));
    result.replace(QLatin1StringView("\\n"), QLatin1StringView("\n"));
    return result;
}

QString spacedReasoningText(const QString &text)
{
    return turn_items_detail::degreeSpacedText(text);
}

AttributedText inlineMarkdown(const QString &text, const TextAttributes &attributes)
{
    if (text.isEmpty())
        return {};
    const QByteArray source = turn_items_detail::inlineOnlySource(text);
    std::unique_ptr<cmark_node, decltype(&cmark_node_free)> document(
        cmark_parse_document(source.constData(), size_t(source.size()), CMARK_OPT_DEFAULT), &cmark_node_free);
    cmark_node *paragraph = document ? cmark_node_first_child(document.get()) : nullptr;
    // Anything but exactly one paragraph is shown as typed. This uses the original text, which has
    // no guards to remove.
    if (!paragraph || cmark_node_get_type(paragraph) != CMARK_NODE_PARAGRAPH || cmark_node_next(paragraph))
        return AttributedText(text, attributes);
    const MarkdownRenderConfig config = inlineConfig(attributes);
    const DocumentConversion conversion(config);
    // The paragraph belongs to the document, which stays alive until the conversion has returned.
    return withoutLineGuards(conversion.inlineContent(paragraph, attributes));
}

QString inlinePlainText(const QString &text)
{
    return inlineMarkdown(text, {}).string();
}

QString toolPreviewLine(const QString &text)
{
    // White space of every script, as the rest of the text functions see it.
    static const QRegularExpression webAddress(QStringLiteral("https?://[^\\s]+"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression space(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    // The order matters. Unescaping first turns written line breaks into white space, which also
    // ends a web address. Markdown comes next, while link syntax is still whole. Addresses are
    // removed last, and the split closes the gap they leave; a text that is only an address gives
    // an empty line.
    QString plain = inlinePlainText(unescapedToolText(text));
    plain.remove(webAddress);
    return plain.split(space, Qt::SkipEmptyParts).join(QLatin1Char(' '));
}

bool showsPreviewBlock(const BackendToolEvent &tool)
{
    if (isBlank(tool.preview))
        return false;
    // Equal texts would appear twice, so the preview then gives way to the details.
    return isBlank(tool.details) || tool.preview != tool.details;
}

} // namespace nemba::toolCardText
