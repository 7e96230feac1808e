#pragma once

#include "AttributedText.h"
#include "MarkdownContext.h"
#include "MarkdownViewValues.h"
#include "PaintTiles.h"
#include "ParagraphText.h"
#include "foundation/time/Clock.h"

#include <QAbstractTextDocumentLayout>
#include <QColor>
#include <QHash>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QSizeF>
#include <QTextDocument>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

class QTextLine;

namespace nemba {

class MarkdownController;
class PaintWaitList;
class ParagraphChunks;

// One paragraph-like block of a reply: a read-only, selectable text laid out
// from attributed runs. Text appended while a reply streams fades in word by
// word (alphas applied when painting, so a frame never lays out again); links
// open on click through the link predicate; the context menu carries the
// host's entries; the accessibility label speaks citations by their labels.
class ParagraphView : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT

    // The document's context; none reads the defaults.
    Q_PROPERTY(nemba::MarkdownContext *context READ context WRITE setContext NOTIFY contextChanged)
    // An AttributedText.
    Q_PROPERTY(QVariant contents READ contentsVariant WRITE setContentsVariant NOTIFY contentsChanged)
    // Extra space between lines; negative means none.
    Q_PROPERTY(double lineSpacing READ lineSpacingValue WRITE setLineSpacingValue NOTIFY contentsChanged)
    Q_PROPERTY(bool dark READ isDark WRITE setDark NOTIFY darkChanged)
    Q_PROPERTY(QColor selectionColor READ selectionColor WRITE setSelectionColor NOTIFY selectionChanged)
    Q_PROPERTY(QString accessibleLabel READ accessibleLabel NOTIFY contentsChanged)
    Q_PROPERTY(QString selectedText READ selectedText NOTIFY selectionChanged)
    Q_PROPERTY(bool fading READ isFading NOTIFY fadingChanged)
    // The width the text takes without wrapping (up to the screen's width).
    Q_PROPERTY(double idealWidth READ idealWidth NOTIFY contentsChanged)
    // False: lines never wrap and the text is as wide as its longest line.
    Q_PROPERTY(bool wrapping READ isWrapping WRITE setWrapping NOTIFY contentsChanged)
    // Baselines of the first and the last line from the top, at the item's
    // width: a list marker beside the block is placed by them.
    Q_PROPERTY(double firstBaseline READ firstBaseline NOTIFY baselinesChanged)
    Q_PROPERTY(double lastBaseline READ lastBaseline NOTIFY baselinesChanged)

public:
    explicit ParagraphView(QQuickItem *parent = nullptr);
    ~ParagraphView() override;

    // Seconds each fade lasts, and over which one update's fades start.
    static constexpr double kFadeDuration = 0.5;
    static constexpr double kFadeSpread = 0.1;
    // Taller than this, only the part of the text inside the window is
    // painted: a texture that tall may exceed the largest one, and painting
    // it all again (a long code block's next highlight) takes longer than a frame.
    static constexpr double kMaxPaintedHeight = 1024;
    // Characters of a long change one frame lays out, at most to the next
    // line's end: a code block's next highlight can bring a hundred new
    // lines at once, whose layout and first paint would take a frame and
    // more. The rest follows over the next frames, about forty lines of code
    // a frame.
    static constexpr qsizetype kLayoutPerFrame = 700;
    // A wrapping text that weighs more than this to lay out (its characters,
    // and a few dozen for each run of style) shows in chunks, each laid out
    // only near the window (see ParagraphChunks).
    static constexpr qsizetype kChunkedLength = 48 * 1024;

    struct Fade
    {
        Instant start;
        paragraphText::TextRange range;
    };

    [[nodiscard]] MarkdownContext *context() const { return m_context; }
    void setContext(MarkdownContext *context);

    [[nodiscard]] const AttributedText &contents() const { return m_contents; }
    [[nodiscard]] std::optional<double> lineSpacing() const { return m_lineSpacing; }
    // Shows `contents`; when in a window with animation on, the appended
    // words fade in, and a long change shows over a few frames, whole lines
    // at a time. Equal contents and spacing change nothing.
    void setContents(const AttributedText &contents, std::optional<double> lineSpacing);
    // The contents last set, of which `contents()` may show a part yet.
    [[nodiscard]] const AttributedText &targetContents() const { return m_target ? *m_target : m_contents; }

    [[nodiscard]] bool isDark() const { return m_dark; }
    void setDark(bool dark);
    [[nodiscard]] QColor selectionColor() const { return m_selectionColor; }
    void setSelectionColor(const QColor &color);

    [[nodiscard]] QString accessibleLabel() const { return m_accessibleLabel; }
    [[nodiscard]] QString selectedText() const;
    [[nodiscard]] const std::vector<Fade> &fades() const { return m_fades; }
    [[nodiscard]] bool isFading() const { return !m_fades.empty() || m_creationFade.has_value(); }
    [[nodiscard]] const QTextDocument &document() const { return m_document; }
    // The chunks a long text shows in; none for a text laid out whole.
    [[nodiscard]] ParagraphChunks *chunks() const { return m_chunks.get(); }

