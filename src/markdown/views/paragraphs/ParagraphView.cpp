#include "ParagraphView.h"

#include "Citations.h"
#include "Color.h"
#include "Conversions.h"
#include "ImageConfig.h"
#include "InlineMath.h"
#include "MarkdownContext.h"
#include "MarkdownController.h"
#include "MarkdownViewValues.h"
#include "NearWindow.h"
#include "ParagraphChunks.h"
#include "PixelMemory.h"
#include "foundation/async/TaskHandle.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QQuickWindow>
#include <QScreen>
#include <QSet>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QGlyphRun>
#include <QTextObjectInterface>

#include <atomic>
#include <cmath>
#include <cstring>

namespace nemba {

namespace {

std::atomic<int> g_layoutCount{0};

// A document lays itself out as it is filled, at its text width: setting the
// width it has already would lay all of it out again.
void setParagraphDocumentWidth(QTextDocument &document, double width)
{
    if (document.textWidth() != width)
        document.setTextWidth(width);
}

double secondsBetween(Instant from, Instant to)
{
    return std::chrono::duration<double>(to - from).count();
}

// Starts a controller call that nobody awaits; the controller may go first.
template<typename Call>
void reportUnawaited(MarkdownController *controller, Call call)
{
    if (!controller)
        return;
    (void)startTask([weak = QPointer<MarkdownController>(controller), call](CancellationToken) -> QCoro::Task<> {
        if (!weak)
            co_return;
        QCoro::Task<> task = call(*weak);
        co_await task;
    });
}

// A pill fades as it is drawn; a formula, like the text, by the fades laid
// over what was drawn (its picture drawn once, not at every step).
bool fadesAsDrawn(const AttributedText::Run &run)
{
    return run.attributes().attachment && run.attributes().attachment->fileType != LatexAttachmentData::kFileType;
}

QVariantMap menuItem(const TextContextMenuItem &item)
{
    return {{QStringLiteral("type"), QStringLiteral("item")}, {QStringLiteral("id"), item.id},
            {QStringLiteral("title"), item.title}};
}

} // namespace

// Draws citation pills: a rounded rectangle with the title, 4 points of
// padding at the sides and 2 above and below, in the current appearance.
class PillObject : public QObject, public QTextObjectInterface
{
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    explicit PillObject(ParagraphView &view)
        : m_view(view)
    {
    }

    QSizeF intrinsicSize(QTextDocument *, int position, const QTextFormat &) override
    {
        const auto pill = pillAt(position);
        return pill ? pill->pillSize() : QSizeF();
    }

    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *, int position, const QTextFormat &) override
    {
        const auto pill = pillAt(position);
        if (!pill || !pill->citationData())
            return;
        const AppAppearance appearance = m_view.isDark() ? AppAppearance::dark : AppAppearance::light;
        // The layout stands the pill on the baseline; its offset (the text font's
        // descender, negative) lowers it into the line's descent.
        const double offset = m_view.contents().attributesAt(position).baselineOffset.value_or(0);
        const QRectF pillRect = rect.translated(0, -offset);
        painter->save();
        painter->setOpacity(painter->opacity() * m_view.alphaAt(position));
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(pill->style().backgroundColor.resolved(appearance));
        painter->drawRoundedRect(pillRect, 6, 6);
        painter->setPen(pill->style().textColor.resolved(appearance));
        painter->setFont(pill->style().font.toQFont());
        painter->drawText(pillRect.adjusted(4, 2, -4, -2), Qt::AlignLeft | Qt::AlignVCenter, pill->citationData()->title);
        painter->restore();
    }

private:
    std::optional<InlineCitationAttachment> pillAt(int position) const
    {
        const auto attachment = m_view.contents().attributesAt(position).attachment;
        return attachment ? InlineCitationAttachment::from(*attachment) : std::nullopt;
    }

    ParagraphView &m_view;
};

// The paragraphs of one window waiting with their painting until they come
// near it, checked once after each frame (the frame that moved them).
class PaintWaitList : public QObject
{
    Q_OBJECT

public:
    static PaintWaitList *of(QQuickWindow *window)
    {
        auto *list = window->findChild<PaintWaitList *>(QString(), Qt::FindDirectChildrenOnly);
        return list ? list : new PaintWaitList(window);
    }

    void add(ParagraphView *view)
    {
        m_waiting.insert(view);
        if (!m_connection) {
            // Queued: after the frame, on this thread, whichever thread renders.
            m_connection = connect(static_cast<QQuickWindow *>(parent()), &QQuickWindow::frameSwapped, this,
                                   &PaintWaitList::check, Qt::QueuedConnection);
        }
    }
    void remove(ParagraphView *view)
    {
        m_waiting.remove(view);
        if (m_waiting.isEmpty())
            disconnect(std::exchange(m_connection, {}));
    }

private:
    explicit PaintWaitList(QQuickWindow *window)
        : QObject(window)
    {
    }

    void check()
    {
        QList<ParagraphView *> near;
        for (ParagraphView *view : std::as_const(m_waiting)) {
            if (view->isNearWindow())
                near.append(view);
        }
        for (ParagraphView *view : std::as_const(near))
            view->stopWaitingToPaint();
    }

    QSet<ParagraphView *> m_waiting;
    QMetaObject::Connection m_connection;
};

ParagraphView::ParagraphView(QQuickItem *parent)
    : QQuickPaintedItem(parent)
    , m_pillHandler(std::make_unique<PillObject>(*this))
    , m_mathHandler(std::make_unique<InlineMathObject>(*this))
{
    setAcceptedMouseButtons(Qt::LeftButton | Qt::RightButton);
    setAcceptHoverEvents(true);
    setCursor(Qt::IBeamCursor);
    setFlag(ItemIsFocusScope, false);
    m_document.setDocumentMargin(0);
    m_document.setUndoRedoEnabled(false);
    m_document.documentLayout()->registerHandler(paragraphText::kPillObjectType, m_pillHandler.get());
    m_document.documentLayout()->registerHandler(paragraphText::kMathObjectType, m_mathHandler.get());
    m_openUrl = MarkdownContext::fallback().openUrl();
    connect(this, &ParagraphView::contentsChanged, this, &ParagraphView::baselinesChanged);
    connect(this, &QQuickItem::widthChanged, this, &ParagraphView::baselinesChanged);
    connect(this, &QQuickItem::implicitHeightChanged, this, &ParagraphView::baselinesChanged);
}

