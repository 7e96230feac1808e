/*
 * Cuts a long text into chunks and keeps a slot for each, with a view only while the chunk is near
 * the window. setText recuts the text and clears the measures of chunks that changed; update then
 * finds the chunks near the window from their tops, makes at most one view, measures the views
 * there and places them. Measured heights feed an average room per character, which gives the
 * unmeasured chunks their estimate. A width of -1 marks a measure or the tops as stale, so code
 * that changes a slot's height must also reset m_topsWidth.
 */
#include "ParagraphChunks.h"

#include "NearWindow.h"
#include "ParagraphView.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace nemba {

ParagraphChunks::ParagraphChunks(ParagraphView &owner)
    : QObject(&owner)
    , m_owner(owner)
{
}

ParagraphChunks::~ParagraphChunks()
{
    // The views are children of the owner, not of this object, so they would outlive it unless
    // deleted here.
    for (size_t i = 0; i < m_slots.size(); ++i)
        dropView(i);
}

namespace {

// Whether `a` and `b` hold the same characters with the same attributes from
// `start` to `end`: a chunk whose text stayed may still have changed its style.
bool sameSlice(const AttributedText &a, const AttributedText &b, qsizetype start, qsizetype end)
{
    // The length test comes first because sliced needs both texts to reach `end`.
    if (a.length() < end || b.length() < end
        || QStringView(a.string()).sliced(start, end - start) != QStringView(b.string()).sliced(start, end - start))
        return false;
    // Finds the first run that ends after `start`. It may begin before the slice, so the loop
    // below compares only where runs end.
    const auto firstAt = [start](const std::vector<AttributedText::Run> &runs) {
        return std::partition_point(runs.begin(), runs.end(),
                                    [start](const AttributedText::Run &run) { return run.start + run.length <= start; });
    };
    auto inA = firstAt(a.runs());
    auto inB = firstAt(b.runs());
    // Runs are kept merged: equal slices end their runs at the same places.
    for (qsizetype at = start; at < end; ++inA, ++inB) {
        if (inA == a.runs().end() || inB == b.runs().end())
            return false;
        // Ends are clipped to the slice: a last run that grew from 4100 to 5000 characters still
        // matches in a slice that ends at 4096.
        const qsizetype endA = std::min(end, inA->start + inA->length);
        if (endA != std::min(end, inB->start + inB->length)
            || (inA->shared != inB->shared && inA->attributes() != inB->attributes()))
            return false;
        at = endA;
    }
    return true;
}

} // namespace

// Counts every run, also the one at the start, which bounds leaves out: 10000 characters in 100
// runs weigh 10000 + 24 * 100 = 12400.
qsizetype ParagraphChunks::layoutWeight(const AttributedText &text)
{
    return text.length() + kRunWeight * qsizetype(text.runs().size());
}

// Cuts greedily from the front, so text added at the end leaves the earlier cuts in place. An
// empty text gives the single chunk (0, 0), so there is a slot even then.
std::vector<std::pair<qsizetype, qsizetype>> ParagraphChunks::bounds(const AttributedText &attributed)
{
    const QString &text = attributed.string();
    const std::vector<AttributedText::Run> &runs = attributed.runs();
    std::vector<std::pair<qsizetype, qsizetype>> cuts;
    const qsizetype size = text.size();
    qsizetype start = 0;
    size_t run = 0;
    while (start < size || cuts.empty()) {
        // The farthest end within a chunk's weight: each run that starts
        // after the chunk's start weighs kRunWeight more.
        while (run < runs.size() && runs[run].start <= start)
            ++run;
        qsizetype end = start;
        qsizetype starts = 0;
        for (size_t next = run;; ++next) {
            // Each run start passed shortens the reach by 24. With a run every 10 characters, 121
            // starts bring the reach down to 4096 - 2904 = 1192, below the 1210 already covered,
            // so the chunk ends at 1210, just before the run that no longer fits.
            const qsizetype reach = start + kChunkLength - kRunWeight * starts;
            const qsizetype segmentEnd = next < runs.size() ? runs[next].start : size;
            if (reach <= end)
                break;
            if (reach < segmentEnd || next >= runs.size()) {
                end = std::min(reach, segmentEnd);
                break;
            }
            end = segmentEnd;
            ++starts;
        }
        // At least one character per chunk keeps the outer loop moving; the outer min keeps an
        // empty text at 0.
        end = std::min(size, std::max(end, start + 1));
        if (end < size) {
            // After the last space or line break of the chunk's second half, if any.
            const qsizetype half = (end - start) / 2;
            qsizetype at = end;
            while (at > start + half && text[at - 1] != u' ' && text[at - 1] != u'\n' && text[at - 1] != QChar::LineSeparator)
                --at;
            // With no break in the second half the cut stays where the weight put it, moved on by
            // one if it would split a surrogate pair.
            if (at > start + half)
                end = at;
            else if (text[end].isLowSurrogate())
                ++end;
        }
        cuts.emplace_back(start, end);
        start = end;
    }
    return cuts;
}

