/*
 * Finds which roles of a row read differently once its value is replaced, by comparing data()
 * before and after. roleValues() has to run first: it fills the role list whose positions the
 * saved values follow.
 */
#include "KeyedListModel.h"

namespace nemba {

QVariantList KeyedListModel::roleValues(const QModelIndex &index)
{
    if (!m_rolesRead) {
        m_roles = roleNames().keys();
        std::sort(m_roles.begin(), m_roles.end());
        m_rolesRead = true;
    }
    QVariantList values;
    values.reserve(m_roles.size());
    for (const int role : std::as_const(m_roles))
        values.append(data(index, role));
    return values;
}

void KeyedListModel::reportChange(const QModelIndex &index, const QVariantList &before, QList<int> roles)
{
    for (qsizetype i = 0; i < m_roles.size(); ++i) {
        if (data(index, m_roles.at(i)) != before.at(i) && !roles.contains(m_roles.at(i)))
            roles.append(m_roles.at(i));
    }
    // dataChanged with an empty role list would tell views that every role changed.
    if (roles.isEmpty())
        return;
    std::sort(roles.begin(), roles.end());
    Q_EMIT dataChanged(index, index, roles);
}

} // namespace nemba