ParagraphView::~ParagraphView()
{
    QObject::disconnect(m_chunkFrames);
    m_chunks.reset();
    QObject::disconnect(m_frameConnection);
    QObject::disconnect(m_tileConnection);
    if (m_paintWaitList)
        m_paintWaitList->remove(this);
}

bool ParagraphView::isNearWindow() const
{
    const std::optional<QRectF> near = nearWindow(*this);
    // Only the height counts: an empty paragraph has no area to intersect.
    return !near || (height() >= near->top() && 0 <= near->bottom());
}

QSGNode *ParagraphView::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data)
{
    // Hidden (far from the window, a column hides it), it gives its picture
    // back. Far from the window: keep what was drawn (or nothing) and paint once it
    // comes near. The UI thread waits while this runs, so its state is ours.
    if (isVisible() && !isNearWindow()) {
        if (!std::exchange(m_waitsToPaint, true))
            QMetaObject::invokeMethod(this, &ParagraphView::waitToPaint, Qt::QueuedConnection);
        return oldNode;
    }
    // Transparent, it paints once it shows: a new view fades in from
    // nothing at the fades' next step, and the formulas typeset meanwhile (a
    // streamed paragraph's come a few tens of milliseconds after its words)
    // are painted with its words then, once; a view given way to before its
    // first step (a display formula's text until its closing "$$" comes) is
    // never painted.
    if (opacity() == 0) {
        m_waitsToShow = true;
        return oldNode;
    }
    // In tiles the window shows the fades as it draws them: the text is
    // painted as if nothing faded, and a fade step paints nothing. Not while
    // a pill fades, as it fades as it is drawn.
    const bool tilesShowFades = PaintTiles::showsTiles(*this) && !m_tile && !attachmentFades();
    if (tilesShowFades != m_tilesShowFades) {
        m_tilesShowFades = tilesShowFades;
        // What was painted is of the other way.
        m_dirt.add({});
    }
    m_paintsForTiles = tilesShowFades;
    QSGNode *node = PaintTiles::update(*this, oldNode, data, m_dirt, [](QQuickPaintedItem &item, QSGNode *old, UpdatePaintNodeData *d) {
        return static_cast<ParagraphView &>(item).QQuickPaintedItem::updatePaintNode(old, d);
    });
    m_paintsForTiles = false;
    if (auto *tiles = dynamic_cast<PaintTiles *>(node)) {
        std::vector<PaintTiles::Fade> fades;
        if (tilesShowFades && !m_fades.empty()) {
            // The lines as painted (a measure at another width may have laid them out otherwise).
            layOutAtOwnWidth();
            for (const ErasePiece &piece : erasePieces(fadeSpans(), boundingRect()))
                fades.push_back({piece.rect, (255 - piece.erase) / 255.0});
        }
        tiles->setFades(fades);
    }
    return node;
}

void ParagraphView::waitToPaint()
{
    QQuickWindow *w = window();
    if (!m_waitsToPaint || !w)
        return;
    if (!m_paintWaitList) {
        m_paintWaitList = PaintWaitList::of(w);
        m_paintWaitList->add(this);
    }
}

void ParagraphView::stopWaitingToPaint()
{
    if (m_paintWaitList)
        m_paintWaitList->remove(this);
    m_paintWaitList = nullptr;
    if (std::exchange(m_waitsToPaint, false))
        repaintPart({});
}

int ParagraphView::layoutCount()
{
    return g_layoutCount.load();
}

void ParagraphView::setContext(MarkdownContext *context)
{
    if (context == m_context)
        return;
    m_context = context;
    if (!m_completed)
        m_openUrl = effectiveContext().openUrl();
    Q_EMIT contextChanged();
}

const MarkdownContext &ParagraphView::effectiveContext() const
{
    return m_context ? *m_context : MarkdownContext::fallback();
}

Clock &ParagraphView::clock() const
{
    return effectiveContext().clock();
}

AppAppearance ParagraphView::appearance() const
{
    return m_dark ? AppAppearance::dark : AppAppearance::light;
}

void ParagraphView::setContentsVariant(const QVariant &value)
{
    // Properties set while QML creates the item are applied once, when it completes.
    if (!m_completed && !m_hasContents) {
        m_contents = value.value<AttributedText>();
        m_deferred = true;
        return;
    }
    setContents(value.value<AttributedText>(), m_lineSpacing);
}

void ParagraphView::setLineSpacingValue(double value)
{
    std::optional<double> spacing;
    if (value >= 0)
        spacing = value;
    if (spacing == m_lineSpacing)
        return;
    if (!m_hasContents) {
        m_lineSpacing = spacing;
        Q_EMIT contentsChanged();
        return;
    }
    setContents(targetContents(), spacing);
}

void ParagraphView::setContents(const AttributedText &contents, std::optional<double> lineSpacing)
{
    appearance::update(appearance());
    if (m_hasContents && lineSpacing == m_lineSpacing && contents == targetContents())
        return;
    showContents(contents, lineSpacing, false);
}

void ParagraphView::showChunked(const AttributedText &contents, std::optional<double> lineSpacing)
{
    if (!m_chunks) {
        paragraphText::fill(m_document, AttributedText(), lineSpacing, appearance());
        m_chunks = std::make_unique<ParagraphChunks>(*this);
    }
    m_target.reset();
    m_fades.clear();
    releaseInk();
    m_contents = contents;
    m_lineSpacing = lineSpacing;
    m_hasContents = true;
    // Read as its plain text: a label made run by run would cost as much as the text.
    m_accessibleLabel = m_contents.string();
    m_sizeCache.clear();
    ++g_layoutCount;
    m_chunks->setText(contents, lineSpacing);
    m_anchor = std::min<int>(m_anchor, int(m_contents.length()));
    m_position = std::min<int>(m_position, int(m_contents.length()));
    if (!m_chunkFrames)
        followChunks();
    relayout();
    repaint();
    Q_EMIT contentsChanged();
    Q_EMIT fadingChanged();
    updateFrameRequests();
}

void ParagraphView::followChunks()
{
    QObject::disconnect(std::exchange(m_chunkFrames, {}));
    // Scrolling brings other chunks near: each frame looks.
    if (QQuickWindow *w = window(); w && m_chunks) {
        m_chunkFrames = connect(w, &QQuickWindow::afterAnimating, this, [this] {
            if (m_chunks)
                m_chunks->update();
        });
    }
}

