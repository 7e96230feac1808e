#pragma once

#include <QImage>
#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

namespace nemba {

// Entries a host adds to the context menu of rendered text. Images are
// carried for hosts and take no part in equality or hashing.
struct TextContextMenuItem
{
    QString id;
    QString title;
    std::optional<QString> subtitle;
    std::optional<QImage> image;

    friend bool operator==(const TextContextMenuItem &a, const TextContextMenuItem &b)
    {
        return a.id == b.id && a.title == b.title && a.subtitle == b.subtitle;
    }
};

struct TextContextMenuGroup
{
    std::optional<QString> title;
    std::optional<QImage> image;
    bool displayInline = false;
    std::vector<TextContextMenuItem> items;

    friend bool operator==(const TextContextMenuGroup &a, const TextContextMenuGroup &b)
    {
        return a.title == b.title && a.displayInline == b.displayInline && a.items == b.items;
    }
};

struct TextContextMenu
{
    std::vector<TextContextMenuGroup> menuGroups;

    friend bool operator==(const TextContextMenu &, const TextContextMenu &) = default;
};

// The package's own "Select more text" entry; never reported to the host.
inline const QString kSelectMoreTextItemID = QStringLiteral("com.ostrevane.Rillmark.textSelection.selectMore");

[[nodiscard]] size_t qHash(const TextContextMenuItem &item, size_t seed = 0);
[[nodiscard]] size_t qHash(const TextContextMenuGroup &group, size_t seed = 0);
[[nodiscard]] size_t qHash(const TextContextMenu &menu, size_t seed = 0);

} // namespace nemba
