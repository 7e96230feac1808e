/*
 * Shows long code as a stack of slots, one per chunk of the model, and gives a view to just the
 * chunks near the window. A change of model, chunks or line spacing marks the first stale chunk
 * and asks for a polish, which syncs the slots, stacks them, then makes and drops views; each
 * frame of the window repeats the last step to follow scrolling. The order matters: culling
 * searches the tops, so these must fit the slots, and the slots must fit the model's chunks. The
 * selection is held as two positions in the whole code, and each view is given its own part.
 */
#include "CodeChunkColumn.h"

#include "CodeBlockViewModel.h"
#include "NearWindow.h"
#include "ParagraphText.h"
#include "ParagraphView.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>

#include <algorithm>
#include <cmath>

namespace nemba {

CodeChunkColumn::CodeChunkColumn(QQuickItem *parent)
    : QQuickItem(parent)
{
    setAcceptedMouseButtons(Qt::LeftButton);
    setCursor(Qt::IBeamCursor);
    setFlag(ItemIsFocusScope, false);
    // The column paints nothing itself; the chunk views, its child items, do.
    setFlag(ItemHasContents, false);
}

CodeChunkColumn::~CodeChunkColumn()
{
    // The frame handler uses the members, which are gone before the base class destructors would
    // cut the connection.
    QObject::disconnect(m_frameConnection);
}

void CodeChunkColumn::setModel(CodeBlockViewModel *model)
{
    if (model == m_model)
        return;
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    // The measured averages stay over a change of model: they depend on font and spacing, not on
    // the text.
    m_model = model;
    if (model)
        connect(model, &CodeBlockViewModel::chunksChanged, this, &CodeChunkColumn::chunksChanged);
    // Slots hold plain pointers, so the views have to be deleted before the slots are cleared.
    for (size_t i = 0; i < m_slots.size(); ++i)
        dropView(i);
    m_slots.clear();
    m_anchor = m_position = 0;
    // Marks everything stale even for a null model; the mark then waits, since a polish without a
    // model does nothing.
    chunksChanged(0);
    Q_EMIT modelChanged();
}

void CodeChunkColumn::setContext(MarkdownContext *context)
{
    if (context == m_context)
        return;
    // Views made later take the context in makeView(), so just the existing ones are told here.
    m_context = context;
    for (Slot &slot : m_slots) {
        if (slot.view)
            slot.view->setContext(context);
    }
    Q_EMIT contextChanged();
}

void CodeChunkColumn::setLineSpacing(double spacing)
{
    if (spacing == m_lineSpacing)
        return;
    m_lineSpacing = spacing;
    // Every row's height changes: what was measured no longer holds.
    m_measuredRows = m_measuredHeight = 0;
    chunksChanged(0);
    Q_EMIT lineSpacingChanged();
}

void CodeChunkColumn::setDark(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    for (Slot &slot : m_slots) {
        if (slot.view)
            slot.view->setDark(dark);
    }
    Q_EMIT darkChanged();
}

void CodeChunkColumn::setSelectionColor(const QColor &color)
{
    if (color == m_selectionColor)
        return;
    m_selectionColor = color;
    for (Slot &slot : m_slots) {
        if (slot.view)
            slot.view->setSelectionColor(color);
    }
    Q_EMIT selectionColorChanged();
}

void CodeChunkColumn::chunksChanged(qsizetype first)
{
    // Several changes before one polish merge into the lowest index: 5 pending and 2 arriving
    // gives 2, and 2 pending with 7 arriving stays 2. Everything from there on is synced again.
    m_dirtyFrom = std::min(m_dirtyFrom.value_or(first), first);
    polish();
}

// The average over the rows measured so far, or the code font's own height while nothing was
// measured. The spacing is floored at 0 because a negative one stands for "not set".
double CodeChunkColumn::rowHeight() const
{
    if (m_measuredRows > 0)
        return m_measuredHeight / m_measuredRows;
    const TextFonts &fonts = (m_context ? *m_context : MarkdownContext::fallback()).config().codeBlockConfig.codeTextFonts;
    return QFontMetricsF(fonts.normal.toQFont()).height() + std::max(0.0, m_lineSpacing);
}

// The average advance over the widest rows measured so far; before the first measure, the width of
// a zero in the code font plus its letter spacing.
double CodeChunkColumn::characterWidth() const
{
    if (m_measuredCharacters > 0)
        return m_measuredWidth / m_measuredCharacters;
    const TextFonts &fonts = (m_context ? *m_context : MarkdownContext::fallback()).config().codeBlockConfig.codeTextFonts;
    return QFontMetricsF(fonts.normal.toQFont()).horizontalAdvance(QLatin1Char('0'))
        + fonts.preferredLetterSpacing.value_or(0);
}

void CodeChunkColumn::estimate(size_t index)
{
    const CodeBlockViewModel::Chunk &chunk = m_model->chunks()[index];
    Slot &slot = m_slots[index];
    // With 100 rows measured at 1733 in all, a row counts 17.33, so a chunk of 40 rows gets 693.2,
    // rounded up to 694.
    slot.height = std::ceil(chunk.rows * rowHeight());
    slot.width = std::ceil(double(chunk.widestRow) * characterWidth());
}

void CodeChunkColumn::measure(size_t index)
{
    Slot &slot = m_slots[index];
    if (!slot.view)
        return;
    const CodeBlockViewModel::Chunk &chunk = m_model->chunks()[index];
    const QSizeF size = slot.view->measuredSize(0);
    // A slot adds to the averages once for each text it holds. Without this check, a chunk
    // scrolled away and back would be counted again each time its view is made.
    if (!slot.measured) {
        m_measuredRows += chunk.rows;
        m_measuredHeight += size.height();
        // A chunk of empty rows says nothing about the width of a character, so it counts for the
        // height alone.
        if (chunk.widestRow > 0) {
            m_measuredCharacters += double(chunk.widestRow);
            m_measuredWidth += size.width();
        }
    }
    slot.measured = true;
    slot.height = size.height();
    slot.width = size.width();
}

// Needs a model and a pending change. Slots that have a view get the new text and are measured at
// once; the others are estimated. Slots before the first stale chunk keep their views and measured
// sizes.
void CodeChunkColumn::syncSlots()
{
    if (!m_dirtyFrom || !m_model)
        return;
    const std::vector<CodeBlockViewModel::Chunk> &chunks = m_model->chunks();
    // Slots added at the end must be filled too, so the start is at most the old count: with 3
    // slots and a change from 5 on, the work starts at 3.
    const size_t first = std::min(size_t(*m_dirtyFrom), m_slots.size());
    m_dirtyFrom.reset();
    // Views past the new end go before the resize, which would discard the pointers and leave the
    // views standing as child items.
    for (size_t i = chunks.size(); i < m_slots.size(); ++i)
        dropView(i);
    m_slots.resize(chunks.size());
    for (size_t i = first; i < m_slots.size(); ++i) {
        Slot &slot = m_slots[i];
        slot.measured = false;
        if (slot.view) {
            slot.view->setContents(m_model->chunkContents(i), m_lineSpacing >= 0 ? std::optional(m_lineSpacing) : std::nullopt);
            measure(i);
            showSelection(i);
        } else {
            estimate(i);
        }
    }
    // Estimates made before a measure improve with it.
    for (size_t i = 0; i < first && i < m_slots.size(); ++i) {
        if (!m_slots[i].measured)
            estimate(i);
    }
    const qsizetype length = m_model->shownCode().size();
    // The code may have become shorter; a selection past its end is pulled back to it.
    m_anchor = std::min(m_anchor, length);
    m_position = std::min(m_position, length);
}

// Stacks the slots from 0 down: heights of 100 and 60 give tops of 0, 100 and 160. Must run after
// any change to the number or height of slots, because chunksWithin(), chunkRect() and
// positionAt() read the tops.
void CodeChunkColumn::placeAll()
{
    m_tops.resize(m_slots.size() + 1);
    double top = 0;
    double width = 0;
    for (size_t i = 0; i < m_slots.size(); ++i) {
        m_tops[i] = top;
        top += m_slots[i].height;
        width = std::max(width, m_slots[i].width);
        if (ParagraphView *view = m_slots[i].view) {
            view->setY(m_tops[i]);
            // A view is at least as wide as the column, and wider when its longest row is, since
            // code does not wrap.
            view->setSize(QSizeF(std::max(this->width(), m_slots[i].width), m_slots[i].height));
        }
    }
    m_tops.back() = top;
    setImplicitSize(width, top);
}

// Two binary searches over the tops. With tops 0, 100 and 160, the range 30 to 120 gives [0, 2). A
// slot that ends exactly at `top` is left out, one that starts exactly at `bottom` is taken in.
// The end is raised to the first index if it would fall below, so an empty range is never
// inverted.
std::pair<size_t, size_t> CodeChunkColumn::chunksWithin(double top, double bottom) const
{
    const size_t count = m_slots.size();
    // The first slot that ends below `top`, then the first that starts below `bottom`.
    const auto ends = m_tops.begin() + 1;
    const size_t first = size_t(std::upper_bound(ends, ends + qsizetype(count), top) - ends);
    const size_t end = size_t(std::upper_bound(m_tops.begin(), m_tops.begin() + qsizetype(count), bottom) - m_tops.begin());
    return {std::min(first, count), std::max(std::min(end, count), std::min(first, count))};
}

bool CodeChunkColumn::cull(bool prefetch)
{
    const std::optional<QRectF> near = nearWindow(*this);
    // With no near rectangle to go by, no chunk keeps a view; the slots keep their sizes, so the
    // column's height stays.
    if (!near || m_slots.empty()) {
        bool changed = false;
        for (size_t i = 0; i < m_slots.size(); ++i) {
            changed = changed || m_slots[i].view;
            dropView(i);
        }
        return changed;
    }
    // The window's own part of the near rectangle, a window's height within it.
    const double windowHeight = near->height() / 3;
    // For a near rectangle from -900 to 1800 the window's height is 900: chunks within 0 to 900
    // are shown, those within -900 to 1800 may be prefetched, and views are kept from -1350 to
    // 2250.
    const auto [shownFirst, shownEnd] = chunksWithin(near->top() + windowHeight, near->bottom() - windowHeight);
    const auto [first, end] = chunksWithin(near->top(), near->bottom());
    // Views go only once farther: a small scroll back finds them still there.
    const double margin = windowHeight / 2;
    const auto [keepFirst, keepEnd] = chunksWithin(near->top() - margin, near->bottom() + margin);
    bool changed = false;
    for (size_t i = 0; i < m_slots.size(); ++i) {
        if (m_slots[i].view && (i < keepFirst || i >= keepEnd)) {
            dropView(i);
            changed = true;
        }
    }
    // What the window shows is laid out at once; the chunks near it one a
    // frame, nearest first, so that a frame lays out little more than a window.
    for (size_t i = shownFirst; i < shownEnd; ++i) {
        if (!m_slots[i].view) {
            makeView(i);
            changed = true;
        }
    }
    // Goes outward from the shown chunks, below before above: with [4, 7) shown and [2, 9) near it
    // tries 7, 3, 8, 2.
    for (size_t step = 0; prefetch && (shownEnd + step < end || shownFirst > first + step); ++step) {
        // Above the first chunk the subtraction wraps round to a huge index, which the check
        // against `end` turns away.
        for (const size_t i : {shownEnd + step, shownFirst - step - 1}) {
            if (i >= first && i < end && !m_slots[i].view) {
                makeView(i);
                // Asks for another frame, whose own cull makes the next view; otherwise
                // prefetching would stop until something else redraws the window.
                if (QQuickWindow *w = window())
                    w->update();
                return true;
            }
        }
    }
    return changed;
}

// The slot must have no view yet, as its pointer is overwritten. The view is created here and not
// by the QML engine, so the two calls the engine would make around setting the properties are made
// by hand, through the interface because QQuickItem declares them protected.
void CodeChunkColumn::makeView(size_t index)
{
    auto *view = new ParagraphView;
    if (QQmlContext *context = qmlContext(this))
        QQmlEngine::setContextForObject(view, context);
    static_cast<QQmlParserStatus *>(view)->classBegin();
    view->setObjectName(QStringLiteral("codeChunk-%1").arg(index));
    view->setContext(m_context);
    view->setWrapping(false);
    view->setDark(m_dark);
    view->setSelectionColor(m_selectionColor);
    // The column takes the presses: a selection runs over chunks.
    view->setAcceptedMouseButtons(Qt::NoButton);
    view->setAcceptHoverEvents(false);
    view->setFadesWhenMade(false);
    view->setContents(m_model->chunkContents(index), m_lineSpacing >= 0 ? std::optional(m_lineSpacing) : std::nullopt);
    view->setParent(this);
    view->setParentItem(this);
    static_cast<QQmlParserStatus *>(view)->componentComplete();
    // Set before the two calls below, which find the view through its slot.
    m_slots[index].view = view;
    measure(index);
    showSelection(index);
}

void CodeChunkColumn::dropView(size_t index)
{
    if (index >= m_slots.size())
        return;
    // The slot is emptied before the view is destroyed, so nothing that runs during the deletion
    // finds a dying view there. A slot without a view is left as it is.
    delete std::exchange(m_slots[index].view, nullptr);
}

void CodeChunkColumn::updatePolish()
{
    updateNow();
}

void CodeChunkColumn::updateNow()
{
    if (!m_model)
        return;
    syncSlots();
    placeAll();
    // Measured heights move the chunks below them, which may bring others into the window.
    for (int pass = 0; pass < 2 && cull(false); ++pass)
        placeAll();
}

void CodeChunkColumn::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // Rows do not wrap, so a new width leaves the heights and tops as they are and only stretches
    // the views.
    if (newGeometry.width() != oldGeometry.width()) {
        for (size_t i = 0; i < m_slots.size(); ++i) {
            if (ParagraphView *view = m_slots[i].view)
                view->setWidth(std::max(newGeometry.width(), m_slots[i].width));
        }
    }
}