void ParagraphChunks::setText(const AttributedText &text, std::optional<double> lineSpacing)
{
    const bool respaced = lineSpacing != m_lineSpacing;
    m_lineSpacing = lineSpacing;
    // The old text, and m_bounds until the end of the loop, are kept to tell which chunks stayed
    // the same.
    const AttributedText old = std::exchange(m_text, text);
    std::vector<std::pair<qsizetype, qsizetype>> next = bounds(text);
    for (size_t i = next.size(); i < m_slots.size(); ++i)
        dropView(i);
    m_slots.resize(next.size());
    for (size_t i = 0; i < next.size(); ++i) {
        Slot &slot = m_slots[i];
        const auto [start, end] = next[i];
        // A chunk whose text stayed keeps its view and its measure.
        const bool same = !respaced && i < m_bounds.size() && m_bounds[i] == next[i] && sameSlice(old, text, start, end);
        if (same)
            continue;
        // The slot goes back to an estimated height until measure runs again; a view it has is
        // reused with the new text.
        slot.measuredWidth = -1;
        if (slot.view)
            slot.view->setContents(text.mid(start, end - start), lineSpacing);
    }
    m_bounds = std::move(next);
    m_topsWidth = -1;
    // Worked out once, from the first run's font or else the body font: a rough area per character
    // that serves until a first chunk is measured.
    if (m_fallbackArea <= 0) {
        const auto &runs = text.runs();
        const std::optional<FontDescription> font = runs.empty() ? std::nullopt : runs.front().attributes().font;
        const QFontMetricsF metrics(font ? font->toQFont() : TextFonts::body().normal.toQFont());
        m_fallbackArea = metrics.averageCharWidth() * (metrics.height() + std::max(0.0, lineSpacing.value_or(0)));
    }
}

double ParagraphChunks::slotHeight(size_t index, double width) const
{
    const Slot &slot = m_slots[index];
    if (slot.measuredWidth == width)
        return slot.height;
    // The area per character is taken as the same at any width: at 200 per character, 4000
    // characters take a height of 1000 at width 800 and 2000 at width 400.
    const double area = m_measuredCharacters > 0 ? m_measuredArea / m_measuredCharacters : m_fallbackArea;
    const auto [start, end] = m_bounds[index];
    return std::ceil(double(end - start) * area / width);
}

double ParagraphChunks::heightAt(double width)
{
    // m_tops holds one entry more than there are chunks: entry i is the top of chunk i and the
    // bottom of the one before, and the last is the whole height.
    if (width != m_topsWidth || m_tops.size() != m_slots.size() + 1) {
        m_tops.resize(m_slots.size() + 1);
        double top = 0;
        for (size_t i = 0; i < m_slots.size(); ++i) {
            m_tops[i] = top;
            top += slotHeight(i, width);
        }
        m_tops.back() = top;
        m_topsWidth = width;
    }
    return m_tops.back();
}

