#pragma once

#include <QQuickItem>

namespace nemba::test {

// The item named `name` at or below `root`, found through the visual tree so
// that items made by repeaters, loaders and list views are found too.
inline QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    const QList<QQuickItem *> children = root->childItems();
    for (QQuickItem *child : children) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

} // namespace nemba::test
