#pragma once

#include "ChatCoordinator.h"
#include "SidebarRowModel.h"

#include "BackendID.h"
#include "Chat.h"
#include "OncePerFrame.h"
#include "foundation/time/ClockTimer.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QQuickWindow>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace nemba {

class SidebarSectionPreferences;
class UserDefaults;

// The sidebar's state and actions: its rows, rebuilt at most once per frame
// from the coordinator, the registry and the running chats, and the view
// state the rows read (the chat being opened, the hovered group, how many
// chats each group reveals, the connection-warning flag). Every navigation
// step goes through `close`. Main thread.
class ChatSidebarModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // The window\'s ChatCoordinator.
    Q_PROPERTY(QObject *coordinator READ coordinatorObject WRITE setCoordinatorObject NOTIFY coordinatorChanged)
    Q_PROPERTY(QQuickWindow *window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(nemba::SidebarRowModel *rows READ rows CONSTANT)
    Q_PROPERTY(QString hoveredSection READ hoveredSection NOTIFY hoveredSectionChanged)
    Q_PROPERTY(QString opening READ opening NOTIFY openingChanged)
    Q_PROPERTY(bool showsConnectionWarnings READ showsConnectionWarnings NOTIFY showsConnectionWarningsChanged)

public:
    // Runs one navigation step; the shell runs it at once.
    using SidebarClose = std::function<void(const std::function<void()> &step)>;

    explicit ChatSidebarModel(QObject *parent = nullptr);
    ~ChatSidebarModel() override;

    [[nodiscard]] ChatCoordinator *coordinator() const { return m_coordinator; }
    void setCoordinator(ChatCoordinator *coordinator);
    [[nodiscard]] QObject *coordinatorObject() const;
    void setCoordinatorObject(QObject *coordinator);
    [[nodiscard]] QQuickWindow *window() const { return m_nextFrame.window(); }
    void setWindow(QQuickWindow *window);
    // Where the collapsed groups are kept; the standard suite unless set before the coordinator.
    void setDefaults(UserDefaults &defaults) { m_defaults = &defaults; }
    void setClose(SidebarClose close) { m_close = std::move(close); }
    // The clock the start-up grace period is waited out on; the system clock unless set before the coordinator.
    void setClock(Clock &clock) { m_clock = &clock; }

    [[nodiscard]] SidebarRowModel *rows() { return &m_rows; }
    [[nodiscard]] QString hoveredSection() const { return m_hoveredSection; }
    [[nodiscard]] QString opening() const { return m_opening.value_or(QString()); }
    [[nodiscard]] bool showsConnectionWarnings() const { return m_showsConnectionWarnings; }
    [[nodiscard]] SidebarSectionPreferences *preferences() const { return m_preferences.get(); }

    Q_INVOKABLE void clickChat(const QString &chatID);
    Q_INVOKABLE void clickBot(const QString &botID);
    // The click's action, plus the toggle when the group has chats.
    Q_INVOKABLE void doubleClickBot(const QString &botID);
    Q_INVOKABLE void toggle(const QString &botID);
    Q_INVOKABLE void compose(const QString &botID);
    Q_INVOKABLE void archive(const QString &chatID);
    Q_INVOKABLE void openRoutines();
    Q_INVOKABLE void showMore(const QString &botID);
    Q_INVOKABLE void showLess(const QString &botID);
    Q_INVOKABLE void newChat();
    // The pointer entered or left a row of the group (empty: no group).
    Q_INVOKABLE void enterRow(const QString &section);
    Q_INVOKABLE void exitRow(const QString &section);

    // Rebuilds the rows now rather than at the next frame.
    void rebuildNow();

Q_SIGNALS:
    void coordinatorChanged();
    void windowChanged();
    void hoveredSectionChanged();
    void openingChanged();
    void showsConnectionWarningsChanged();

private:
    void scheduleRebuild() { m_nextFrame.request(); }
    // Schedules a rebuild when the store's chats or running chats differ
    // from those the rows were built from.
    void scheduleIfChatsChanged();
    void rebuild();
    void setOpening(std::optional<QString> id);
    void setHoveredSection(const QString &section);
    void perform(const std::function<void()> &step);
    [[nodiscard]] const SidebarRow *botRow(const QString &botID) const;

    QPointer<ChatCoordinator> m_coordinator;
    QList<QMetaObject::Connection> m_connections;
    UserDefaults *m_defaults = nullptr;
    Clock *m_clock = nullptr;
    std::unique_ptr<SidebarSectionPreferences> m_preferences;
    std::unique_ptr<ClockTimer> m_graceTimer;
    SidebarClose m_close;
    SidebarRowModel m_rows;
    OncePerFrame m_nextFrame{[this] { rebuild(); }};

    // What the rows were last built from, of the conversation store.
    QList<Chat> m_builtChats;
    QSet<QString> m_builtRunningChats;

    std::optional<QString> m_opening;
    QString m_hoveredSection;
    QHash<BackendID, int> m_revealed;
    bool m_showsConnectionWarnings = false;
};

} // namespace nemba
