/*
 * Holds the set of collapsed section ids in memory and mirrors it to the user defaults. The
 * constructor loads it, and toggle changes it, stores it and then emits the signal, while rebind
 * works on the stored list alone.
 */
#include "SidebarSectionPreferences.h"

#include "platform/DefaultsStringList.h"
#include "platform/UserDefaults.h"

#include <algorithm>

namespace nemba {

namespace {

QStringList sortedDistinct(const QStringList &ids)
{
    QStringList result(QSet<QString>(ids.cbegin(), ids.cend()).values());
    std::sort(result.begin(), result.end());
    return result;
}

} // namespace

SidebarSectionPreferences::SidebarSectionPreferences(UserDefaults &defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    for (const QString &id : stringList(defaults, defaultsKey).value_or(QStringList()))
        m_collapsed.insert(BackendID{id});
}

void SidebarSectionPreferences::toggle(const BackendID &id)
{
    if (!m_collapsed.remove(id))
        m_collapsed.insert(id);
    // A QSet has no fixed order, so the ids are sorted before storing and equal sets give equal
    // lists.
    QStringList ids;
    for (const BackendID &collapsed : std::as_const(m_collapsed))
        ids.append(collapsed.rawValue);
    m_defaults.set(defaultsKey, stringListValue(sortedDistinct(ids)));
    Q_EMIT collapsedChanged(m_collapsed);
}

// Run this before an instance is made over the same defaults: one that loaded earlier writes its
// old ids back at its next toggle.
void SidebarSectionPreferences::rebind(const QMap<BackendID, BackendID> &ids, UserDefaults &defaults)
{
    if (ids.isEmpty())
        return;
    const auto stored = stringList(defaults, defaultsKey);
    if (!stored)
        return;
    QStringList rewritten = *stored;
    for (QString &id : rewritten)
        id = ids.value(BackendID{id}, BackendID{id}).rawValue;
    if (rewritten == *stored)
        return;
    defaults.set(defaultsKey, stringListValue(sortedDistinct(rewritten)));
}

} // namespace nemba
