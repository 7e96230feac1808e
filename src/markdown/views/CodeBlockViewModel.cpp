/*
 * Supplies a code block's view with styled text, colours, fonts and the state of its copy button.
 * Changes of code, context, code settings or appearance end in highlight(), which hands the code
 * and theme colours to the task manager; its callback stores the result and rebuilds the contents.
 * Until a first result exists, the contents are the plain code in the configured font. No request
 * goes out before componentComplete(), so that call has to come first.
 */
#include "CodeBlockViewModel.h"

#include "LocalizedTexts.h"
#include "foundation/AsyncToolkit.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>

#include <cmath>

namespace nemba {

CodeBlockViewModel::CodeBlockViewModel(QObject *parent)
    : QObject(parent)
    , m_highlighter(&JavaScriptHighlighter::shared())
{
    // Gives contents a value from the start, styled with the fallback configuration because no
    // context is set yet.
    updateContents();
}

CodeBlockViewModel::~CodeBlockViewModel() = default;

const CodeBlockConfig &CodeBlockViewModel::config() const
{
    return (m_context ? *m_context : MarkdownContext::fallback()).config().codeBlockConfig;
}

void CodeBlockViewModel::setContext(MarkdownContext *context)
{
    if (context == m_context)
        return;
    if (m_configConnection)
        disconnect(m_configConnection);
    m_context = context;
    if (context) {
        m_configConnection = connect(context, &MarkdownContext::configChanged, this, [this] {
            // Only a change of the code block's settings highlights again.
            if (m_lastConfig == config())
                return;
            m_lastConfig = config();
            updateContents();
            Q_EMIT styleChanged();
            highlight();
        });
    }
    // Recorded here as well, so that the next configChanged is compared with this context's
    // settings and not with those of the former one.
    m_lastConfig = config();
    updateContents();
    Q_EMIT contextChanged();
    Q_EMIT styleChanged();
    highlight();
}

void CodeBlockViewModel::setBlockVariant(const QVariant &block)
{
    m_block = block;
    const auto value = block.value<RenderableValue>();
    const auto *codeBlock = value.renderable ? value.renderable->as<MarkdownRenderable::CodeBlock>() : nullptr;
    // A value that is not a code block is stored in m_block, but the code and language shown
    // before stay.
    if (!codeBlock)
        return;
    if (codeBlock->language.value_or(QString()) != m_language) {
        m_language = codeBlock->language.value_or(QString());
        Q_EMIT codeChanged();
    }
    setCode(codeBlock->code);
}

void CodeBlockViewModel::setCode(const QString &code)
{
    if (code == m_code)
        return;
    m_code = code;
    // The last highlighted text stays until the new code's result arrives.
    if (!m_highlighted)
        updateContents();
    Q_EMIT codeChanged();
    highlight();
}

void CodeBlockViewModel::setDark(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    Q_EMIT darkChanged();
    Q_EMIT styleChanged();
    // Run colours are fixed when the code is highlighted, so another appearance needs a new pass
    // and not just a repaint.
    highlight();
}

void CodeBlockViewModel::setHighlighter(Highlighter &highlighter)
{
    m_highlighter = &highlighter;
    // The manager is built around one highlighter, so it is dropped here and the next highlight()
    // creates another. This call requests nothing by itself. The highlighter is not owned and must
    // outlive its use here.
    m_taskManager.reset();
}

void CodeBlockViewModel::componentComplete()
{
    m_completed = true;
    highlight();
}

void CodeBlockViewModel::highlight()
{
    // Requests made while QML is still setting properties are skipped; componentComplete() then
    // makes one with the values set by that time.
    if (!m_completed)
        return;
    if (!m_taskManager)
        m_taskManager = std::make_unique<HighlightTaskManager>(*m_highlighter);
    // The result may arrive after this object is destroyed, so the callback holds a guarded
    // pointer and checks it.
    QPointer<CodeBlockViewModel> self(this);
    m_taskManager->requestHighlight(m_code, config().theme.highlightColors(m_dark),
                                    [self](const HighlightedCode &result) {
                                        if (!self)
                                            return;
                                        self->m_highlighted = result;
                                        self->updateContents();
                                    });
}

AttributedText CodeBlockViewModel::styledText(const HighlightedCode &code, const TextFonts &fonts)
{
    AttributedTextBuilder builder;
    for (const HighlightedCode::Run &run : code.runs) {
        TextAttributes attributes;
        attributes.font = fonts.face(run.bold, run.italic);
        attributes.kern = fonts.preferredLetterSpacing;
        // A run without a colour leaves the foreground unset, so the choice is left to whoever
        // draws the text.
        if (run.color)
            attributes.foregroundColor = Color::fixed(*run.color);
        builder.append(code.text.mid(run.start, run.length), attributes);
    }
    return builder.build();
}

void CodeBlockViewModel::updateContents()
{
    const TextFonts &fonts = config().codeTextFonts;
    // Plain code becomes one run from 0 to its full length, with no colour, bold or italic. Once
    // there is a result, it is restyled with the current fonts, so a font change shows without
    // waiting for the highlighter.
    AttributedText contents = m_highlighted ? styledText(*m_highlighted, fonts)
                                            : styledText(HighlightedCode{m_code, {{0, m_code.size(), {}, false, false}}},
                                                         fonts);
    if (contents == m_contents)
        return;
    m_contents = std::move(contents);
    Q_EMIT contentsChanged();
}

double CodeBlockViewModel::lineSpacing() const
{
    const TextFonts &fonts = config().codeTextFonts;
    if (!fonts.preferredLineHeight)
        return -1;
    const QFontMetricsF metrics(fonts.normal.toQFont());
    const double natural = std::ceil(metrics.ascent() + metrics.descent() + metrics.leading());
    // Returns only the extra space above the font's natural height: a natural 18 with a preferred
    // 22 gives 4. A preferred 18 or less gives -1, the same as no preference.
    return *fonts.preferredLineHeight > natural ? *fonts.preferredLineHeight - natural : -1;
}

QColor CodeBlockViewModel::backgroundColor() const
{
    return config().backgroundColor ? config().backgroundColor->resolved(appearance()) : QColor(Qt::transparent);
}

QColor CodeBlockViewModel::chromeColor() const
{
    const Color chrome = config().foregroundColor.value_or(Color::theme(ThemeColor::staticStone350));
    return chrome.resolved(appearance());
}

QFont CodeBlockViewModel::chromeFont() const
{
    const TextFonts &fonts = config().chromeTextFonts;
    QFont font = fonts.normal.toQFont();
    if (fonts.preferredLetterSpacing)
        font.setLetterSpacing(QFont::AbsoluteSpacing, *fonts.preferredLetterSpacing);
    return font;
}

QString CodeBlockViewModel::copyLabel() const
{
    return m_copied ? markdownText::codeBlockCopied() : markdownText::codeBlockCopy();
}

void CodeBlockViewModel::copyCode()
{
    // Another click while the copied state lasts copies again and emits codeCopied, but starts no
    // second timer, so the label goes back a fixed time after the first click.
    if (!m_copied) {
        m_copied = true;
        Q_EMIT copiedChanged();
        // A QCoro task starts running when it is called and carries on after this local handle is
        // gone.
        auto reset = resetCopied();
        Q_UNUSED(reset);
    }
    if (QClipboard *clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(m_code);
    }
    Q_EMIT codeCopied();
}

QCoro::Task<> CodeBlockViewModel::resetCopied()
{
    // Taken before the wait, because the view model may be destroyed while the coroutine sleeps;
    // after it, members are reached only through this pointer.
    QPointer<CodeBlockViewModel> self(this);
    Clock &clock = (m_context ? *m_context : MarkdownContext::fallback()).clock();
    co_await sleepFor(clock, kCopiedDuration);
    if (!self)
        co_return;
    self->m_copied = false;
    Q_EMIT self->copiedChanged();
}

} // namespace nemba