void ParagraphChunks::measure(size_t index, double width)
{
    Slot &slot = m_slots[index];
    if (!slot.view || slot.measuredWidth == width)
        return;
    slot.view->setWidth(width);
    slot.height = slot.view->measuredSize(width).height();
    slot.measuredWidth = width;
    const auto [start, end] = m_bounds[index];
    // A sum over all measures made, also repeated ones and those of earlier texts, so the estimate
    // settles as more chunks are laid out.
    m_measuredArea += slot.height * width;
    m_measuredCharacters += double(end - start);
    m_topsWidth = -1;
}

void ParagraphChunks::update()
{
    double width = m_owner.width();
    // Without a usable width the screen's stands in, so that heights can be estimated at all.
    if (!std::isfinite(width) || width <= 0) {
        const QScreen *screen = QGuiApplication::primaryScreen();
        width = screen ? screen->geometry().width() : 800;
    }
    const std::optional<QRectF> near = nearWindow(m_owner);
    (void)heightAt(width);
    if (near) {
        // The near area is taken as three window heights with the window in the middle: from -800
        // to 1600, the window is 0 to 800.
        const double windowHeight = near->height() / 3;
        // Gives the half-open range of chunks that touch a span, by binary search. With tops 0,
        // 100, 300 and a whole height of 600, the span 120 to 310 gives chunks 1 and 2.
        const auto within = [this](double top, double bottom) {
            const auto ends = m_tops.begin() + 1;
            const auto count = qsizetype(m_slots.size());
            const size_t first = size_t(std::upper_bound(ends, ends + count, top) - ends);
            const size_t end = size_t(std::upper_bound(m_tops.begin(), m_tops.begin() + count, bottom) - m_tops.begin());
            return std::pair(first, std::max(first, end));
        };
        const auto [shownFirst, shownEnd] = within(near->top() + windowHeight, near->bottom() - windowHeight);
        const auto [first, end] = within(near->top(), near->bottom());
        // Views are dropped half a window farther out than they are made, so small scrolls back
        // and forth do not make and delete the same chunk.
        const auto [keepFirst, keepEnd] = within(near->top() - windowHeight / 2, near->bottom() + windowHeight / 2);
        for (size_t i = 0; i < m_slots.size(); ++i) {
            if (m_slots[i].view && (i < keepFirst || i >= keepEnd))
                dropView(i);
        }
        // One chunk a frame, those in the window first, then the nearest
        // around it: a chunk costs a few milliseconds, a window of them more
        // than a frame.
        std::optional<size_t> next;
        for (size_t i = shownFirst; i < shownEnd && !next; ++i) {
            if (!m_slots[i].view)
                next = i;
        }
        for (size_t step = 0; !next && (shownEnd + step < end || shownFirst > first + step); ++step) {
            // Below first, then above. Past the first chunk the subtraction wraps to a huge index,
            // which `i < end` rejects.
            for (const size_t i : {shownEnd + step, shownFirst - step - 1}) {
                if (!next && i >= first && i < end && !m_slots[i].view)
                    next = i;
            }
        }
        if (next) {
            // The new frame asked for gives the next missing chunk its turn; once none is missing,
            // no more are asked for here.
            makeView(*next, width);
            measure(*next, width);
            if (QQuickWindow *w = m_owner.window())
                w->update();
        }
        // Catches views made earlier whose width or text has changed; measure returns at once for
        // the others.
        for (size_t i = first; i < end; ++i)
            measure(i, width);
    } else {
        // Only the views go: the slots keep their measures, so the paragraph keeps its height.
        for (size_t i = 0; i < m_slots.size(); ++i)
            dropView(i);
    }
    (void)heightAt(width);
    for (size_t i = 0; i < m_slots.size(); ++i) {
        if (ParagraphView *view = m_slots[i].view) {
            view->setPosition(QPointF(0, m_tops[i]));
            view->setWidth(width);
            // A kept view outside the near area may have no measure at this width and takes its
            // implicit height meanwhile.
            view->setHeight(m_slots[i].measuredWidth == width ? m_slots[i].height : view->implicitHeight());
        }
    }
    if (m_owner.implicitHeight() != m_tops.back() && m_owner.width() > 0)
        m_owner.setImplicitHeight(m_tops.back());
}