void ParagraphView::showContents(const AttributedText &next, std::optional<double> lineSpacing, bool continuing)
{
    if (m_wrapping && ParagraphChunks::layoutWeight(next) > kChunkedLength) {
        showChunked(next, lineSpacing);
        return;
    }
    if (m_chunks) {
        // Back to one text, laid out whole.
        QObject::disconnect(std::exchange(m_chunkFrames, {}));
        m_chunks.reset();
        m_hasContents = false;
        m_contents = AttributedText();
    }
    // A copy: the text may be the one on its way, which is let go below.
    const AttributedText contents = next;
    const bool hadContents = m_hasContents;
    const qsizetype oldLength = m_hasContents ? m_contents.length() : 0;
    const bool animated = window() && effectiveContext().shouldAnimateText() && m_completed;
    // A long change while the text streams shows its first lines now, the
    // rest in the next frames. What shows already stays: the text never
    // shortens on its way.
    m_target.reset();
    std::optional<qsizetype> difference;
    if (m_hasContents && lineSpacing == m_lineSpacing)
        difference = continuing ? oldLength : paragraphText::firstDifference(m_contents, contents);
    AttributedText shown = contents;
    if (animated && difference) {
        const qsizetype reach = std::max(*difference + kLayoutPerFrame, oldLength + 1);
        const qsizetype cut = reach < contents.length() ? contents.string().indexOf(u'\n', reach) : -1;
        if (cut > 0) {
            shown = contents.left(cut);
            m_target = contents;
            m_targetStepped = true;
        }
    }
    // Only the text from the first change on is replaced (and laid out
    // again): with one block edited, all of it, objects' new sizes included.
    const bool oneBlock = m_document.blockCount() == 1;
    std::optional<qsizetype> changedFrom;
    if (difference) {
        changedFrom = paragraphText::replaceChangedTail(m_document, m_contents, shown, appearance(), difference);
        if (m_layoutStale && oneBlock && (*changedFrom < oldLength || shown.length() != oldLength)) {
            m_layoutStale = false;
            repaint();
        }
    } else {
        // A first text is laid out once, at the width it is first measured at.
        if (!hadContents) {
            double first = -1;
            if (m_wrapping && std::isfinite(width()) && width() > 0) {
                first = width();
            } else if (m_wrapping) {
                const QScreen *screen = QGuiApplication::primaryScreen();
                first = screen ? screen->geometry().width() : 800;
            }
            setParagraphDocumentWidth(m_document, first);
        }
        // The layout the filling makes asks the text's objects (pills,
        // formulas) for their sizes, which they read from the new text.
        m_contents = shown;
        paragraphText::fill(m_document, shown, lineSpacing, appearance());
    }
    m_contents = std::move(shown);
    m_lineSpacing = lineSpacing;
    m_hasContents = true;
    m_accessibleLabel = paragraphText::accessibilityLabel(m_contents);
    // Only the replaced part is read again: a streamed text grows a little at
    // a time. A right-to-left character a change took away may leave the mark
    // set, which only keeps the erase word by word.
    const QString &text = m_contents.string();
    const qsizetype readFrom = changedFrom ? std::min(*changedFrom, text.size()) : 0;
    m_mixedDirections = (changedFrom && m_mixedDirections)
        || std::any_of(text.cbegin() + readFrom, text.cend(), [](QChar c) {
               const QChar::Direction direction = c.direction();
               return direction == QChar::DirR || direction == QChar::DirAL || direction == QChar::DirRLE
                   || direction == QChar::DirRLO || direction == QChar::DirRLI;
           });
    m_sizeCache.clear();
    ++g_layoutCount;

    const qsizetype growth = m_contents.length() - oldLength;
    // A view's first text shows at once; only later growth fades per word.
    if (animated && hadContents && growth > 0) {
        const auto ranges = paragraphText::fadeInRanges(m_contents.string(), oldLength, growth);
        const Instant t0 = clock().now();
        const double step = kFadeSpread / double(std::max<size_t>(ranges.size(), 1));
        for (size_t i = 0; i < ranges.size(); ++i) {
            const auto offset = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(double(i) * step));
            m_fades.push_back({t0 + offset, ranges[i]});
        }
    } else {
        m_fades.clear();
        releaseInk();
    }
    m_anchor = std::min<int>(m_anchor, int(m_contents.length()));
    m_position = std::min<int>(m_position, int(m_contents.length()));
    relayout();
    if (changedFrom)
        repaintFrom(*changedFrom);
    else
        repaint();
    Q_EMIT contentsChanged();
    Q_EMIT fadingChanged();
    updateFrameRequests();
}

void ParagraphView::setDark(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    appearance::update(appearance());
    if (m_chunks)
        m_chunks->setDark(dark);
    if (m_hasContents && !m_chunks) {
        paragraphText::fill(m_document, m_contents, m_lineSpacing, appearance());
        m_laidOutWidth = -1;
        relayout();
    }
    repaint();
    Q_EMIT darkChanged();
}

void ParagraphView::setSelectionColor(const QColor &color)
{
    if (color == m_selectionColor)
        return;
    m_selectionColor = color;
    if (m_chunks)
        m_chunks->setSelectionColor(color);
    repaint();
    Q_EMIT selectionChanged();
}

void ParagraphView::setWrapping(bool wrapping)
{
    if (wrapping == m_wrapping)
        return;
    m_wrapping = wrapping;
    invalidateLayout();
    Q_EMIT contentsChanged();
}

void ParagraphView::invalidateLayout()
{
    m_layoutStale = false;
    m_sizeCache.clear();
    m_laidOutWidth = -2;
    m_document.markContentsDirty(0, m_document.characterCount());
    if (m_hasContents)
        relayout();
    repaint();
}

void ParagraphView::invalidateLayoutSoon()
{
    // Without a window, or in one not drawn (hidden, minimised, not shown
    // yet), no frame comes to do it.
    if (!window() || !window()->isExposed()) {
        invalidateLayout();
        return;
    }
    if (!std::exchange(m_layoutStale, true))
        polish();
}

void ParagraphView::updatePolish()
{
    QQuickPaintedItem::updatePolish();
    if (m_layoutStale)
        invalidateLayout();
}

