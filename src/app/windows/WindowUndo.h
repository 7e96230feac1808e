#pragma once

#include <QObject>
#include <QPointer>
#include <QUndoStack>
#include <QtQml/qqmlregistration.h>

namespace nemba {

class ChatCoordinator;

// A main window's undo stack, handed to the chat coordinator so that its
// undoable steps (archiving a chat) land there. The window's Undo and Redo
// commands drive it while no text field has the focus. With several windows
// over one coordinator, the active window's stack is the coordinator's; a
// closing window takes back only its own.
class WindowUndo : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // The window's ChatCoordinator.
    Q_PROPERTY(QObject *coordinator READ coordinator WRITE setCoordinator NOTIFY coordinatorChanged)
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY stateChanged)
    Q_PROPERTY(bool canRedo READ canRedo NOTIFY stateChanged)
    // Whether the window is the active one: it then hands its stack over.
    Q_PROPERTY(bool windowActive READ windowActive WRITE setWindowActive NOTIFY windowActiveChanged)

public:
    explicit WindowUndo(QObject *parent = nullptr);
    ~WindowUndo() override;

    [[nodiscard]] QObject *coordinator() const;
    void setCoordinator(QObject *coordinator);
    [[nodiscard]] bool windowActive() const { return m_windowActive; }
    void setWindowActive(bool active);
    [[nodiscard]] bool canUndo() const { return m_stack.canUndo(); }
    [[nodiscard]] bool canRedo() const { return m_stack.canRedo(); }
    [[nodiscard]] QUndoStack &stack() { return m_stack; }

    Q_INVOKABLE void undo() { m_stack.undo(); }
    Q_INVOKABLE void redo() { m_stack.redo(); }

Q_SIGNALS:
    void coordinatorChanged();
    void stateChanged();
    void windowActiveChanged();

private:
    void releaseStack();

    QUndoStack m_stack;
    bool m_windowActive = false;
    QPointer<ChatCoordinator> m_coordinator;
};

} // namespace nemba