void CodeChunkColumn::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange) {
        // Leaving a window, or moving to another, first cuts the old window's frames off.
        QObject::disconnect(std::exchange(m_frameConnection, {}));
        // Scrolling moves the window over the chunks: each frame may bring some near.
        if (value.window) {
            m_frameConnection = connect(value.window, &QQuickWindow::afterAnimating, this, [this] {
                // While a change is pending, the slots may not match the model's chunks, and a
                // view made by index could read past them; the polish comes first.
                if (m_model && !m_dirtyFrom && cull(true))
                    placeAll();
            });
        }
        polish();
    }
}

double CodeChunkColumn::lastBaseline() const
{
    if (!m_slots.empty() && m_slots.back().view)
        return m_tops[m_slots.size() - 1] + m_slots.back().view->lastBaseline();
    const TextFonts &fonts = (m_context ? *m_context : MarkdownContext::fallback()).config().codeBlockConfig.codeTextFonts;
    // Without a view for the last chunk, the baseline is taken as the font's descent above the
    // bottom.
    return implicitHeight() - QFontMetricsF(fonts.normal.toQFont()).descent();
}

std::vector<size_t> CodeChunkColumn::chunksShown() const
{
    std::vector<size_t> shown;
    for (size_t i = 0; i < m_slots.size(); ++i) {
        if (m_slots[i].view)
            shown.push_back(i);
    }
    return shown;
}

