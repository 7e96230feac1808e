#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;
class QQuickItem;

namespace nemba {

// Whether the person is moving through the interface with the keyboard: a
// Tab or Shift-Tab press turns it on, any mouse-button press turns it off;
// every other event leaves it. One for the process, made on first use with
// its application-wide event filter, which sees events and never takes them.
// Main thread.
class KeyboardNavigation : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool isNavigating READ isNavigating NOTIFY isNavigatingChanged)

public:
    [[nodiscard]] static KeyboardNavigation &shared();
    static KeyboardNavigation *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    [[nodiscard]] bool isNavigating() const { return m_isNavigating; }

    bool eventFilter(QObject *watched, QEvent *event) override;

Q_SIGNALS:
    void isNavigatingChanged();
    // A root applied or dropped the focus rings: items below look again.
    void ringRootsChanged();

private:
    KeyboardNavigation();
    void setNavigating(bool navigating);

    bool m_isNavigating = false;
};

// Focus rings of everything under the item it is applied to, on only while
// the keyboard moves: a window root sets `KeyboardFocusRings.navigation` to
// the shared `KeyboardNavigation`; any item below reads
// `KeyboardFocusRings.focusEffectDisabled` for the nearest root above it
// (false, rings on, where no root applies). Roots use the shared instance.
// Qt Quick Controls already draw their frames only for keyboard focus; our
// own rings follow this.
class KeyboardFocusRings : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Attached only")
    QML_ATTACHED(KeyboardFocusRings)
    Q_PROPERTY(nemba::KeyboardNavigation *navigation READ navigation WRITE setNavigation NOTIFY navigationChanged)
    Q_PROPERTY(bool focusEffectDisabled READ focusEffectDisabled NOTIFY focusEffectDisabledChanged)

public:
    explicit KeyboardFocusRings(QObject *attachee);

    static KeyboardFocusRings *qmlAttachedProperties(QObject *object);

    [[nodiscard]] KeyboardNavigation *navigation() const { return m_navigation; }
    void setNavigation(KeyboardNavigation *navigation);
    [[nodiscard]] bool focusEffectDisabled() const;

Q_SIGNALS:
    void navigationChanged();
    void focusEffectDisabledChanged();

private:
    [[nodiscard]] KeyboardNavigation *appliedNavigation() const;

    QPointer<QQuickItem> m_item;
    QPointer<KeyboardNavigation> m_navigation;
};

} // namespace nemba
