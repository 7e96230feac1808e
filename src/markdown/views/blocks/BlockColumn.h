#pragma once

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <utility>
#include <vector>

namespace nemba {

// Stands its child items one under another, `spacing` apart, in the order of
// its children, as a Column does: a child that hides itself, or has no width
// or no height, takes no place and no spacing. Its implicit size is that of
// what it stands. Two things a Column does not:
// - a child that changes places only the children from it on, so a reply
//   growing at its end costs the same for its thousandth block as its first;
// - only the children within a window's height of the window are shown: a
//   hidden child has no scene node, which each move of the document would
//   move and the renderer walk each frame. Hidden so, a child keeps its place.
class BlockColumn : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)

public:
    explicit BlockColumn(QQuickItem *parent = nullptr);
    ~BlockColumn() override;
    BlockColumn(const BlockColumn &) = delete;
    BlockColumn &operator=(const BlockColumn &) = delete;

    [[nodiscard]] qreal spacing() const { return m_spacing; }
    void setSpacing(qreal spacing);

    // Places the children now rather than before the next frame.
    Q_INVOKABLE void layoutNow();
    // How many columns look at their window's every frame (for tests).
    [[nodiscard]] static int followingFrames() { return s_followingFrames; }

Q_SIGNALS:
    void spacingChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    void updatePolish() override;

private:
    struct Entry
    {
        QQuickItem *item = nullptr;
        // Hidden by its own choice, as last seen while this column showed.
        bool hiddenByItself = false;
        // Hidden here, as it stands far from the window.
        bool culled = false;
        // Where its place starts, and where what stands up to it ends.
        double top = 0;
        double end = 0;
        double widest = 0;
    };

    void childAdded(QQuickItem *child);
    void childRemoved(QQuickItem *child);
    void childChanged(QQuickItem *child);
    void childVisibilityChanged(QQuickItem *child);
    void invalidateFrom(qsizetype index);
    void rebuildEntries();
    [[nodiscard]] qsizetype indexOf(const QQuickItem *child) const;
    void cull();
    // Culls before each frame of `window` while shown there.
    void followFrames(QQuickWindow *window);
    void setCulled(Entry &entry, bool culled);

    qreal m_spacing = 0;
    std::vector<Entry> m_entries;
    QHash<const QQuickItem *, qsizetype> m_index;
    bool m_entriesValid = false;
    // The first entry whose place may have changed; past the end: none.
    qsizetype m_firstDirty = 0;
    std::optional<std::pair<qsizetype, qsizetype>> m_shown;
    // How many children the last look saw: those after them are new to it.
    qsizetype m_looked = 0;
    const QQuickItem *m_focusedChild = nullptr;
    bool m_culling = false;
    QMetaObject::Connection m_frameConnection;
    const QQuickWindow *m_framesOf = nullptr;
    static inline int s_followingFrames = 0;
};

} // namespace nemba