QSizeF ParagraphView::measuredSize(double width)
{
    if (m_layoutStale)
        invalidateLayout();
    // Unwrapped text has one size whatever the width (no text width: no wrapping).
    if (!m_wrapping) {
        width = -1;
    } else if (!std::isfinite(width) || width <= 0) {
        const QScreen *screen = QGuiApplication::primaryScreen();
        width = screen ? screen->geometry().width() : 800;
    }
    if (m_chunks && width > 0)
        return {width, m_chunks->heightAt(width)};
    const qint64 key = std::llround(width * 10);
    const auto cached = m_sizeCache.constFind(key);
    if (cached != m_sizeCache.constEnd())
        return *cached;
    ++m_measureCount;
    if (width != m_laidOutWidth) {
        setParagraphDocumentWidth(m_document, width);
        m_laidOutWidth = width;
        ++g_layoutCount;
    }
    QSizeF size;
    if (!m_contents.isEmpty())
        size = QSizeF(std::ceil(m_document.idealWidth()), std::ceil(m_document.size().height()));
    m_sizeCache.insert(key, size);
    return size;
}

void ParagraphView::relayout()
{
    const QSizeF size = measuredSize(width());
    setImplicitSize(size.width(), size.height());
    if (m_chunks)
        m_chunks->update();
}

void ParagraphView::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.width() != oldGeometry.width()) {
        // Another width may wrap the words otherwise.
        m_inkValidTo = 0;
        m_lineX.clear();
        if (m_hasContents)
            relayout();
    }
    if (m_tile || newGeometry.height() > kMaxPaintedHeight)
        placeTile();
}

void ParagraphView::componentComplete()
{
    QQuickPaintedItem::componentComplete();
    m_openUrl = effectiveContext().openUrl();
    // The first text shows at once, never faded per word.
    if (std::exchange(m_deferred, false))
        setContents(std::exchange(m_contents, AttributedText()), m_lineSpacing);
    m_completed = true;
    if (m_fadesWhenMade && effectiveContext().fadesNewViews()) {
        m_creationFade = clock().now();
        setOpacity(0);
        Q_EMIT fadingChanged();
    }
    updateFrameRequests();
}

void ParagraphView::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickPaintedItem::itemChange(change, value);
    PaintTiles::releaseWhenHidden(*this, change);
    if (change == ItemOpacityHasChanged && value.realValue > 0 && std::exchange(m_waitsToShow, false))
        update();
    if (change == ItemSceneChange) {
        releaseInk();
        followChunks();
        if (m_chunks)
            m_chunks->update();
        // Another window (or none) checks again when it syncs.
        stopWaitingToPaint();
        QObject::disconnect(m_frameConnection);
        m_frameConnection = {};
        QObject::disconnect(m_tileConnection);
        m_tileConnection = {};
        updateFrameRequests();
        if (m_tile)
            placeTile();
    }
}

void ParagraphView::updateFrameRequests()
{
    QQuickWindow *w = window();
    // Without frames to come, the rest of a long change shows at once.
    if (m_target && !w) {
        showContents(*std::exchange(m_target, std::nullopt), m_lineSpacing, true);
        return;
    }
    // Fades step between frames, at the steps of the fades' time.
    if (isFading() && w) {
        if (!std::exchange(m_stepsFades, true))
            repaint();
        effectiveContext().atNextFadeStep(this, [this] { advanceAnimations(); });
    } else {
        m_stepsFades = false;
    }
    if (m_target && w) {
        if (!m_frameConnection)
            m_frameConnection = connect(w, &QQuickWindow::afterAnimating, this, &ParagraphView::onFrame);
    } else if (m_frameConnection) {
        QObject::disconnect(m_frameConnection);
        m_frameConnection = {};
    }
}

void ParagraphView::onFrame()
{
    if (m_target && !std::exchange(m_targetStepped, false)) {
        showContents(*std::exchange(m_target, std::nullopt), m_lineSpacing, true);
        m_targetStepped = false;
    }
    // The rest of a long change asks for its frames itself: its fades may
    // lie outside the window, or it may bring none.
    if (QQuickWindow *w = window(); w && m_target)
        w->update();
    updateFrameRequests();
}

void ParagraphView::advanceAnimations()
{
    const bool wasFading = isFading();
    const Instant now = clock().now();
    // A second step within one step of the fades' time would paint the same picture.
    if (std::exchange(m_lastStep, now) == now) {
        updateFrameRequests();
        return;
    }
    // Only the lines of the words that fade change; the creation fade is the item's opacity.
    const QRectF changed = fadingRect();
    std::erase_if(m_fades, [&](const Fade &fade) { return secondsBetween(fade.start, now) / kFadeDuration >= 1; });
    // Once nothing fades, nothing copies the text drawn whole (a paragraph
    // out of sight may not paint again for a long time).
    if (m_fades.empty())
        releaseInk();
    if (m_creationFade) {
        const double progress = secondsBetween(*m_creationFade, now) / kFadeDuration;
        setOpacity(std::clamp(progress, 0.0, 1.0));
        if (progress >= 1)
            m_creationFade.reset();
    }
    // Lines outside the window are not painted at each step (a reply's
    // fading words often lie below it, or have scrolled past): they are
    // painted whole when they show, or once when their fades end.
    if (!changed.isEmpty()) {
        if (!showsInWindow(changed)) {
            m_fadePaintSkipped = true;
        } else if (m_tilesShowFades && !m_tile) {
            // The window shows the step as it draws the text: nothing to paint.
            m_fadePaintSkipped = false;
            update();
        } else {
            // A part given after the whole in one frame would replace it: keep the whole.
            const bool whole = std::exchange(m_fadePaintSkipped, false) || m_wholeRepaintPending;
            repaintPart(whole ? QRect() : changed.toAlignedRect());
        }
    }
    if (m_fadePaintSkipped && m_fades.empty()) {
        m_fadePaintSkipped = false;
        if (m_tilesShowFades && !m_tile)
            update();
        else
            repaint();
    }
    if (wasFading != isFading())
        Q_EMIT fadingChanged();
    updateFrameRequests();
}

QRectF ParagraphView::fadingRect() const
{
    if (m_fades.empty())
        return {};
    qsizetype first = m_fades.front().range.location;
    qsizetype last = first;
    for (const Fade &fade : m_fades) {
        first = std::min(first, fade.range.location);
        last = std::max(last, fade.range.location + fade.range.length);
    }
    const auto lineRect = [&](qsizetype position) -> QRectF {
        const QTextBlock block = m_document.findBlock(int(position));
        const QTextLayout *layout = block.isValid() ? block.layout() : nullptr;
        const QTextLine line = layout ? layout->lineForTextPosition(int(position - block.position())) : QTextLine();
        if (!line.isValid())
            return {};
        return QRectF(0, layout->position().y() + line.y(), width(), line.height());
    };
    const QRectF top = lineRect(first);
    const QRectF bottom = lineRect(std::max(first, last - 1));
    if (top.isNull() || bottom.isNull())
        return boundingRect();
    // Glyphs reach a little past their lines.
    const double reach = 4 + std::max(0.0, m_lineSpacing.value_or(0));
    return (top | bottom).adjusted(0, -reach, 0, reach) & boundingRect();
}

