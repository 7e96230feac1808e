/*
 * Points the chat coordinator at this window's undo stack and withdraws that pointer before the
 * stack is destroyed. Activation claims the place, a new coordinator is claimed when it has no
 * stack or the window is active, and deactivation leaves the stack in place until another one is
 * set.
 */
#include "WindowUndo.h"

#include "ChatCoordinator.h"

namespace nemba {

WindowUndo::WindowUndo(QObject *parent)
    : QObject(parent)
{
    connect(&m_stack, &QUndoStack::canUndoChanged, this, &WindowUndo::stateChanged);
    connect(&m_stack, &QUndoStack::canRedoChanged, this, &WindowUndo::stateChanged);
}

WindowUndo::~WindowUndo()
{
    releaseStack();
}

void WindowUndo::releaseStack()
{
    // Another window's stack stays the coordinator's.
    if (m_coordinator && m_coordinator->undoStack() == &m_stack)
        m_coordinator->setUndoStack(nullptr);
}

void WindowUndo::setWindowActive(bool active)
{
    if (active == m_windowActive)
        return;
    m_windowActive = active;
    if (active && m_coordinator)
        m_coordinator->setUndoStack(&m_stack);
    Q_EMIT windowActiveChanged();
}

QObject *WindowUndo::coordinator() const
{
    return m_coordinator.data();
}

void WindowUndo::setCoordinator(QObject *coordinator)
{
    auto *chat = qobject_cast<ChatCoordinator *>(coordinator);
    if (chat == m_coordinator)
        return;
    // Runs while m_coordinator still names the old coordinator, since releaseStack() works on that
    // one.
    releaseStack();
    m_coordinator = chat;
    // The first window takes it at once; later ones when they become active.
    if (chat && (m_windowActive || !chat->undoStack()))
        chat->setUndoStack(&m_stack);
    Q_EMIT coordinatorChanged();
}

} // namespace nemba
