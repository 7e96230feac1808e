#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace nemba {

// `ViewportCulling.enabled: false` on a Text: it does not ask to hear of the
// moves of what holds it (true asks again). Qt's Text asks, to draw only the lines in view of a
// long text; a short label does not need that, and one that asks makes each
// move or resize of anything above it (a reply's column at every growth)
// visit every item of that column.
class ViewportCulling : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("An attached property of items.")
    QML_ATTACHED(ViewportCulling)

    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled NOTIFY enabledChanged)

public:
    explicit ViewportCulling(QObject *target);

    [[nodiscard]] bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);

    static ViewportCulling *qmlAttachedProperties(QObject *target);

Q_SIGNALS:
    void enabledChanged();

private:
    void apply();

    QPointer<QQuickItem> m_item;
    bool m_enabled = true;
};

} // namespace nemba