bool ParagraphView::showsInWindow(const QRectF &rect) const
{
    const QQuickWindow *w = window();
    return w && mapRectToScene(rect).intersects(QRectF(0, 0, w->width(), w->height()));
}

double ParagraphView::alphaAt(qsizetype index) const
{
    if (m_fades.empty())
        return 1;
    const Instant now = clock().now();
    for (const Fade &fade : m_fades) {
        if (index >= fade.range.location && index < fade.range.location + fade.range.length) {
            const double elapsed = secondsBetween(fade.start, now);
            return elapsed < 0 ? 0 : paragraphText::fadeAlpha(elapsed / kFadeDuration);
        }
    }
    return 1;
}

std::vector<ParagraphView::FadeSpan> ParagraphView::fadeSpans() const
{
    std::vector<FadeSpan> spans;
    if (m_fades.empty())
        return spans;
    const Instant now = clock().now();
    const qsizetype length = m_contents.length();
    const auto &runs = m_contents.runs();
    const auto add = [&spans](qsizetype from, qsizetype to, double alpha) {
        if (!spans.empty() && spans.back().end == from && spans.back().alpha == alpha)
            spans.back().end = to;
        else
            spans.push_back({from, to, alpha});
    };
    // Fades and runs both go forward through the text, so one walk serves all.
    size_t runIndex = 0;
    for (const Fade &fade : m_fades) {
        const qsizetype end = fade.range.location + fade.range.length;
        if (end > length)
            continue;
        const double elapsed = secondsBetween(fade.start, now);
        const double alpha = elapsed < 0 ? 0 : paragraphText::fadeAlpha(elapsed / kFadeDuration);
        while (runIndex > 0 && (runIndex >= runs.size() || runs[runIndex].start > fade.range.location))
            --runIndex;
        qsizetype at = fade.range.location;
        qsizetype spanStart = at;
        for (; runIndex < runs.size() && at < end; ++runIndex) {
            const AttributedText::Run &run = runs[runIndex];
            const qsizetype runEnd = run.start + run.length;
            if (runEnd <= at)
                continue;
            const qsizetype pieceEnd = std::min(runEnd, end);
            if (fadesAsDrawn(run)) {
                if (at > spanStart)
                    add(spanStart, at, alpha);
                spanStart = pieceEnd;
            }
            at = pieceEnd;
            if (pieceEnd < runEnd)
                break;
        }
        if (at > spanStart)
            add(spanStart, at, alpha);
    }
    return spans;
}

// A texture as tall as a very long paragraph may exceed what the scene graph
// can hold, so past this height only the part inside the window is painted,
// by a tile that follows the window.
class ParagraphTile : public QQuickPaintedItem
{
public:
    explicit ParagraphTile(ParagraphView &paragraph)
        : QQuickPaintedItem(&paragraph)
        , m_paragraph(paragraph)
    {
    }

    void paint(QPainter *painter) override
    {
        painter->translate(-x(), -y());
        // A part of the tile comes clipped to that part.
        const QRectF tile(x(), y(), width(), height());
        m_paragraph.paintRegion(painter, painter->hasClipping() ? painter->clipBoundingRect() & tile : tile);
    }

    // Paints `part` of the paragraph (its coordinates; null: the whole tile) again.
    void repaintPart(const QRect &part)
    {
        if (part.isNull()) {
            m_dirt.add({});
        } else {
            const QRectF inside = QRectF(part).translated(-x(), -y()) & QRectF(0, 0, width(), height());
            if (inside.isEmpty())
                return;
            m_dirt.add(inside);
        }
        update();
    }

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override
    {
        QQuickPaintedItem::itemChange(change, value);
        PaintTiles::releaseWhenHidden(*this, change);
    }

    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *data) override
    {
        QSGNode *node = PaintTiles::update(*this, old, data, m_dirt, [](QQuickPaintedItem &item, QSGNode *node, UpdatePaintNodeData *d) {
            return static_cast<ParagraphTile &>(item).QQuickPaintedItem::updatePaintNode(node, d);
        });
        // The paragraph paints through this tile alone: a whole repaint it
        // asked for is done (left pending, every fade step after it would
        // paint the whole tile again).
        m_paragraph.m_wholeRepaintPending = false;
        return node;
    }

private:
    PaintDirt m_dirt;

private:
    ParagraphView &m_paragraph;
};

void ParagraphView::repaint()
{
    m_inkValidTo = 0;
    m_lineX.clear();
    m_wholeRepaintPending = true;
    repaintPart({});
}

void ParagraphView::repaintFrom(qsizetype position)
{
    // The lines as laid out for painting; otherwise (or in a tile) all of it.
    const bool laidOut = m_wrapping ? width() > 0 && m_laidOutWidth == width() : m_laidOutWidth == -1;
    const QTextBlock block = m_document.findBlock(int(std::max<qsizetype>(0, position - 1)));
    const QTextLayout *layout = block.isValid() ? block.layout() : nullptr;
    if (!laidOut || !layout || layout->lineCount() == 0) {
        repaint();
        return;
    }
    // From the line before the change's (a word that grew may pull a line's
    // end along), glyphs reaching a little past their lines.
    const QTextLine line = layout->lineForTextPosition(int(std::max<qsizetype>(0, position - 1) - block.position()));
    const int number = line.isValid() ? line.lineNumber() : 0;
    const QTextLine before = layout->lineAt(std::max(0, number - 1));
    const double reach = 4 + std::max(0.0, m_lineSpacing.value_or(0)) + (number == 0 ? before.height() : 0);
    const double top = std::max(0.0, layout->position().y() + before.y() - reach);
    m_inkValidTo = std::min(m_inkValidTo, top);
    // Places measured on the lines before stay; from a block's first line
    // on, the block before it is measured again too.
    const qsizetype stale = number > 0 ? block.position() + before.textStart() : std::max(0, block.previous().position());
    m_lineX.removeIf([stale](const QHash<quint64, double>::iterator &entry) { return qsizetype(entry.key() & 0xffffffff) >= stale; });
    repaintPart(QRectF(0, top, width(), std::max(height(), implicitHeight()) - top + reach).toAlignedRect());
}

void ParagraphView::repaintPart(const QRect &part)
{
    m_dirt.add(part);
    QQuickPaintedItem::update(part);
    if (m_tile)
        static_cast<ParagraphTile *>(m_tile)->repaintPart(part);
}

