#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

namespace nemba {

// Watches the window its target is in for left-button presses outside the
// target, so that a field which selects itself on a press lets go of the
// selection when the person clicks elsewhere. The window's event filter is
// installed only while the target is in a window.
class OutsidePressMonitor : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem *target READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(bool isMonitoring READ isMonitoring NOTIFY monitoringChanged)

public:
    explicit OutsidePressMonitor(QObject *parent = nullptr);
    ~OutsidePressMonitor() override;

    [[nodiscard]] QQuickItem *target() const { return m_target; }
    void setTarget(QQuickItem *target);
    [[nodiscard]] bool isMonitoring() const { return m_window != nullptr; }

    bool eventFilter(QObject *watched, QEvent *event) override;

Q_SIGNALS:
    void targetChanged();
    void monitoringChanged();
    // A left-button press in the target's window, outside the target.
    void pressedOutside();

private:
    void follow(QQuickWindow *window);

    QPointer<QQuickItem> m_target;
    QPointer<QQuickWindow> m_window;
    QMetaObject::Connection m_windowWatch;
};

} // namespace nemba