ParagraphView *CodeChunkColumn::chunkView(size_t index) const
{
    return index < m_slots.size() ? m_slots[index].view : nullptr;
}

QRectF CodeChunkColumn::chunkRect(size_t index) const
{
    if (index >= m_slots.size())
        return {};
    return {0, m_tops[index], std::max(width(), m_slots[index].width), m_slots[index].height};
}

std::pair<qsizetype, qsizetype> CodeChunkColumn::selection() const
{
    // The anchor lies behind the position when the selection was dragged backwards, so the two are
    // put in order here.
    return {std::min(m_anchor, m_position), std::max(m_anchor, m_position)};
}

QString CodeChunkColumn::selectedText() const
{
    if (!m_model)
        return {};
    const auto [from, to] = selection();
    return paragraphText::copiedText(m_model->shownCode().mid(from, to - from));
}

void CodeChunkColumn::select(qsizetype start, qsizetype end)
{
    const qsizetype length = m_model ? m_model->shownCode().size() : 0;
    // Both ends are kept in the order given: select(10, 4) leaves the anchor at 10, and a later
    // press with Shift extends from there.
    m_anchor = std::clamp<qsizetype>(start, 0, length);
    m_position = std::clamp<qsizetype>(end, 0, length);
    for (size_t i = 0; i < m_slots.size(); ++i)
        showSelection(i);
    Q_EMIT selectionChanged();
}