// Expects the slot to have no view, as it would be overwritten without being deleted. Properties
// are set between classBegin and componentComplete, as the QML engine does for an item it creates.
void ParagraphChunks::makeView(size_t index, double width)
{
    auto *view = new ParagraphView;
    // Laid out once, at its width.
    view->setWidth(width);
    if (QQmlContext *context = qmlContext(&m_owner))
        QQmlEngine::setContextForObject(view, context);
    static_cast<QQmlParserStatus *>(view)->classBegin();
    view->setObjectName(QStringLiteral("paragraphChunk-%1").arg(index));
    view->setContext(m_owner.context());
    view->setDark(m_owner.isDark());
    view->setSelectionColor(m_owner.selectionColor());
    view->setFadesWhenMade(false);
    const auto [start, end] = m_bounds[index];
    view->setContents(m_text.mid(start, end - start), m_lineSpacing);
    view->setParent(&m_owner);
    view->setParentItem(&m_owner);
    static_cast<QQmlParserStatus *>(view)->componentComplete();
    // The paragraph's menu and selection are the chunk's.
    connect(view, &ParagraphView::contextMenuRequested, &m_owner, [this, view](double x, double y) {
        Q_EMIT m_owner.contextMenuRequested(x + view->x(), y + view->y());
    });
    connect(view, &ParagraphView::selectionChanged, &m_owner, [this, view, start = start] {
        const auto [from, to] = view->selection();
        m_owner.select(int(start + from), int(start + to));
    });
    connect(view, &ParagraphView::linkActivated, &m_owner, &ParagraphView::linkActivated);
    // A formula that arrives in the chunk changes its height: measured
    // again at the window's next frame, which places the chunks below anew.
    connect(view, &QQuickItem::implicitHeightChanged, this, [this, view, index] {
        // The slot may hold another view by now. A negative measured width means a measure is
        // already due, as while measure itself resizes the view.
        if (index >= m_slots.size() || m_slots[index].view != view)
            return;
        Slot &slot = m_slots[index];
        if (slot.measuredWidth < 0 || view->implicitHeight() == slot.height)
            return;
        slot.measuredWidth = -1;
        m_topsWidth = -1;
        if (QQuickWindow *w = m_owner.window())
            w->update();
    });
    m_slots[index].view = view;
}

void ParagraphChunks::dropView(size_t index)
{
    // The slot is emptied before the delete, so signals sent meanwhile find no view in it. Its
    // height and measure stay, and the chunks below do not move.
    if (index < m_slots.size())
        delete std::exchange(m_slots[index].view, nullptr);
}

// Reaches only the views that exist; makeView gives later ones the owner's value.
void ParagraphChunks::setDark(bool dark)
{
    for (Slot &slot : m_slots) {
        if (slot.view)
            slot.view->setDark(dark);
    }
}

void ParagraphChunks::setSelectionColor(const QColor &color)
{
    for (Slot &slot : m_slots) {
        if (slot.view)
            slot.view->setSelectionColor(color);
    }
}

ParagraphView *ParagraphChunks::view(size_t index) const
{
    return index < m_slots.size() ? m_slots[index].view : nullptr;
}

// Lists chunks that have a view, in order, also those kept outside the window.
std::vector<size_t> ParagraphChunks::shown() const
{
    std::vector<size_t> views;
    for (size_t i = 0; i < m_slots.size(); ++i) {
        if (m_slots[i].view)
            views.push_back(i);
    }
    return views;
}

double ParagraphChunks::top(size_t index) const
{
    // The tops are those last worked out, so they can lag behind setText until heightAt or update
    // runs.
    return index < m_tops.size() ? m_tops[index] : 0;
}

} // namespace nemba
