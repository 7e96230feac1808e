#include "ViewportCulling.h"

namespace nemba {

ViewportCulling::ViewportCulling(QObject *target)
    : QObject(target)
    , m_item(qobject_cast<QQuickItem *>(target))
{
}

ViewportCulling *ViewportCulling::qmlAttachedProperties(QObject *target)
{
    return new ViewportCulling(target);
}

void ViewportCulling::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    apply();
    // The item may ask again as it completes: it is told once more after.
    QMetaObject::invokeMethod(this, &ViewportCulling::apply, Qt::QueuedConnection);
    Q_EMIT enabledChanged();
}

void ViewportCulling::apply()
{
    if (m_item)
        m_item->setFlag(QQuickItem::ItemObservesViewport, m_enabled);
}

} // namespace nemba