void ParagraphView::placeTile()
{
    const bool tall = height() > kMaxPaintedHeight;
    setFlag(ItemHasContents, !tall);
    if (!tall) {
        delete m_tile;
        m_tile = nullptr;
        QObject::disconnect(m_tileConnection);
        m_tileConnection = {};
        return;
    }
    if (!m_tile)
        m_tile = new ParagraphTile(*this);
    QQuickWindow *w = window();
    if (w && !m_tileConnection)
        m_tileConnection = connect(w, &QQuickWindow::afterAnimating, this, &ParagraphView::placeTile);
    QRectF visible = boundingRect();
    if (w)
        visible &= mapRectFromScene(QRectF(0, 0, w->width(), w->height()));
    // A quarter of a window's height around what shows, its ends on steps of
    // another quarter: a scroll (a streamed reply keeping its end in sight)
    // moves the tile, which paints it all again, only once per step.
    const double margin = w ? w->height() / 4.0 : 0;
    const double step = w ? std::max(1.0, std::floor(w->height() / 4.0)) : 1;
    const double top = std::max(0.0, std::floor((visible.top() - margin) / step) * step);
    const double bottom = std::min(height(), std::ceil((visible.bottom() + margin) / step) * step);
    const QRectF rect(0, top, width(), std::max(0.0, bottom - top));
    if (QRectF(m_tile->x(), m_tile->y(), m_tile->width(), m_tile->height()) != rect) {
        m_tile->setPosition(rect.topLeft());
        m_tile->setSize(rect.size());
        static_cast<ParagraphTile *>(m_tile)->repaintPart({});
    }
}

void ParagraphView::paint(QPainter *painter)
{
    m_wholeRepaintPending = false;
    // An update of a part of the item comes clipped to that part.
    paintRegion(painter, painter->hasClipping() ? painter->clipBoundingRect() & boundingRect() : boundingRect());
}

void ParagraphView::releaseInk()
{
    m_ink = QImage();
    m_fadeScratch = QImage();
}

bool ParagraphView::prepareInk(QPainter *painter, QAbstractTextDocumentLayout::PaintContext context, bool fading)
{
    // A tall paragraph paints through a tile that moves. Pills fade as they
    // are drawn, not by the erase: while one fades the text is drawn as
    // usual. The copy must land pixel for pixel: only a painter that scales
    // evenly and moves by whole pixels takes it.
    const QTransform device = painter->deviceTransform();
    const double ratio = device.m11();
    const bool onPixels = device.type() <= QTransform::TxScale && ratio > 0 && device.m22() == ratio
        && device.dx() == std::round(device.dx()) && device.dy() == std::round(device.dy());
    const QSize pixels(int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio)));
    if (!fading || m_tile || height() > kMaxPaintedHeight || !onPixels || pixels.isEmpty() || attachmentFades()) {
        releaseInk();
        return false;
    }
    if (m_ink.width() != pixels.width() || m_ink.devicePixelRatio() != ratio) {
        m_ink = QImage{};
        m_inkValidTo = 0;
    }
    // Rows still as drawn: above the first line drawn again.
    int validRows = std::clamp(int(std::floor(m_inkValidTo * ratio)), 0, pixels.height());
    if (m_ink.height() < pixels.height()) {
        // A few lines' rows to spare: the text grows a line at a time.
        constexpr int inkRowStep = 128;
        QImage grown = pixelImage(QSize(pixels.width(), (pixels.height() + inkRowStep - 1) / inkRowStep * inkRowStep));
        validRows = std::min(validRows, m_ink.height());
        for (int y = 0; y < validRows; ++y)
            std::memcpy(grown.scanLine(y), m_ink.constScanLine(y), size_t(grown.bytesPerLine()));
        grown.setDevicePixelRatio(ratio);
        m_ink = std::move(grown);
    }
    if (validRows < pixels.height()) {
        const QRectF stale(0, validRows / ratio, width(), (pixels.height() - validRows) / ratio);
        QPainter ink(&m_ink);
        ink.setCompositionMode(QPainter::CompositionMode_Source);
        ink.fillRect(stale, Qt::transparent);
        ink.setCompositionMode(QPainter::CompositionMode_SourceOver);
        ink.setRenderHints(painter->renderHints());
        ink.setClipRect(stale);
        context.clip = stale;
        m_document.documentLayout()->draw(&ink, context);
        m_inkRowsDrawn += pixels.height() - validRows;
    }
    m_inkValidTo = pixels.height() / ratio;
    return true;
}

void ParagraphView::drawFadedInk(QPainter *painter, const QRectF &region, const std::vector<ErasePiece> &pieces)
{
    // The region in the text's pixels, as the copy covers it.
    const double ratio = m_ink.devicePixelRatio();
    const QRect inkRect(QPoint(), QSize(m_ink.width(), int(std::ceil(height() * ratio))));
    const QRect area = QRect(QPoint(int(std::floor(region.left() * ratio)), int(std::floor(region.top() * ratio))),
                             QPoint(int(std::ceil(region.right() * ratio)) - 1, int(std::ceil(region.bottom() * ratio)) - 1))
        & inkRect & QRect(QPoint(), m_ink.size());
    if (area.isEmpty())
        return;
    // The copy, erased by the fades, is made in a picture of its own (kept
    // for the next step) and replaces what lies under it in one go.
    if (m_fadeScratch.width() < area.width() || m_fadeScratch.height() < area.height()) {
        m_fadeScratch = pixelImage(QSize(std::max(m_fadeScratch.width(), area.width()), std::max(m_fadeScratch.height(), area.height())));
    }
    uchar *scratch = m_fadeScratch.bits();
    const qsizetype stride = m_fadeScratch.bytesPerLine();
    const size_t rowBytes = size_t(area.width()) * 4;
    for (int y = 0; y < area.height(); ++y)
        std::memcpy(scratch + y * stride, m_ink.constScanLine(area.top() + y) + size_t(area.left()) * 4, rowBytes);
    for (const ErasePiece &piece : pieces) {
        // As a fill of the rectangle without antialiasing covers it.
        const QRect cover = QRect(QPoint(int(std::lround(piece.rect.left() * ratio)), int(std::lround(piece.rect.top() * ratio))),
                                  QPoint(int(std::lround(piece.rect.right() * ratio)) - 1,
                                         int(std::lround(piece.rect.bottom() * ratio)) - 1))
            & area;
        if (cover.isEmpty())
            continue;
        for (int y = cover.top(); y <= cover.bottom(); ++y) {
            scalePremultipliedPixels(scratch + (y - area.top()) * stride + (cover.left() - area.left()) * 4, cover.width(),
                                 unsigned(255 - piece.erase));
        }
    }
    const QImage shown(static_cast<const uchar *>(scratch), area.width(), area.height(), stride, QImage::Format_ARGB32_Premultiplied);
    painter->save();
    // What lies under the copy is transparent: the copy replaces it.
    painter->setCompositionMode(QPainter::CompositionMode_Source);
    painter->drawImage(QRectF(area.left() / ratio, area.top() / ratio, area.width() / ratio, area.height() / ratio), shown,
                       QRectF(QPointF(), QSizeF(area.size())));
    painter->restore();
}

