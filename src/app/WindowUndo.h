#pragma once

#include <QObject>
#include <QPointer>
#include <QUndoStack>
#include <QtQml/qqmlregistration.h>

namespace nemba {

class ChatCoordinator;

// A main window's undo stack, handed to the chat coordinator so that its
// undoable steps (archiving a chat) land there. The window's Undo and Redo
// commands drive it while no text field has the focus.
class WindowUndo : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // The window's ChatCoordinator.
    Q_PROPERTY(QObject *coordinator READ coordinator WRITE setCoordinator NOTIFY coordinatorChanged)
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY stateChanged)
    Q_PROPERTY(bool canRedo READ canRedo NOTIFY stateChanged)

public:
    explicit WindowUndo(QObject *parent = nullptr);
    ~WindowUndo() override;

    [[nodiscard]] QObject *coordinator() const;
    void setCoordinator(QObject *coordinator);
    [[nodiscard]] bool canUndo() const { return m_stack.canUndo(); }
    [[nodiscard]] bool canRedo() const { return m_stack.canRedo(); }
    [[nodiscard]] QUndoStack &stack() { return m_stack; }

    Q_INVOKABLE void undo() { m_stack.undo(); }
    Q_INVOKABLE void redo() { m_stack.redo(); }

Q_SIGNALS:
    void coordinatorChanged();
    void stateChanged();

private:
    QUndoStack m_stack;
    QPointer<ChatCoordinator> m_coordinator;
};

} // namespace nemba
