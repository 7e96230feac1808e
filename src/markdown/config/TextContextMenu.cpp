/*
 * Hashes a context menu by passing one running value through the menu, its groups and their items,
 * each result being the seed of the next step.
 */
#include "TextContextMenu.h"

#include <QHashFunctions>

namespace nemba {

size_t qHash(const TextContextMenuItem &item, size_t seed)
{
    size_t hash = qHashMulti(seed, item.id, item.title);
    return item.subtitle ? qHashMulti(hash, 1, *item.subtitle) : qHashMulti(hash, 0);
}

size_t qHash(const TextContextMenuGroup &group, size_t seed)
{
    size_t hash = group.title ? qHashMulti(seed, 1, *group.title) : qHashMulti(seed, 0);
    // Hashing the item count keeps group boundaries in the result: moving an item into the next
    // group changes the input.
    hash = qHashMulti(hash, group.displayInline, group.items.size());
    for (const auto &item : group.items)
        hash = qHash(item, hash);
    return hash;
}

size_t qHash(const TextContextMenu &menu, size_t seed)
{
    size_t hash = qHashMulti(seed, menu.menuGroups.size());
    for (const auto &group : menu.menuGroups)
        hash = qHash(group, hash);
    return hash;
}

} // namespace nemba