bool ParagraphView::attachmentFades() const
{
    if (m_fades.empty())
        return false;
    // Only the runs from the first fade's start on are read.
    qsizetype from = m_fades.front().range.location;
    for (const Fade &fade : m_fades)
        from = std::min(from, fade.range.location);
    const auto &runs = m_contents.runs();
    auto run = std::upper_bound(runs.cbegin(), runs.cend(), from,
                                [](qsizetype at, const AttributedText::Run &r) { return at < r.start + r.length; });
    for (; run != runs.cend(); ++run) {
        if (!fadesAsDrawn(*run))
            continue;
        const qsizetype start = run->start;
        const qsizetype end = start + run->length;
        if (std::any_of(m_fades.cbegin(), m_fades.cend(), [&](const Fade &fade) {
                return start < fade.range.location + fade.range.length && end > fade.range.location;
            }))
            return true;
    }
    return false;
}

void ParagraphView::layOutAtOwnWidth()
{
    if (m_wrapping && width() > 0 && width() != m_laidOutWidth) {
        setParagraphDocumentWidth(m_document, width());
        m_laidOutWidth = width();
    } else if (!m_wrapping && m_laidOutWidth != -1) {
        setParagraphDocumentWidth(m_document, -1);
        m_laidOutWidth = -1;
    }
}

void ParagraphView::paintRegion(QPainter *painter, const QRectF &region)
{
    ++m_paintCount;
    if (!m_hasContents || m_contents.isEmpty())
        return;
    layOutAtOwnWidth();
    const QColor textColor = Color::theme(ThemeColor::foregroundPrimary750).resolved(appearance());
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, textColor);
    // The whole region: an item's texture is not painted again when it
    // scrolls into view, so what lay outside the window must be drawn too.
    // Only a very tall paragraph's tile follows the window.
    const QRectF visible = region;
    painter->setClipRect(visible, Qt::IntersectClip);

    const int selectionStart = std::min(m_anchor, m_position);
    const int selectionEnd = std::max(m_anchor, m_position);
    if (selectionStart != selectionEnd) {
        QTextCursor cursor(&m_document);
        cursor.setPosition(selectionStart);
        cursor.setPosition(selectionEnd, QTextCursor::KeepAnchor);
        QTextCharFormat format;
        format.setBackground(m_selectionColor);
        context.selections.append({cursor, format});
    }

    // Painted for tiles that show the fades themselves, the text shows whole.
    const std::vector<FadeSpan> fading = m_paintsForTiles ? std::vector<FadeSpan>() : fadeSpans();
    const bool copies = prepareInk(painter, context, !fading.empty());
    if (!copies) {
        context.clip = visible;
        m_document.documentLayout()->draw(painter, context);
    }
    if (fading.empty())
        return;
    const std::vector<ErasePiece> pieces = erasePieces(fading, visible);
    if (copies) {
        drawFadedInk(painter, visible, pieces);
        return;
    }

    // Fading text is drawn as usual above, then erased by (1 - alpha) of its
    // fade: that multiplies the fade into everything drawn there (glyphs,
    // backgrounds, underlines) for a rectangle per piece and line, whatever
    // the paragraph's length. The item's texture starts transparent, so
    // nothing but the text is touched.
    painter->save();
    painter->setCompositionMode(QPainter::CompositionMode_DestinationOut);
    for (const ErasePiece &piece : pieces)
        painter->fillRect(piece.rect, QColor(0, 0, 0, piece.erase));
    painter->restore();
}

