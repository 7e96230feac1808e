/*
 * Tracks whether the keyboard or the mouse was used last and tells items whether to hide their
 * focus rings. The application-wide filter flips one shared flag, and the attached objects pass
 * its signal on as their own change signal. Nothing is cached in them: each read climbs the parent
 * items to the nearest navigation that was set.
 */
#include "KeyboardNavigation.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QtQml/qqml.h>

namespace nemba {

KeyboardNavigation::KeyboardNavigation()
{
    // Never removed: the filter lives as long as the process.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
}

KeyboardNavigation &KeyboardNavigation::shared()
{
    // Made once, thread-safely, and never destroyed.
    static KeyboardNavigation *const instance = new KeyboardNavigation;
    return *instance;
}

KeyboardNavigation *KeyboardNavigation::create(QQmlEngine *, QJSEngine *)
{
    KeyboardNavigation *instance = &shared();
    // Without this the QML engine would own the singleton and delete it on its way out, while
    // shared() goes on handing out the same pointer.
    QQmlEngine::setObjectOwnership(instance, QQmlEngine::CppOwnership);
    return instance;
}

bool KeyboardNavigation::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        // Shift-Tab arrives as Backtab; modifiers are not looked at.
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab)
            setNavigating(true);
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        setNavigating(false);
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void KeyboardNavigation::setNavigating(bool navigating)
{
    if (navigating == m_isNavigating)
        return;
    m_isNavigating = navigating;
    Q_EMIT isNavigatingChanged();
}

KeyboardFocusRings::KeyboardFocusRings(QObject *attachee)
    : QObject(attachee)
    , m_item(qobject_cast<QQuickItem *>(attachee))
{
    // The answer is looked up when read; these say when it may have changed.
    KeyboardNavigation &shared = KeyboardNavigation::shared();
    connect(&shared, &KeyboardNavigation::isNavigatingChanged, this, &KeyboardFocusRings::focusEffectDisabledChanged);
    connect(&shared, &KeyboardNavigation::ringRootsChanged, this, &KeyboardFocusRings::focusEffectDisabledChanged);
    if (m_item) {
        // Delegates get their parent after they are made; popups move to the overlay.
        connect(m_item, &QQuickItem::parentChanged, this, &KeyboardFocusRings::focusEffectDisabledChanged);
    }
}

KeyboardFocusRings *KeyboardFocusRings::qmlAttachedProperties(QObject *object)
{
    // The attachee becomes the parent, so the attached object is destroyed with it.
    return new KeyboardFocusRings(object);
}

void KeyboardFocusRings::setNavigation(KeyboardNavigation *navigation)
{
    if (navigation == m_navigation)
        return;
    m_navigation = navigation;
    Q_EMIT navigationChanged();
    // Emitted on the shared instance because the attached objects listen there, this one included;
    // items below cannot otherwise know that a root above them changed.
    Q_EMIT KeyboardNavigation::shared().ringRootsChanged();
}

KeyboardNavigation *KeyboardFocusRings::appliedNavigation() const
{
    if (m_navigation)
        return m_navigation;
    // The object's own navigation was tested above, so the climb starts at the parent. An attachee
    // that is not an item has no parents to climb and ends with null.
    for (QQuickItem *item = m_item ? m_item->parentItem() : nullptr; item; item = item->parentItem()) {
        // `false` looks up without creating; otherwise each read would attach a new object to
        // every ancestor that lacks one.
        auto *rings = qobject_cast<KeyboardFocusRings *>(qmlAttachedPropertiesObject<KeyboardFocusRings>(item, false));
        if (rings && rings->m_navigation)
            return rings->m_navigation;
    }
    return nullptr;
}

bool KeyboardFocusRings::focusEffectDisabled() const
{
    const KeyboardNavigation *navigation = appliedNavigation();
    return navigation && !navigation->isNavigating();
}

} // namespace nemba
