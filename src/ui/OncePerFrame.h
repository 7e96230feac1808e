#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>

#include <functional>

namespace nemba {

// Runs an action after the window's next animation step, once however often
// it is asked for before then, so a model fed by a fast stream changes at most
// once per frame. Without a shown window the action runs at once. Main thread.
class OncePerFrame
{
public:
    explicit OncePerFrame(std::function<void()> action)
        : m_action(std::move(action))
    {
    }
    ~OncePerFrame() { QObject::disconnect(m_connection); }
    OncePerFrame(const OncePerFrame &) = delete;
    OncePerFrame &operator=(const OncePerFrame &) = delete;

    [[nodiscard]] QQuickWindow *window() const { return m_window; }
    // Whether a run waits for the window's next frame.
    [[nodiscard]] bool isPending() const { return bool(m_connection); }

    // Returns false when it is the window already; a pending run is dropped otherwise.
    bool setWindow(QQuickWindow *window)
    {
        if (window == m_window)
            return false;
        QObject::disconnect(m_connection);
        m_connection = {};
        m_window = window;
        return true;
    }

    void request()
    {
        if (!m_window || !m_window->isVisible()) {
            m_action();
            return;
        }
        if (!m_connection) {
            m_connection = QObject::connect(m_window, &QQuickWindow::afterAnimating, m_window, [this] {
                QObject::disconnect(m_connection);
                m_connection = {};
                m_action();
            });
        }
        m_window->requestUpdate();
    }

private:
    std::function<void()> m_action;
    QPointer<QQuickWindow> m_window;
    QMetaObject::Connection m_connection;
};

} // namespace nemba
