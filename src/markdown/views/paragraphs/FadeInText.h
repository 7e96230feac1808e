#pragma once

#include <QColor>
#include <QBrush>
#include <QFont>
#include <QGlyphRun>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QTextLayout>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>
#include <vector>

#include "AttributedText.h"
#include "MarkdownContext.h"
#include "PaintTiles.h"
#include "foundation/time/Clock.h"

namespace nemba {

// The timing of a glyph-by-glyph fade-in, as pure functions of elapsed time.
namespace fadeIn {

// A cubic Bézier ease-out through (0, 0), (0.58, 1), (1, 1), at x = `progress`.
[[nodiscard]] double easeOut(double progress);

// Each glyph starts `delay` after the previous one and fades over `duration`.
struct VariableDuration
{
    int glyphCount = 0;
    double glyphDelay = 0.02;
    double glyphDuration = 0.2;

    [[nodiscard]] double totalDuration() const;
    // Past the total duration every glyph is opaque, also glyphs beyond the
    // character count (a layout may have more glyphs than characters).
    [[nodiscard]] double opacity(int glyph, double elapsed) const;
};

// The glyphs are cut into groups that start `glyphDelay` apart so that all
// have faded in within `duration`.
struct FixedDuration
{
    double duration = 1;
    double glyphDelay = 0.1;
    double glyphDuration = 0.3;

    // The number of groups; one when the delay is not positive or the count not finite.
    [[nodiscard]] int steps() const;
    [[nodiscard]] int group(int glyph, int glyphCount) const;
    [[nodiscard]] double opacity(int glyph, int glyphCount, double elapsed) const;
};

} // namespace fadeIn

// Styled text that fades in glyph by glyph, once per item, when animation
// is on: table cells use it. Each run keeps its own font and colours (the
// item's font and colour stand in where a run has none); the text is laid
// out with QTextLayout and never interpreted as markup. A press on a link
// opens it the way paragraph links open; other presses pass through.
class FadeInText : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT

    // An AttributedText.
    Q_PROPERTY(QVariant contents READ contentsVariant WRITE setContentsVariant NOTIFY textChanged)
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY textChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY textChanged)
    Q_PROPERTY(bool dark READ isDark WRITE setDark NOTIFY textChanged)
    // False shows the text at once.
    Q_PROPERTY(bool animated READ isAnimated WRITE setAnimated NOTIFY textChanged)
    Q_PROPERTY(nemba::MarkdownContext *context READ context WRITE setContext NOTIFY textChanged)
    Q_PROPERTY(bool fading READ isFading NOTIFY fadingChanged)
    // The width the text takes on one line (it wraps only when narrower).
    Q_PROPERTY(double idealWidth READ idealWidth NOTIFY textChanged)

public:
    explicit FadeInText(QQuickItem *parent = nullptr);
    ~FadeInText() override;

    [[nodiscard]] const AttributedText &contents() const { return m_contents; }
    void setContents(const AttributedText &contents);
    [[nodiscard]] QString text() const { return m_contents.string(); }
    [[nodiscard]] QFont font() const { return m_font; }
    void setFont(const QFont &font);
    [[nodiscard]] QColor color() const { return m_color; }
    void setColor(const QColor &color);
    [[nodiscard]] bool isDark() const { return m_dark; }
    void setDark(bool dark);
    [[nodiscard]] bool isAnimated() const { return m_animated; }
    void setAnimated(bool animated);
    [[nodiscard]] MarkdownContext *context() const { return m_context; }
    void setContext(MarkdownContext *context);
    [[nodiscard]] bool isFading() const { return m_start.has_value(); }
    [[nodiscard]] double idealWidth() const { return m_idealWidth; }
    // The variable-duration timing in use: one glyph per character.
    // Seconds between the first glyph's start and the last's, at most.
    static constexpr double kLongestFadeSpread = 2.0;
    [[nodiscard]] fadeIn::VariableDuration timing() const;
    [[nodiscard]] double elapsed() const;
    // The link at `point` (item coordinates); none off the text or off links.
    [[nodiscard]] std::optional<QUrl> linkAt(QPointF point) const;
    // How many times the text was painted, for tests.
    [[nodiscard]] int paintCount() const { return m_paintCount; }
    // The glyphs that show at less than full opacity `elapsed` seconds into
    // the fade, neighbours at one opacity as one rectangle (item coordinates).
    [[nodiscard]] std::vector<PaintTiles::Fade> glyphFades(double elapsed) const;

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void textChanged();
    void fadingChanged();
    void linkActivated(const QUrl &url);

protected:
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data) override;
    void componentComplete() override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void hoverMoveEvent(QHoverEvent *event) override;

private:
    [[nodiscard]] QVariant contentsVariant() const { return QVariant::fromValue(m_contents); }
    void setContentsVariant(const QVariant &value);
    [[nodiscard]] const MarkdownContext &effectiveContext() const;
    [[nodiscard]] Clock &clock() const;
    void restyle();
    // Lays the text out anew (its text, formats or font changed).
    void relayout();
    // Fits the laid-out text to the item's width.
    void fitWidth();
    // One layout pass at `lineWidth`, or unwrapped; gives the size used.
    QSizeF layOut(std::optional<double> lineWidth);
    void startIfShown();
    void stepAtNextStart();
    // One step of the fade.
    void onFrame();
    [[nodiscard]] bool showsInWindow() const;
    void paintFading(QPainter *painter, double elapsed) const;
    struct GlyphPiece
    {
        int firstGlyph = 0;
        QColor foreground; // invalid: the item's colour
        QBrush background;
        QRectF backgroundRect;
        QList<QGlyphRun> runs;
        // The line it is on.
        double top = 0;
        double height = 0;
    };
    [[nodiscard]] const std::vector<GlyphPiece> &glyphPieces() const;

    AttributedText m_contents;
    QFont m_font;
    QColor m_color = Qt::black;
    bool m_dark = false;
    bool m_animated = false;
    bool m_started = false;
    QPointer<MarkdownContext> m_context;
    QTextLayout m_layout;
    mutable std::vector<GlyphPiece> m_pieces;
    mutable bool m_piecesValid = false;
    double m_idealWidth = 0;
    // The unwrapped size, once laid out; the width the lines now wrap at
    // (none: unwrapped) and the size that gives.
    std::optional<QSizeF> m_unwrapped;
    std::optional<double> m_wrappedAt;
    QSizeF m_wrapped;
    // Laid out once QML has set every property, not after each.
    bool m_layoutDeferred = false;
    std::optional<Instant> m_start;
    std::optional<Instant> m_lastFrame;
    bool m_fadePaintSkipped = false;
    // In tiles the window shows the fade: the text is painted whole once, and
    // a step of the fade paints nothing. What needs painting again.
    PaintDirt m_dirt;
    bool m_paintsForTiles = false;
    int m_paintCount = 0;
    // Captured when the item is made: later context changes do not reach links.
    std::function<void(const QUrl &)> m_openUrl;
    std::optional<QUrl> m_pressedLink;
};

} // namespace nemba