    // The size of the text laid out at `width`, cached per width to a tenth of
    // a point; an unusable width measures at the screen's width (or 800).
    [[nodiscard]] QSizeF measuredSize(double width);
    [[nodiscard]] double idealWidth() { return measuredSize(0).width(); }
    [[nodiscard]] bool isWrapping() const { return m_wrapping; }
    void setWrapping(bool wrapping);
    [[nodiscard]] double firstBaseline() { return baselines().first; }
    [[nodiscard]] double lastBaseline() { return baselines().second; }
    // Lays the text out anew, dropping every kept size: an inline object
    // (a formula that arrived) changed its size.
    void invalidateLayout();
    // As invalidateLayout, before the next frame or measure: the formulas
    // arriving in between (a paragraph's come one after the other) and the
    // text that grows meanwhile take one layout.
    void invalidateLayoutSoon();
    [[nodiscard]] int measureCount() const { return m_measureCount; }
    // Times this paragraph painted (itself or its tile).
    [[nodiscard]] int paintCount() const { return m_paintCount; }
    // Whether it keeps its text drawn whole, for the fade steps to copy, and
    // the rows of pixels drawn into that so far.
    [[nodiscard]] bool keepsDrawnText() const { return !m_ink.isNull(); }
    [[nodiscard]] qint64 drawnTextRows() const { return m_inkRowsDrawn; }
    // Times any paragraph laid its text out anew (contents or width changed).
    [[nodiscard]] static int layoutCount();

    // The ranges running fades cover now, each at its fade's opacity, with
    // neighbours at one opacity joined; pills left out, as they apply the
    // fade themselves (formulas fade with the text). What painting a fade needs.
    struct FadeSpan
    {
        qsizetype start;
        qsizetype end;
        double alpha;
    };
    [[nodiscard]] std::vector<FadeSpan> fadeSpans() const;
    // The opacity the fades give position `index` now (1 outside fades).
    [[nodiscard]] double alphaAt(qsizetype index) const;

    // The text position nearest `point` (item coordinates).
    [[nodiscard]] int positionAt(QPointF point) const;
    // The selected range, start before end.
    [[nodiscard]] std::pair<int, int> selection() const
    {
        return {std::min(m_anchor, m_position), std::max(m_anchor, m_position)};
    }
    // Before it completes: false shows it at once rather than fading it in
    // (a long block's chunk that scrolls near).
    void setFadesWhenMade(bool fades) { m_fadesWhenMade = fades; }

    Q_INVOKABLE void copy() const;
    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void select(int start, int end);
    // The host's menu entries at the top of the context menu, as
    // {type: "item"|"submenu"|"separator", id, title, items}; reports every
    // host entry as shown. Captures the selection for the entries' reports.
    Q_INVOKABLE QVariantList contextMenuEntries();
    Q_INVOKABLE void activateMenuEntry(const QString &id);
    // Steps fades and the creation fade-in to the clock's now.
    Q_INVOKABLE void advanceAnimations();

