#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace nemba {

// Moves a vertical Flickable (a ScrollView's, a ListView) by whole lines
// for each notch of a mouse wheel. Qt's own wheel handling starts a small
// flick per notch that stops after a few pixels, so a wheel turned one
// notch at a time hardly moves the page. Touchpads (pixel deltas) keep
// Qt's handling. Nested views that scroll sideways pass vertical notches on.
class WheelScroller : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    // The Flickable that scrolls.
    Q_PROPERTY(QQuickItem *target READ target WRITE setTarget NOTIFY targetChanged)
    // True while it moves the target for a notch: a view that tells the
    // reader's scrolling from its own moves counts this one as the reader's.
    Q_PROPERTY(bool moving READ moving NOTIFY movingChanged)

public:
    explicit WheelScroller(QObject *parent = nullptr);

    // Logical pixels one line of a wheel step moves.
    static constexpr double kLineHeight = 24;

    [[nodiscard]] QQuickItem *target() const { return m_target; }
    void setTarget(QQuickItem *target);
    [[nodiscard]] bool moving() const { return m_moving; }

    // Where a notched wheel turn of `angleDelta` (eighths of a degree)
    // leaves a view at `contentY` that scrolls between `minimum` and
    // `maximum`, moving `lines` lines per notch.
    [[nodiscard]] static double scrolledY(double contentY, double minimum, double maximum, QPoint angleDelta,
                                          int lines);

Q_SIGNALS:
    void targetChanged();
    void movingChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QQuickItem> m_target;
    bool m_moving = false;
};

} // namespace nemba
