/*
 * Words the confirm button and makes toggled copies of a selection. Each toggle copies the whole
 * value and changes one of its sets, so the selection it is called on stays as it was.
 */
#include "AgentSetupSelection.h"

namespace nemba {

namespace {

template<typename T>
QSet<T> toggled(QSet<T> set, const T &value)
{
    // remove() returns false when the value was absent, so {a, b} toggled with b gives {a}, and a
    // second toggle restores {a, b}.
    if (!set.remove(value))
        set.insert(value);
    return set;
}

} // namespace

QString AgentSetupSelection::confirmLabel(bool isScanning, bool isWorking) const
{
    if (isWorking)
        return QStringLiteral("Setting Up\u2026");
    // A running scan gives "Next" even with nothing picked.
    if (isScanning || !homes.isEmpty() || !openClawAgents.isEmpty() || !ompExecutables.isEmpty())
        return QStringLiteral("Next");
    return QStringLiteral("Done");
}

AgentSetupSelection AgentSetupSelection::togglingHome(const QUrl &home) const
{
    AgentSetupSelection next = *this;
    next.homes = toggled(homes, home);
    return next;
}

AgentSetupSelection AgentSetupSelection::togglingOpenClawAgent(const QString &id) const
{
    AgentSetupSelection next = *this;
    next.openClawAgents = toggled(openClawAgents, id);
    return next;
}

AgentSetupSelection AgentSetupSelection::togglingOmpExecutable(const QString &path) const
{
    AgentSetupSelection next = *this;
    next.ompExecutables = toggled(ompExecutables, path);
    return next;
}

} // namespace nemba
