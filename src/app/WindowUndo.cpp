/*
 * Lends one undo stack to a single chat coordinator at a time, and folds the stack's two
 * availability changes into one signal.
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
    // The stack is a member and dies with this object, so a coordinator that outlives it must not
    // keep the pointer.
    if (m_coordinator)
        m_coordinator->setUndoStack(nullptr);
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
    if (m_coordinator)
        m_coordinator->setUndoStack(nullptr);
    m_coordinator = chat;
    if (chat)
        chat->setUndoStack(&m_stack);
    Q_EMIT coordinatorChanged();
}

} // namespace nemba
