#pragma once

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QTextLayout>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include "MarkdownContext.h"
#include "foundation/Clock.h"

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

// Plain text that fades in glyph by glyph, once per item, when animation is
// on: table cells use it. Draws a QTextLayout glyph by glyph; the text is
// never interpreted as markup.
class FadeInText : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY textChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY textChanged)
    // False shows the text at once.
    Q_PROPERTY(bool animated READ isAnimated WRITE setAnimated NOTIFY textChanged)
    Q_PROPERTY(nemba::MarkdownContext *context READ context WRITE setContext NOTIFY textChanged)
    Q_PROPERTY(bool fading READ isFading NOTIFY fadingChanged)

public:
    explicit FadeInText(QQuickItem *parent = nullptr);
    ~FadeInText() override;

    [[nodiscard]] QString text() const { return m_text; }
    void setText(const QString &text);
    [[nodiscard]] QFont font() const { return m_font; }
    void setFont(const QFont &font);
    [[nodiscard]] QColor color() const { return m_color; }
    void setColor(const QColor &color);
    [[nodiscard]] bool isAnimated() const { return m_animated; }
    void setAnimated(bool animated);
    [[nodiscard]] MarkdownContext *context() const { return m_context; }
    void setContext(MarkdownContext *context);
    [[nodiscard]] bool isFading() const { return m_start.has_value(); }
    // The variable-duration timing in use: one glyph per character.
    [[nodiscard]] fadeIn::VariableDuration timing() const;
    [[nodiscard]] double elapsed() const;

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void textChanged();
    void fadingChanged();

protected:
    void componentComplete() override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    [[nodiscard]] Clock &clock() const;
    void relayout();
    void startIfShown();
    void onFrame();

    QString m_text;
    QFont m_font;
    QColor m_color = Qt::black;
    bool m_animated = false;
    bool m_started = false;
    QPointer<MarkdownContext> m_context;
    QTextLayout m_layout;
    std::optional<Instant> m_start;
    QMetaObject::Connection m_frameConnection;
};

} // namespace nemba
