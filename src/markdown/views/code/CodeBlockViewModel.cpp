/*
 * Turns a code block's raw text into styled text, whole or in chunks, and keeps its highlighting
 * up to date as the code grows. New code goes through highlightSoon(), which limits the rate, to
 * highlight(), which takes a remembered result or requests one; changes of context, colours or
 * scheme go to highlight() directly. Each result lands in m_highlighted, and updateContents() then
 * cuts the chunks anew and hands short blocks to reveal(), which lets them grow in steps. Nothing
 * is highlighted before componentComplete().
 */
#include "CodeBlockViewModel.h"

#include "LocalizedTexts.h"
#include "foundation/async/AsyncToolkit.h"

#include <QClipboard>
#include <QHash>
#include <QFontMetricsF>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>

namespace nemba {

CodeBlockViewModel::CodeBlockViewModel(QObject *parent)
    : QObject(parent)
    , m_highlighter(&JavaScriptHighlighter::shared())
    , m_memory(&HighlightMemory::shared())
{
    // Gives the block valid, empty contents from the fallback configuration before any property is
    // set.
    updateContents();
}

CodeBlockViewModel::~CodeBlockViewModel() = default;

const CodeBlockConfig &CodeBlockViewModel::config() const
{
    // The context is a QPointer, so the fallback also takes over once a context has been
    // destroyed.
    return (m_context ? *m_context : MarkdownContext::fallback()).config().codeBlockConfig;
}

void CodeBlockViewModel::setContext(MarkdownContext *context)
{
    if (context == m_context)
        return;
    // Without this, the previous context would go on restyling the block.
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
    // Recorded for the new context too, as the handler above compares later changes with it.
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
    // A value that holds no code block is stored, but leaves code and language as they were.
    const auto *codeBlock = value.renderable ? value.renderable->as<MarkdownRenderable::CodeBlock>() : nullptr;
    if (!codeBlock)
        return;
    // The language is set before the code, because setCode() may highlight at once and reads it
    // then.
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
        updateContents(false);
    Q_EMIT codeChanged();
    highlightSoon();
}

void CodeBlockViewModel::setDark(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    Q_EMIT darkChanged();
    Q_EMIT styleChanged();
    highlight();
}

void CodeBlockViewModel::setHighlighter(Highlighter &highlighter)
{
    m_highlighter = &highlighter;
    m_memory = nullptr;
    // The manager was built on the previous highlighter; the next highlight() makes one for the
    // new.
    m_taskManager.reset();
}

void CodeBlockViewModel::componentComplete()
{
    // Until now highlight() and highlightSoon() return at once, so properties set in any order
    // during creation lead to a single highlight here.
    m_completed = true;
    highlight();
}

Clock &CodeBlockViewModel::clock() const
{
    return (m_context ? *m_context : MarkdownContext::fallback()).clock();
}

void CodeBlockViewModel::highlightSoon()
{
    if (!m_completed)
        return;
    Clock &now = clock();
    // With the last highlight at 0 ms, code arriving at 100 ms sets the timer for 250 ms. Code at
    // 150 and 200 ms finds it active and adds nothing, as highlight() reads the newest m_code when
    // the timer fires.
    if (!m_lastHighlight || now.now() - *m_lastHighlight >= kGrowingHighlightInterval) {
        highlight();
        return;
    }
    // A timer on another clock, left from an earlier context, does not count and is replaced.
    if (m_highlightTimer && &m_highlightTimer->clock() == &now && m_highlightTimer->isActive())
        return;
    m_highlightTimer = std::make_unique<ClockTimer>(now);
    m_highlightTimer->start(*m_lastHighlight + kGrowingHighlightInterval, [this] { highlight(); });
}

void CodeBlockViewModel::highlight()
{
    if (!m_completed)
        return;
    // This run covers the code the timer was waiting to highlight.
    if (m_highlightTimer)
        m_highlightTimer->stop();
    // Noted when the highlight begins, and for remembered results as well, so the interval does
    // not depend on how long highlighting takes.
    m_lastHighlight = clock().now();
    const HighlightMemory::Key key{m_code, m_language, config().theme.highlightColors(m_dark)};
    if (m_memory) {
        // A hit is shown at once. An earlier request may still be running, and its late result is
        // dealt with in the completion below.
        if (std::optional<HighlightedCode> known = m_memory->recall(key)) {
            m_highlighted = std::move(known);
            updateContents();
            return;
        }
    }
    if (!m_taskManager)
        m_taskManager = std::make_unique<HighlightTaskManager>(*m_highlighter);
    m_taskManager->setNamedLanguage(m_language);
    // The result may arrive after the block is gone.
    QPointer<CodeBlockViewModel> self(this);
    m_taskManager->requestHighlight(m_code, key.colors, [self](const HighlightedCode &result) {
        if (!self)
            return;
        // A result for older code, after the memory gave the newest's.
        if (self->m_highlighted && self->m_highlighted->text == self->m_code && result.text != self->m_code)
            return;
        self->m_highlighted = result;
        // The first request's completion delivers every later result: the
        // key is read now (a change of colours is highlighted again after).
        if (self->m_memory) {
            // Keyed by the result's own text, which may be behind m_code.
            HighlightMemory::Key kept{result.text, self->m_language, self->config().theme.highlightColors(self->m_dark)};
            self->m_memory->keep(kept, result, self->m_kept);
            self->m_kept = std::move(kept);
        }
        self->updateContents();
    });
}

namespace {

// Text this far from its background (WCAG's ratio) reads well.
constexpr double kReadableContrast = 4.5;

// Undoes the sRGB curve of each channel and weighs them by how bright they look: 0 for black, 1
// for white. Alpha is ignored, so colours should be opaque.
double relativeLuminance(const QColor &color)
{
    const auto channel = [](float value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

// The order of the colours does not matter. Black and white give 1.05 / 0.05 = 21, equal colours
// give 1.
double contrast(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// `top` drawn over the opaque `bottom`.
QColor over(const QColor &top, const QColor &bottom)
{
    const float a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + bottom.redF() * (1 - a), top.greenF() * a + bottom.greenF() * (1 - a),
                            top.blueF() * a + bottom.blueF() * (1 - a));
}

// Code no rule colours, when its theme names no text colour: the inherited
// text colour where it reads on the card, else, per scheme, the other
// scheme's text colour (the default card is dark in both schemes).
Color readableCodeColor(const std::optional<Color> &background)
{
    const Color inherited = Color::theme(ThemeColor::foregroundPrimary750);
    if (!background)
        return inherited;
    QColor chosen[2];
    bool keepsInherited = true;
    for (const AppAppearance scheme : {AppAppearance::light, AppAppearance::dark}) {
        const AppAppearance other = scheme == AppAppearance::light ? AppAppearance::dark : AppAppearance::light;
        // A see-through card shows the page under it.
        const QColor card = over(background->resolved(scheme), Color::theme(ThemeColor::backgroundPageChatFlat).resolved(scheme));
        const QColor own = inherited.resolved(scheme);
        const QColor swapped = inherited.resolved(other);
        // The inherited colour also stays when swapping would not help: 3.0 against 2.5 keeps it,
        // 3.0 against 6.0 swaps.
        const bool readable = contrast(own, card) >= kReadableContrast || contrast(own, card) >= contrast(swapped, card);
        chosen[scheme == AppAppearance::dark] = readable ? own : swapped;
        keepsInherited = keepsInherited && readable;
    }
    // If both schemes can keep it, the theme colour itself is returned rather than a fixed pair.
    return keepsInherited ? inherited : Color::lightDark(chosen[0], chosen[1]);
}

// The colour the theme's sheet gives code outside any token, in one scheme.
std::optional<QColor> themeTextColor(const CodeBlockConfig::Theme &theme, bool dark)
{
    const CodeBlockConfig::Theme::HighlightColors colors = theme.highlightColors(dark);
    const QString css = colors.namedTheme ? JavaScriptHighlighter::namedThemeSheet(*colors.namedTheme, dark) : colors.css;
    // A single space in no token picks up just the sheet's base style, whose colour is the one
    // wanted.
    const std::vector<HighlightStyleSheet::Style> styles =
        HighlightStyleSheet::parse(css).computedStyles(HighlightMarkup::plain(QStringLiteral(" ")));
    return styles.empty() ? std::nullopt : styles.front().color;
}

} // namespace

Color CodeBlockViewModel::plainCodeColor(const CodeBlockConfig &config)
{
    // Each theme's sheet is read once; views live on the UI thread only.
    static QHash<CodeBlockConfig::Theme, std::pair<std::optional<QColor>, std::optional<QColor>>> themeColors;
    auto found = themeColors.constFind(config.theme);
    if (found == themeColors.constEnd()) {
        // Bounds the cache; `found` is set again by the insert, so clearing leaves no stale
        // iterator in use.
        if (themeColors.size() > 64)
            themeColors.clear();
        found = themeColors.insert(config.theme, {themeTextColor(config.theme, false), themeTextColor(config.theme, true)});
    }
    const auto &[light, dark] = *found;
    const Color readable = readableCodeColor(config.backgroundColor);
    // A theme that names a colour for one scheme only has the other filled in from the readable
    // colour.
    if (!light && !dark)
        return readable;
    return Color::lightDark(light.value_or(readable.resolved(AppAppearance::light)),
                            dark.value_or(readable.resolved(AppAppearance::dark)));
}

AttributedText CodeBlockViewModel::styledText(const HighlightedCode &code, const TextFonts &fonts,
                                              const Color &plainColor)
{
    AttributedTextBuilder builder;
    builder.reserve(code.text.size(), code.runs.size());
    // The result is made of the runs alone: text that no run covers would be left out.
    for (const HighlightedCode::Run &run : code.runs) {
        TextAttributes attributes;
        attributes.font = fonts.face(run.bold, run.italic);
        attributes.kern = fonts.preferredLetterSpacing;
        attributes.foregroundColor = run.color ? Color::fixed(*run.color) : plainColor;
        builder.append(code.text.mid(run.start, run.length), attributes);
    }
    return builder.build();
}

void CodeBlockViewModel::updateContents(bool restyled)
{
    const QString &shown = shownCode();
    // True for unchanged text as well, so a restyle reuses the earlier chunks too.
    const bool grew = !m_chunks.empty() && QStringView(shown).startsWith(m_chunkedText);
    std::vector<Chunk> chunks = splitChunks(shown, grew ? m_chunks : std::vector<Chunk>());
    // A text that grew keeps the text of all its chunks but the last old one.
    const qsizetype first = restyled || !grew ? 0 : qsizetype(m_chunks.size()) - 1;
    // The bounds can match while the text differs, for instance when one letter was replaced by
    // another.
    const bool chunksMoved = chunks != m_chunks || (shown != m_chunkedText && !chunks.empty());
    // Read before m_chunks is replaced, to notice below that a block stopped being chunked.
    const bool wasChunked = isChunked();
    m_chunks = std::move(chunks);
    m_chunkedText = shown;

    AttributedText contents;
    // A chunked block's text is styled chunk by chunk, as its views ask.
    if (!isChunked()) {
        const TextFonts &fonts = config().codeTextFonts;
        const Color plain = plainCodeColor(config());
        contents = m_highlighted ? styledText(*m_highlighted, fonts, plain)
                                 : styledText(HighlightedCode{m_code, {{0, m_code.size(), {}, false, false}}}, fonts, plain);
    }
    if (isChunked() && (restyled || chunksMoved))
        Q_EMIT chunksChanged(first);
    else if (wasChunked != isChunked())
        Q_EMIT chunksChanged(0);
    // Empty for a chunked block, and reveal() then clears what was shown whole before.
    m_revealing = std::move(contents);
    reveal();
}

qsizetype CodeBlockViewModel::revealEnd(QStringView shown, QStringView next)
{
    if (shown.isEmpty())
        return next.size();
    qsizetype end = 0;
    const qsizetype common = std::min(shown.size(), next.size());
    while (end < common && shown[end] == next[end])
        ++end;
    // `end` is where the shown text stops, in a row or before its break.
    for (int row = 0; row < kRevealRows; ++row) {
        // The search starts past `end`, because a shown text that stops before a break has that
        // break at `end` and would gain no row. With rows 1 to 5 of 20 shown, this step ends after
        // row 13 and the next shows the rest.
        const qsizetype nextBreak = next.indexOf(u'\n', end + 1);
        if (nextBreak < 0)
            return next.size();
        end = nextBreak;
    }
    return end;
}

void CodeBlockViewModel::reveal()
{
    // Only the characters are compared, so a text that merely changed colours is shown whole in
    // one step.
    const qsizetype end = revealEnd(m_contents.string(), m_revealing.string());
    AttributedText shown = end < m_revealing.length() ? m_revealing.left(end) : m_revealing;
    // The step reads m_revealing when it runs, so it continues with whatever text is the newest by
    // then.
    if (end < m_revealing.length())
        (m_context ? *m_context : MarkdownContext::fallback()).atNextFadeStep(this, [this] { reveal(); });
    if (shown == m_contents)
        return;
    m_contents = std::move(shown);
    Q_EMIT contentsChanged();
}

std::vector<CodeBlockViewModel::Chunk> CodeBlockViewModel::splitChunks(QStringView text, std::vector<Chunk> kept)
{
    // The last kept chunk may have grown since: it is cut again.
    qsizetype at = 0;
    // Earlier chunks were closed by a limit that more text cannot undo; only the last one was
    // ended by the text itself.
    if (!kept.empty()) {
        at = kept.back().start;
        kept.pop_back();
    }
    std::vector<Chunk> chunks = std::move(kept);
    const qsizetype size = text.size();
    // `<=` gives an empty text one empty chunk, and a text of 50 lines that ends in a break a
    // second chunk for the blank row after it.
    while (at <= size) {
        Chunk chunk{at, at, 0, 0};
        // Stays past the end unless a limit closes the chunk, which ends the outer loop after the
        // last line.
        qsizetype next = size + 1;
        // Line by line (the search for a line's end is the fast part); only
        // a line longer than a chunk is cut.
        qsizetype rowStart = at;
        while (true) {
            const qsizetype lineEnd = text.indexOf(u'\n', rowStart);
            const qsizetype rowEnd = lineEnd < 0 ? size : lineEnd;
            ++chunk.rows;
            // A line of 8000 characters followed by one of 500 would reach 8501, so the second
            // starts a new chunk at 8001. The chunk's end is still that of the row before.
            if (rowEnd - chunk.start > kChunkCharacters && rowStart > chunk.start) {
                // The row starts the next chunk.
                --chunk.rows;
                next = rowStart;
                break;
            }
            // Here the row is the chunk's first and too long by itself. A line of 20000 characters
            // becomes [0, 8192), [8192, 16384) and [16384, 20000).
            if (rowEnd - chunk.start > kChunkCharacters) {
                qsizetype cut = chunk.start + kChunkCharacters;
                // Cutting between the halves of a surrogate pair would break the character, so the
                // chunk takes one unit more.
                if (cut < size && QChar::isLowSurrogate(text[cut].unicode()))
                    ++cut;
                chunk.widestRow = std::max(chunk.widestRow, cut - rowStart);
                chunk.end = cut;
                next = cut;
                break;
            }
            chunk.widestRow = std::max(chunk.widestRow, rowEnd - rowStart);
            chunk.end = rowEnd;
            if (lineEnd < 0)
                break;
            if (chunk.rows == kChunkRows) {
                // Steps over the break, which is why it belongs to neither chunk.
                next = lineEnd + 1;
                break;
            }
            rowStart = lineEnd + 1;
        }
        chunks.push_back(chunk);
        at = next;
    }
    return chunks;
}

AttributedText CodeBlockViewModel::chunkContents(size_t index) const
{
    if (index >= m_chunks.size())
        return {};
    const Chunk &chunk = m_chunks[index];
    const TextFonts &fonts = config().codeTextFonts;
    const Color plain = plainCodeColor(config());
    // The bounds fit this text because updateContents() cuts the chunks again whenever the shown
    // code changes.
    HighlightedCode part{shownCode().mid(chunk.start, chunk.end - chunk.start), {}};
    if (!m_highlighted) {
        part.runs.push_back({0, part.text.size(), {}, false, false});
        return styledText(part, fonts, plain);
    }
    // The runs that reach into the chunk, cut to it.
    const std::vector<HighlightedCode::Run> &runs = m_highlighted->runs;
    // A binary search, which needs runs in text order that do not overlap.
    auto run = std::partition_point(runs.begin(), runs.end(), [&chunk](const HighlightedCode::Run &r) {
        return r.start + r.length <= chunk.start;
    });
    for (; run != runs.end() && run->start < chunk.end; ++run) {
        // For a chunk [100, 200), a run [90, 110) becomes start 0, length 10, counted from the
        // chunk's start.
        const qsizetype from = std::max(run->start, chunk.start);
        const qsizetype to = std::min(run->start + run->length, chunk.end);
        if (to > from)
            part.runs.push_back({from - chunk.start, to - from, run->color, run->bold, run->italic});
    }
    return styledText(part, fonts, plain);
}

double CodeBlockViewModel::lineSpacing() const
{
    const TextFonts &fonts = config().codeTextFonts;
    if (!fonts.preferredLineHeight)
        return -1;
    const QFontMetricsF metrics(fonts.normal.toQFont());
    const double natural = std::ceil(metrics.ascent() + metrics.descent() + metrics.leading());
    // The surplus over the font's natural height: 20 wanted with 17 natural gives 3. A wanted
    // height that is no larger gives -1, as if none were set.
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
    // While the label still reads as copied no second wait starts: copies at 0 and 2 seconds let
    // it change back at 3.
    if (!m_copied) {
        m_copied = true;
        Q_EMIT copiedChanged();
        auto reset = resetCopied();
        Q_UNUSED(reset);
    }
    if (QClipboard *clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        // The newest code, even where the block still shows an older highlighted version.
        clipboard->setText(m_code);
    }
    Q_EMIT codeCopied();
}

QCoro::Task<> CodeBlockViewModel::resetCopied()
{
    QPointer<CodeBlockViewModel> self(this);
    Clock &clock = (m_context ? *m_context : MarkdownContext::fallback()).clock();
    co_await sleepFor(clock, kCopiedDuration);
    // The block may have been destroyed during the wait, so members are reached through `self`
    // from here on.
    if (!self)
        co_return;
    self->m_copied = false;
    Q_EMIT self->copiedChanged();
}

} // namespace nemba
