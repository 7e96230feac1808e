#pragma once

#include <QAbstractItemModel>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QQmlComponent>
#include <QQuickItem>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <optional>
#include <vector>

namespace nemba {

class MarkdownContext;

// Stands a view of each row of its model one under another, `spacing`
// apart, as a Column of a Repeater's views would: a view that hides itself,
// or has no width or no height, takes no place and no spacing. Its implicit
// size is that of what it stands. The view of a row is made by the delegate
// its "kind" role names, with the row's other roles as its properties, and
// follows the row's changes. Three things a Column does not:
// - a row that changes places only the rows from it on, so a reply growing
//   at its end costs the same for its thousandth block as its first;
// - only the views within a window's height of the window are shown: a
//   hidden view has no scene node, which each move of the document would
//   move and the renderer walk each frame;
// - a view farther than twice the window's height from the window is let
//   go, and its row keeps the place it measured: a long reply holds as many
//   views as the window shows, whatever its length. Every row is made once,
//   where it is, to measure it (a changed row or a new width measures again,
//   a few a frame), and made again when it comes back near the window,
//   showing at once rather than fading in. The first and last rows' views
//   stay (a list marker stands by the first's baseline, a reply streams into
//   the last), and so does the one that holds the keyboard's focus.
// New rows near the window beyond what a frame's budget makes are made in
// the next frames, in order.
// It tells of its end views' baselines once as it places its views, however
// many of the parts they sum moved beneath: a list item reads its first
// blocks' baselines on two paths (to place its marker, and to pass them on
// to the list's), so bindings straight through lists nested in first items
// would evaluate each level once for each path up from the innermost text,
// more often at every level out.
class BlockColumn : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)
    Q_PROPERTY(QAbstractItemModel *model READ model WRITE setModel NOTIFY modelChanged)
    // A Component for each value of the "kind" role; a row of a kind without
    // one shows nothing.
    Q_PROPERTY(QVariantMap delegates READ delegates WRITE setDelegates NOTIFY delegatesChanged)
    // Where views made again are told to show at once.
    Q_PROPERTY(nemba::MarkdownContext *context READ context WRITE setContext NOTIFY contextChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(QQuickItem *firstItem READ firstItem NOTIFY firstItemChanged)
    Q_PROPERTY(QQuickItem *lastItem READ lastItem NOTIFY lastItemChanged)
    // From the top: the first view's first baseline and the last view's
    // last; a view without one gives its bottom, and a column without views
    // its height.
    Q_PROPERTY(qreal firstBaseline READ firstBaseline NOTIFY baselinesChanged)
    Q_PROPERTY(qreal lastBaseline READ lastBaseline NOTIFY baselinesChanged)
    // Every row has had a view and stands at the place it measured: rows
    // away from the window are made a few a frame, and until then add
    // nothing to the column's height. New rows are told at once, made or
    // not; the last made once the column has placed it.
    Q_PROPERTY(bool allMade READ isAllMade NOTIFY allMadeChanged)

public:
    // Rows made in a frame, near the window or away from it to measure them,
    // are those whose views are expected to be made before the frame's views
    // have taken this long, by what the last views of their kinds took (a
    // column not yet shown makes its first views near the window at once,
    // unless it is itself a new view made within the budget, and every frame
    // makes one).
    static constexpr qint64 kMakeBudgetNs = 5'000'000;

    explicit BlockColumn(QQuickItem *parent = nullptr);
    ~BlockColumn() override;
    BlockColumn(const BlockColumn &) = delete;
    BlockColumn &operator=(const BlockColumn &) = delete;

    [[nodiscard]] qreal spacing() const { return m_spacing; }
    void setSpacing(qreal spacing);
    [[nodiscard]] QAbstractItemModel *model() const { return m_model; }
    void setModel(QAbstractItemModel *model);
    [[nodiscard]] QVariantMap delegates() const { return m_delegates; }
    void setDelegates(const QVariantMap &delegates);
    [[nodiscard]] MarkdownContext *context() const { return m_context; }
    void setContext(MarkdownContext *context);
    [[nodiscard]] int count() const { return int(m_entries.size()); }
    [[nodiscard]] QQuickItem *firstItem() const { return m_firstItem; }
    [[nodiscard]] QQuickItem *lastItem() const { return m_lastItem; }
    [[nodiscard]] qreal firstBaseline() const { return endBaseline(true); }
    [[nodiscard]] qreal lastBaseline() const { return endBaseline(false); }
    [[nodiscard]] bool isAllMade() const { return m_allMadeTold; }

    // The view of `row`; none while the row has none.
    Q_INVOKABLE QQuickItem *itemAt(int row) const;
    // Places the views now rather than before the next frame.
    Q_INVOKABLE void layoutNow();
    // How many rows have a view now.
    [[nodiscard]] int viewCount() const { return int(m_rowOf.size()); }
    // The frame's budget for views (for tests).
    void setFrameBudget(std::chrono::nanoseconds budget) { m_frameBudget = budget; }
    // How many rows wait to be made away from the window to measure them.
    [[nodiscard]] int rowsToMeasure() const { return int(m_toMeasure.size()); }
    // How many columns look at their window's every frame (for tests).
    [[nodiscard]] static int followingFrames() { return s_followingFrames; }
    // How many views columns have made so far, of every kind (for benchmarks).
    [[nodiscard]] static int viewsMade() { return s_viewsMade; }

Q_SIGNALS:
    void spacingChanged();
    void modelChanged();
    void delegatesChanged();
    void contextChanged();
    void countChanged();
    void firstItemChanged();
    void lastItemChanged();
    void baselinesChanged();
    void allMadeChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void componentComplete() override;
    void updatePolish() override;

private Q_SLOTS:
    void endBaselinesChanged();

private:
    struct Entry
    {
        QQuickItem *item = nullptr;
        // Hidden by its own choice, as last seen while this column showed.
        bool hiddenByItself = false;
        // Hidden here, as it stands far from the window.
        bool culled = false;
        // It has had a view: its size is known, as of that view.
        bool made = false;
        // The frame its view was made in.
        quint64 madeIn = 0;
        // Its view's size when last seen.
        double width = 0;
        double height = 0;
        // Where its place starts, and where what stands up to it ends.
        double top = 0;
        double end = 0;
        double widest = 0;
    };

    void connectModel();
    void readRoles();
    void resetRows();
    void rowsInserted(const QModelIndex &parent, int first, int last);
    void rowsRemoved(const QModelIndex &parent, int first, int last);
    void rowsChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles);
    // Row indices of views from `first` on move by `by`.
    void shiftRows(qsizetype first, qsizetype by);

    [[nodiscard]] QString kindOf(qsizetype row) const;
    [[nodiscard]] QQmlComponent *delegateFor(qsizetype row) const;
    // What making the row's view is expected to take.
    [[nodiscard]] std::chrono::nanoseconds expectedCost(qsizetype row) const;
    void makeView(qsizetype row, bool seenBefore);
    void setMade(Entry &entry);
    // Tells that new rows wait to be made and placed, if not told yet.
    void tellRowsWait();
    void releaseView(qsizetype row);
    void releaseAllViews();
    void updateEnds();
    // Follows the baselines of the first and last views.
    void followEndBaselines();
    [[nodiscard]] double endBaseline(bool first) const;
    // Tells of new baselines if what they are read from moved.
    void tellBaselines();

    void viewChanged(QQuickItem *view);
    void viewVisibilityChanged(QQuickItem *view);
    void invalidateFrom(qsizetype index);
    [[nodiscard]] qsizetype rowOf(const QQuickItem *view) const;
    [[nodiscard]] bool keepsView(qsizetype row) const;
    // Shows, hides and lets go of views by their distance from the window,
    // and makes those wanted when `making` (else asks for a polish to).
    void cull(bool making);
    // Makes views of rows to measure away from the window, within the frame's budget.
    void measureSome();
    // Culls before each frame of `window` while shown there.
    void followFrames(QQuickWindow *window);
    void onFrame();
    void setCulled(Entry &entry, bool culled);
    [[nodiscard]] std::chrono::nanoseconds frameBudget() const;

    qreal m_spacing = 0;
    QPointer<QAbstractItemModel> m_model;
    QList<QMetaObject::Connection> m_modelConnections;
    QHash<int, QByteArray> m_roles;
    int m_kindRole = -1;
    QVariantMap m_delegates;
    QPointer<MarkdownContext> m_context;
    std::vector<Entry> m_entries;
    // How many entries have never been made.
    qsizetype m_unmade = 0;
    bool m_allMadeTold = true;
    // The row of each view alive.
    QHash<const QQuickItem *, qsizetype> m_rowOf;
    // Rows to measure, in order.
    std::vector<qsizetype> m_toMeasure;
    // The first entry whose place may have changed; past the end: none.
    qsizetype m_firstDirty = 0;
    const QQuickItem *m_focusedChild = nullptr;
    QPointer<QQuickItem> m_firstItem;
    QPointer<QQuickItem> m_lastItem;
    QMetaObject::Connection m_firstBaselineConnection;
    QMetaObject::Connection m_lastBaselineConnection;
    // What the baselines were last told from: the end views, where they
    // stood and their heights, and the column's height.
    struct EndsSeen
    {
        const QQuickItem *first = nullptr;
        const QQuickItem *last = nullptr;
        double firstY = 0;
        double firstHeight = 0;
        double lastY = 0;
        double lastHeight = 0;
        double height = 0;
        bool operator==(const EndsSeen &) const = default;
    };
    EndsSeen m_endsSeen;
    // An end view's baselines changed since they were last told.
    bool m_endBaselinesMoved = false;
    bool m_culling = false;
    bool m_inCull = false;
    quint64 m_frame = 0;
    double m_measuredWidth = -1;
    std::chrono::nanoseconds m_frameBudget{kMakeBudgetNs};
    QMetaObject::Connection m_frameConnection;
    const QQuickWindow *m_framesOf = nullptr;
    static inline int s_followingFrames = 0;
    static inline int s_viewsMade = 0;
    // While a new view is made within a column's budget: that budget.
    static inline std::optional<std::chrono::nanoseconds> s_holdersBudget;
    // The budget of the column this one is a new view of, if it was made
    // within one: its own until it has stood a frame.
    std::optional<std::chrono::nanoseconds> m_holdersBudget;
};

} // namespace nemba