std::vector<ParagraphView::ErasePiece> ParagraphView::erasePieces(const std::vector<FadeSpan> &fading, const QRectF &visible) const
{
    std::vector<ErasePiece> pieces;
    size_t next = 0;
    for (QTextBlock block = m_document.findBlock(int(fading.front().start)); block.isValid() && next < fading.size();
         block = block.next()) {
        const QTextLayout *layout = block.layout();
        // Lines are placed relative to their layout.
        const QPointF origin = layout->position();
        const int blockPosition = block.position();
        for (int i = 0; i < layout->lineCount() && next < fading.size(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const int lineStart = blockPosition + line.textStart();
            const int lineEnd = lineStart + line.textLength();
            const double top = origin.y() + line.y();
            if (top > visible.bottom()) {
                next = fading.size();
                break;
            }
            if (top + line.height() >= visible.top()) {
                // Neighbouring pieces that erase by the same amount (a long
                // append's words start a few milliseconds apart, so many share
                // one 8-bit step) are one rectangle, and a piece's end is
                // measured only where a rectangle ends: each measure walks the
                // line. Not in a text with right-to-left parts, where
                // neighbours in the text need not be neighbours on the line.
                qsizetype measuredAt = -1;
                double measuredX = 0;
                qsizetype runFrom = -1;
                qsizetype runTo = -1;
                int runErase = 0;
                // A place on the line, measured once while the line stays.
                const auto xAt = [&](qsizetype position) {
                    const quint64 key = (quint64(lineStart) << 32) | quint64(position);
                    const auto known = m_lineX.constFind(key);
                    if (known != m_lineX.constEnd())
                        return *known;
                    const double x = line.cursorToX(int(position - blockPosition));
                    m_lineX.insert(key, x);
                    return x;
                };
                const auto erase = [&] {
                    if (runTo <= runFrom || runErase == 0)
                        return;
                    const double x0 = runFrom == measuredAt ? measuredX : xAt(runFrom);
                    const double x1 = xAt(runTo);
                    measuredAt = runTo;
                    measuredX = x1;
                    pieces.push_back({QRectF(origin.x() + std::min(x0, x1), top, std::abs(x1 - x0), line.height()), runErase});
                };
                for (size_t k = next; k < fading.size() && fading[k].start < lineEnd; ++k) {
                    const qsizetype from = std::max<qsizetype>(fading[k].start, lineStart);
                    const qsizetype to = std::min<qsizetype>(fading[k].end, lineEnd);
                    if (to <= from)
                        continue;
                    const int amount = int(std::lround(255 * (1 - fading[k].alpha)));
                    if (from == runTo && amount == runErase && !m_mixedDirections) {
                        runTo = to;
                        continue;
                    }
                    erase();
                    runFrom = from;
                    runTo = to;
                    runErase = amount;
                }
                erase();
            }
            while (next < fading.size() && fading[next].end <= lineEnd)
                ++next;
        }
    }
    return pieces;
}

int ParagraphView::positionAt(QPointF point) const
{
    const int hit = m_document.documentLayout()->hitTest(point, Qt::FuzzyHit);
    return std::clamp(hit, 0, int(m_contents.length()));
}

QString ParagraphView::linkAt(QPointF point) const
{
    return m_document.documentLayout()->anchorAt(point);
}

void ParagraphView::openLink(const QString &href)
{
    const auto url = lenientURL(href);
    // Only http, https, mailto and our own scheme open; bot text decides the rest.
    if (!url || !isOpenableLinkURL(*url))
        return;
    Q_EMIT linkActivated(*url);
    if (m_openUrl)
        m_openUrl(*url);
}

QString ParagraphView::selectedText() const
{
    if (m_anchor == m_position)
        return {};
    const int from = std::min(m_anchor, m_position);
    const int to = std::max(m_anchor, m_position);
    return paragraphText::copiedText(m_contents.string().mid(from, to - from));
}

void ParagraphView::copy() const
{
    const QString text = selectedText();
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

void ParagraphView::selectAll()
{
    select(0, int(m_contents.length()));
}

void ParagraphView::select(int start, int end)
{
    const int length = int(m_contents.length());
    m_anchor = std::clamp(start, 0, length);
    m_position = std::clamp(end, 0, length);
    repaint();
    Q_EMIT selectionChanged();
}

void ParagraphView::mousePressEvent(QMouseEvent *event)
{
    const QPointF point = event->position();
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    forceActiveFocus(Qt::MouseFocusReason);
    const int position = positionAt(point);
    if (event->modifiers() & Qt::ShiftModifier)
        m_position = position;
    else
        m_anchor = m_position = position;
    m_dragged = false;
    m_pressedLink = linkAt(point);
    repaint();
    Q_EMIT selectionChanged();
    event->accept();
}

void ParagraphView::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const int position = positionAt(event->position());
    if (position != m_position) {
        m_position = position;
        m_dragged = true;
        repaint();
        Q_EMIT selectionChanged();
    }
    event->accept();
}

void ParagraphView::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() == Qt::RightButton) {
        Q_EMIT contextMenuRequested(event->position().x(), event->position().y());
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    const QString link = linkAt(event->position());
    if (!m_dragged && !m_pressedLink.isEmpty() && link == m_pressedLink)
        openLink(link);
    m_pressedLink.clear();
}

void ParagraphView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    QTextCursor cursor(&m_document);
    cursor.setPosition(positionAt(event->position()));
    cursor.select(QTextCursor::WordUnderCursor);
    select(cursor.anchor(), cursor.position());
    m_dragged = true;
    event->accept();
}

void ParagraphView::hoverMoveEvent(QHoverEvent *event)
{
    setCursor(linkAt(event->position()).isEmpty() ? Qt::IBeamCursor : Qt::PointingHandCursor);
    QQuickPaintedItem::hoverMoveEvent(event);
}

void ParagraphView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copy();
        event->accept();
    } else if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        event->accept();
    } else {
        QQuickPaintedItem::keyPressEvent(event);
    }
}

QVariantList ParagraphView::contextMenuEntries()
{
    m_menuSelectedText = selectedText();
    QVariantList entries;
    const auto menu = effectiveContext().config().resolvedTextContextMenu();
    if (!menu)
        return entries;
    MarkdownController *controller = effectiveContext().controller();
    for (const TextContextMenuGroup &group : menu->menuGroups) {
        QVariantList items;
        for (const TextContextMenuItem &item : group.items) {
            items.append(menuItem(item));
            if (item.id != kSelectMoreTextItemID) {
                reportUnawaited(controller, [id = item.id, text = m_menuSelectedText](MarkdownController &c) {
                    return c.contextMenuItemShown(id, text);
                });
            }
        }
        if (group.displayInline) {
            entries.append(items);
        } else {
            entries.append(QVariantMap{{QStringLiteral("type"), QStringLiteral("submenu")},
                                       {QStringLiteral("title"), group.title.value_or(QString())},
                                       {QStringLiteral("items"), items}});
        }
        entries.append(QVariantMap{{QStringLiteral("type"), QStringLiteral("separator")}});
    }
    return entries;
}

void ParagraphView::activateMenuEntry(const QString &id)
{
    MarkdownController *controller = effectiveContext().controller();
    if (id == kSelectMoreTextItemID) {
        if (controller)
            controller->setTextSelectionRequested(true);
        return;
    }
    reportUnawaited(controller, [id, text = m_menuSelectedText](MarkdownController &c) {
        return c.contextMenuItemSelected(id, text);
    });
}

std::pair<double, double> ParagraphView::baselines()
{
    if (!m_hasContents || m_contents.isEmpty())
        return {height(), height()};
    // The lines as painted: at the item's width (paint lays out the same way).
    if (m_wrapping && width() > 0 && width() != m_laidOutWidth) {
        setParagraphDocumentWidth(m_document, width());
        m_laidOutWidth = width();
        ++g_layoutCount;
    } else if (!m_wrapping && m_laidOutWidth != -1) {
        setParagraphDocumentWidth(m_document, -1);
        m_laidOutWidth = -1;
    }
    // The document lays itself out lazily; its size finishes the layout.
    (void)m_document.size();
    const auto baseline = [](const QTextBlock &block, bool last) {
        const QTextLayout *layout = block.layout();
        if (!layout || layout->lineCount() == 0)
            return std::optional<double>();
        const QTextLine line = layout->lineAt(last ? layout->lineCount() - 1 : 0);
        return std::optional<double>(layout->position().y() + line.y() + line.ascent());
    };
    const auto first = baseline(m_document.firstBlock(), false);
    const auto last = baseline(m_document.lastBlock(), true);
    return {first.value_or(height()), last.value_or(height())};
}

} // namespace nemba

#include "ParagraphView.moc"