    void paint(QPainter *painter) override;
    // Lays the text out at the item's own width (or unwrapped), as it is painted.
    void layOutAtOwnWidth();
    // Paints the part of the text inside `region` (item coordinates).
    void paintRegion(QPainter *painter, const QRectF &region);
    // The item painting a very tall paragraph's visible part; none otherwise.
    [[nodiscard]] QQuickItem *tile() const { return m_tile; }
    // Farther than a window's height from the window, a paragraph waits with
    // its painting until it comes that near (a long reply's blocks out of
    // view cost no painting when they are made).
    [[nodiscard]] bool isNearWindow() const;
    [[nodiscard]] bool waitsToPaint() const { return m_waitsToPaint; }

Q_SIGNALS:
    void contextChanged();
    void contentsChanged();
    void darkChanged();
    void selectionChanged();
    void fadingChanged();
    void contextMenuRequested(double x, double y);
    void linkActivated(const QUrl &url);
    void baselinesChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data) override;
    void componentComplete() override;
    void updatePolish() override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void hoverMoveEvent(QHoverEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // Brings the text drawn whole up to date for a paint through `painter`;
    // false: it cannot serve (nothing fades, or the copy would not land
    // pixel for pixel), and the text is drawn as usual.
    bool prepareInk(QPainter *painter, QAbstractTextDocumentLayout::PaintContext context, bool fading);
    // A rectangle of fading text (item coordinates) and how much of it the
    // fade takes away now, out of 255.
    struct ErasePiece
    {
        QRectF rect;
        int erase;
    };
    // The rectangles of the fading text in `visible`, a piece per run of
    // neighbours at one step, per line.
    [[nodiscard]] std::vector<ErasePiece> erasePieces(const std::vector<FadeSpan> &fading, const QRectF &visible) const;
    void releaseInk();
    // Copies the region from the text drawn whole, with the pieces erased.
    void drawFadedInk(QPainter *painter, const QRectF &region, const std::vector<ErasePiece> &pieces);
    // Whether a fade covers a pill.
    [[nodiscard]] bool attachmentFades() const;
    [[nodiscard]] QVariant contentsVariant() const { return QVariant::fromValue(targetContents()); }
    void setContentsVariant(const QVariant &value);
    [[nodiscard]] double lineSpacingValue() const { return m_lineSpacing.value_or(-1); }
    void setLineSpacingValue(double value);

    [[nodiscard]] const MarkdownContext &effectiveContext() const;
    [[nodiscard]] Clock &clock() const;
    [[nodiscard]] AppAppearance appearance() const;
    void repaint();
    // Paints `part` (item coordinates; empty: all) again before the next frame.
    void repaintPart(const QRect &part);
    // Paints the lines from `position` on again (the text changed from there).
    void repaintFrom(qsizetype position);
    void placeTile();
    void relayout();
    void updateFrameRequests();
    // Lays out `next`, or its first lines while it streams when the change is
    // long; `continuing`: it is the text on its way, of which the view shows
    // the start.
    void showContents(const AttributedText &next, std::optional<double> lineSpacing, bool continuing);
    void showChunked(const AttributedText &contents, std::optional<double> lineSpacing);
    // Looks for chunks to make or drop at each frame of the window, while chunked.
    void followChunks();
    // The lines that running fades cover (item coordinates); empty without fades.
    [[nodiscard]] QRectF fadingRect() const;
    // Whether `rect` (item coordinates) lies at least partly inside the window.
    [[nodiscard]] bool showsInWindow(const QRectF &rect) const;
    [[nodiscard]] std::pair<double, double> baselines();
    void onFrame();
    [[nodiscard]] QString linkAt(QPointF point) const;
    void openLink(const QString &href);

    QPointer<MarkdownContext> m_context;
    AttributedText m_contents;
    // The contents set, while the view shows only their start; whether a
    // part of them was laid out since the last frame (the next part waits
    // for the frame after).
    std::optional<AttributedText> m_target;
    bool m_targetStepped = false;
    // Whether the text may hold right-to-left characters: set once any was
    // read since the text was last filled.
    bool m_mixedDirections = false;
    std::optional<double> m_lineSpacing;
    bool m_hasContents = false;
    bool m_dark = false;
    QTextDocument m_document;
    QString m_accessibleLabel;

    std::vector<Fade> m_fades;
    std::optional<Instant> m_creationFade;
    std::optional<Instant> m_lastStep;
    // Fading: a step waits on the fades' clock.
    bool m_stepsFades = false;
    // The frames that show the rest of a long change.
    QMetaObject::Connection m_frameConnection;
    // Captured when the view is made: later context changes do not reach links.
    std::function<void(const QUrl &)> m_openUrl;
    bool m_completed = false;
    bool m_deferred = false;
    bool m_fadesWhenMade = true;
    std::unique_ptr<ParagraphChunks> m_chunks;
    QMetaObject::Connection m_chunkFrames;

    // invalidateLayoutSoon was asked for, and not done yet.
    bool m_layoutStale = false;
    QHash<qint64, QSizeF> m_sizeCache;
    double m_laidOutWidth = -1;
    int m_measureCount = 0;

    int m_anchor = 0;
    int m_position = 0;
    bool m_dragged = false;
    QString m_pressedLink;
    QColor m_selectionColor = QColor(10, 132, 255, 80);
    QString m_menuSelectedText;
    std::unique_ptr<QObject> m_pillHandler;
    std::unique_ptr<QObject> m_mathHandler;
    bool m_wrapping = true;
    QQuickPaintedItem *m_tile = nullptr;
    // Asked to paint the whole item before the next paint.
    bool m_wholeRepaintPending = true;
    PaintDirt m_dirt;
    // A fade stepped while its lines were outside the window, unpainted.
    bool m_fadePaintSkipped = false;
    // Whether the window shows the fades as it draws the tiles (set as the
    // scene syncs), and whether the paint under way is for those tiles.
    bool m_tilesShowFades = false;
    bool m_paintsForTiles = false;
    int m_paintCount = 0;
    // The text drawn whole, as if nothing faded, while its words fade: a
    // fade step copies it and erases by the fades rather than drawing every
    // glyph again. Its rows above `m_inkValidTo` (item coordinates) show the
    // text as it is drawn now: a repaint from a line on (words appended)
    // draws only the rows from there again. It keeps spare rows below the
    // item's for the lines to come.
    QImage m_ink;
    // Where fading pieces start and end on their lines (by line start and
    // place in the text): each step measures only the new ones. Dropped from
    // a change's line on, as its ink rows are.
    mutable QHash<quint64, double> m_lineX;
    // The copy of a fade step, erased, before it is drawn; kept for the next.
    QImage m_fadeScratch;
    double m_inkValidTo = 0;
    qint64 m_inkRowsDrawn = 0;
    QMetaObject::Connection m_tileConnection;
    // Set while the scene graph syncs (the UI thread waits then).
    bool m_waitsToPaint = false;
    // A sync found it transparent and painted nothing.
    bool m_waitsToShow = false;
    QPointer<PaintWaitList> m_paintWaitList;

    friend class InlineMathObject;
    friend class PaintWaitList;
    friend class ParagraphTile;
    void waitToPaint();
    void stopWaitingToPaint();
};

} // namespace nemba