void CodeChunkColumn::selectAll()
{
    select(0, m_model ? m_model->shownCode().size() : 0);
}

void CodeChunkColumn::copy() const
{
    const QString text = selectedText();
    // With nothing selected the clipboard keeps what it holds.
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

void CodeChunkColumn::showSelection(size_t index)
{
    ParagraphView *view = m_slots[index].view;
    // Chunks that changed since the last polish wait for it.
    if (!view || !m_model || index >= m_model->chunks().size())
        return;
    const CodeBlockViewModel::Chunk &chunk = m_model->chunks()[index];
    const auto [from, to] = selection();
    // Cuts the selection to the chunk: 50 to 250 over a chunk from 100 to 200 becomes 0 to 100,
    // and over one from 300 to 400 it becomes 0 to 0, which is empty.
    const qsizetype start = std::clamp(from, chunk.start, chunk.end) - chunk.start;
    const qsizetype end = std::clamp(to, chunk.start, chunk.end) - chunk.start;
    const auto [shownFrom, shownTo] = view->selection();
    if (shownFrom != start || shownTo != end)
        view->select(int(start), int(end));
}

// Points above the column give the start of the code and points below it the end, so a drag may
// leave the column. With tops 0, 100 and 160, a y of 120 lies 20 into chunk 1; that view's answer
// is added to the chunk's start. A chunk without a view answers with its start.
qsizetype CodeChunkColumn::positionAt(QPointF point) const
{
    if (!m_model || m_slots.empty())
        return 0;
    const auto [first, end] = chunksWithin(point.y(), point.y());
    const size_t index = std::min(first, m_slots.size() - 1);
    if (index >= m_model->chunks().size())
        return m_model->shownCode().size();
    const CodeBlockViewModel::Chunk &chunk = m_model->chunks()[index];
    if (point.y() < 0)
        return 0;
    if (point.y() >= m_tops.back())
        return m_model->shownCode().size();
    if (ParagraphView *view = m_slots[index].view)
        return chunk.start + view->positionAt(point - QPointF(0, m_tops[index]));
    return chunk.start;
}

void CodeChunkColumn::mousePressEvent(QMouseEvent *event)
{
    // Focus brings the copy and select-all keys here.
    forceActiveFocus(Qt::MouseFocusReason);
    const qsizetype position = positionAt(event->position());
    if (event->modifiers() & Qt::ShiftModifier)
        select(m_anchor, position);
    else
        select(position, position);
    event->accept();
}

void CodeChunkColumn::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const qsizetype position = positionAt(event->position());
    // Moves within the same character change nothing, so the views are not gone through for them.
    if (position != m_position)
        select(m_anchor, position);
}

void CodeChunkColumn::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
}

void CodeChunkColumn::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copy();
        event->accept();
    } else if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        event->accept();
    } else {
        // Other keys go to the base class, which ignores them and so passes them up to the parent
        // items.
        QQuickItem::keyPressEvent(event);
    }
}

} // namespace nemba
