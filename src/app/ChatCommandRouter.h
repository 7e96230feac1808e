#pragma once

#include <QObject>

#include <functional>

namespace nemba {

class ChatCoordinating;

// Lets "New Chat" work before the chat coordinator exists: the request waits
// and is carried out when the coordinator is attached. Main thread only.
class ChatCommandRouter : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool hasPendingNewChat READ hasPendingNewChat NOTIFY hasPendingNewChatChanged)

public:
    explicit ChatCommandRouter(QObject *parent = nullptr);

    // The coordinator lives for the process; the router does not own it.
    void attach(ChatCoordinating *coordinator);
    [[nodiscard]] ChatCoordinating *coordinator() const { return m_coordinator; }
    [[nodiscard]] bool hasPendingNewChat() const { return m_hasPendingNewChat; }
    // How the main window is brought forward or opened.
    void setShowMainWindow(std::function<void()> show) { m_showMainWindow = std::move(show); }

    Q_INVOKABLE void requestNewChat();

Q_SIGNALS:
    void coordinatorChanged();
    void hasPendingNewChatChanged();

private:
    void setPending(bool pending);

    ChatCoordinating *m_coordinator = nullptr;
    bool m_hasPendingNewChat = false;
    std::function<void()> m_showMainWindow;
};

} // namespace nemba
