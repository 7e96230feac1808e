#pragma once

#include "BackendID.h"

#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

namespace nemba {

class UserDefaults;

// The sidebar sections the user collapsed, kept under "sidebar.collapsedBots"
// as the sorted, distinct list of their bot ids. Main thread.
class SidebarSectionPreferences : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QSet<nemba::BackendID> collapsed READ collapsed NOTIFY collapsedChanged)

public:
    static inline const QString defaultsKey = QStringLiteral("sidebar.collapsedBots");

    // Reads the stored set; a missing key or another kind of value gives none collapsed.
    explicit SidebarSectionPreferences(UserDefaults &defaults, QObject *parent = nullptr);

    [[nodiscard]] const QSet<BackendID> &collapsed() const { return m_collapsed; }
    [[nodiscard]] bool isCollapsed(const BackendID &id) const { return m_collapsed.contains(id); }

    // Collapses an expanded section or expands a collapsed one, and stores the set.
    void toggle(const BackendID &id);

    // Rewrites the stored ids after bots got new ids; an instance already made
    // keeps the set it loaded. Writes only when something changed.
    static void rebind(const QMap<BackendID, BackendID> &ids, UserDefaults &defaults);

Q_SIGNALS:
    void collapsedChanged(const QSet<nemba::BackendID> &collapsed);

private:
    UserDefaults &m_defaults;
    QSet<BackendID> m_collapsed;
};

} // namespace nemba
