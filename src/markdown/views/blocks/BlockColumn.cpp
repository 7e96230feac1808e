#include "BlockColumn.h"

#include "FrameFillClock.h"
#include "MarkdownContext.h"
#include "NearWindow.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlIncubator>
#include <QQuickWindow>
#include <QScopedValueRollback>
#include <QSet>

#include <algorithm>
#include <numeric>
#include <optional>
#include <utility>

namespace nemba {

namespace {

Q_LOGGING_CATEGORY(blockColumnLog, "nemba.markdown.blocks")

// A view stays this many window heights past the region where views show
// before it goes: scrolling back a little finds it still there.
constexpr double kBlockColumnKeptHeights = 1.0;
// A view is let go no sooner than this many frames after it was made: its
// size settles in its first frames (its own layout runs in a polish).
constexpr quint64 kBlockColumnFramesBeforeRelease = 2;

// Makes a row's view with the row's roles as its properties, standing in
// the column before the view of the next row that has one, at `y`.
class BlockViewIncubator : public QQmlIncubator
{
public:
    BlockViewIncubator(QQuickItem *column, QQuickItem *next, double y, const QVariantMap &properties)
        : QQmlIncubator(QQmlIncubator::Synchronous)
        , m_column(column)
        , m_next(next)
        , m_y(y)
    {
        setInitialProperties(properties);
    }

protected:
    void setInitialState(QObject *object) override
    {
        auto *view = qobject_cast<QQuickItem *>(object);
        if (!view)
            return;
        view->setParentItem(m_column);
        view->setY(m_y);
        if (m_next)
            view->stackBefore(m_next);
    }

private:
    QQuickItem *m_column;
    QQuickItem *m_next;
    double m_y;
};

// The roles each delegate's view takes as properties, by its file and
// kind, learnt from the first view made of it.
QHash<QString, QSet<QByteArray>> &blockViewRoles()
{
    static QHash<QString, QSet<QByteArray>> roles;
    return roles;
}

// The components whose first view is being made in two steps, with that
// view: a component cannot begin another before it completes, so a view of
// it made within (a list of one kind in an item of its first list of the
// other) learns its roles from that one and is incubated.
QHash<const QQmlComponent *, const QObject *> &viewsBegun()
{
    static QHash<const QQmlComponent *, const QObject *> begun;
    return begun;
}

} // namespace

BlockColumn::BlockColumn(QQuickItem *parent)
    : QQuickItem(parent)
{
}

BlockColumn::~BlockColumn()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_modelConnections))
        QObject::disconnect(connection);
    // The base class lets the children go after this part of it has gone:
    // nothing of theirs may call back here.
    for (QQuickItem *child : childItems())
        disconnect(child, nullptr, this, nullptr);
    for (auto it = m_rowOf.cbegin(); it != m_rowOf.cend(); ++it)
        delete it.key();
    QObject::disconnect(m_frameConnection);
    s_followingFrames -= m_framesOf ? 1 : 0;
}

void BlockColumn::setSpacing(qreal spacing)
{
    if (qFuzzyCompare(m_spacing, spacing))
        return;
    m_spacing = spacing;
    invalidateFrom(0);
    Q_EMIT spacingChanged();
}

void BlockColumn::setModel(QAbstractItemModel *model)
{
    if (model == m_model)
        return;
    m_model = model;
    connectModel();
    resetRows();
    Q_EMIT modelChanged();
}

void BlockColumn::setDelegates(const QVariantMap &delegates)
{
    if (delegates == m_delegates)
        return;
    m_delegates = delegates;
    // Views of the old delegates go; every row is made anew.
    resetRows();
    Q_EMIT delegatesChanged();
}

void BlockColumn::setContext(MarkdownContext *context)
{
    if (context == m_context)
        return;
    m_context = context;
    Q_EMIT contextChanged();
}

QQuickItem *BlockColumn::itemAt(int row) const
{
    return row >= 0 && size_t(row) < m_entries.size() ? m_entries[size_t(row)].item : nullptr;
}

void BlockColumn::connectModel()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_modelConnections))
        QObject::disconnect(connection);
    m_modelConnections.clear();
    m_roles.clear();
    m_kindRole = -1;
    if (!m_model)
        return;
    readRoles();
    QAbstractItemModel *model = m_model;
    m_modelConnections = {
        connect(model, &QAbstractItemModel::modelReset, this, &BlockColumn::resetRows),
        connect(model, &QAbstractItemModel::layoutChanged, this, &BlockColumn::resetRows),
        connect(model, &QAbstractItemModel::rowsMoved, this, &BlockColumn::resetRows),
        connect(model, &QAbstractItemModel::rowsInserted, this, &BlockColumn::rowsInserted),
        connect(model, &QAbstractItemModel::rowsRemoved, this, &BlockColumn::rowsRemoved),
        connect(model, &QAbstractItemModel::dataChanged, this, &BlockColumn::rowsChanged),
        connect(model, &QObject::destroyed, this, [this] {
            m_modelConnections.clear();
            resetRows();
        }),
    };
}

void BlockColumn::readRoles()
{
    // A model may name its roles once it has rows.
    m_roles = m_model ? m_model->roleNames() : QHash<int, QByteArray>();
    m_kindRole = m_roles.key(QByteArrayLiteral("kind"), -1);
}

void BlockColumn::resetRows()
{
    if (m_kindRole < 0)
        readRoles();
    releaseAllViews();
    const auto rows = m_model ? qsizetype(m_model->rowCount()) : 0;
    const bool countChanges = rows != qsizetype(m_entries.size());
    m_entries.assign(size_t(rows), Entry{});
    m_unmade = rows;
    if (rows > 0)
        tellRowsWait();
    m_toMeasure.resize(size_t(rows));
    std::iota(m_toMeasure.begin(), m_toMeasure.end(), qsizetype(0));
    invalidateFrom(0);
    if (countChanges)
        Q_EMIT countChanged();
    layoutNow();
}

void BlockColumn::rowsInserted(const QModelIndex &parent, int first, int last)
{
    if (parent.isValid())
        return;
    if (m_kindRole < 0)
        readRoles();
    const qsizetype count = last - first + 1;
    shiftRows(first, count);
    m_entries.insert(m_entries.begin() + first, size_t(count), Entry{});
    m_unmade += count;
    tellRowsWait();
    const auto at = std::lower_bound(m_toMeasure.begin(), m_toMeasure.end(), qsizetype(first));
    std::vector<qsizetype> added(static_cast<size_t>(count));
    std::iota(added.begin(), added.end(), qsizetype(first));
    m_toMeasure.insert(at, added.begin(), added.end());
    invalidateFrom(first);
    Q_EMIT countChanged();
    // New rows near the window have their views at once, as a Repeater's do.
    layoutNow();
}

void BlockColumn::rowsRemoved(const QModelIndex &parent, int first, int last)
{
    if (parent.isValid())
        return;
    for (qsizetype row = first; row <= last; ++row)
        releaseView(row);
    const qsizetype count = last - first + 1;
    m_unmade -= std::count_if(m_entries.begin() + first, m_entries.begin() + last + 1,
                              [](const Entry &entry) { return !entry.made; });
    m_entries.erase(m_entries.begin() + first, m_entries.begin() + last + 1);
    const auto from = std::lower_bound(m_toMeasure.begin(), m_toMeasure.end(), qsizetype(first));
    const auto to = std::upper_bound(from, m_toMeasure.end(), qsizetype(last));
    m_toMeasure.erase(from, to);
    shiftRows(last + 1, -count);
    invalidateFrom(first);
    updateEnds();
    Q_EMIT countChanged();
}

void BlockColumn::shiftRows(qsizetype first, qsizetype by)
{
    for (auto it = m_rowOf.begin(); it != m_rowOf.end(); ++it) {
        if (*it >= first)
            *it += by;
    }
    for (auto it = std::lower_bound(m_toMeasure.begin(), m_toMeasure.end(), first); it != m_toMeasure.end(); ++it)
        *it += by;
}

void BlockColumn::rowsChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    if (topLeft.parent().isValid())
        return;
    for (int row = topLeft.row(); row <= bottomRight.row() && size_t(row) < m_entries.size(); ++row) {
        QQuickItem *view = m_entries[size_t(row)].item;
        if (!view) {
            // Its place may have changed with it: it is measured again.
            const auto at = std::lower_bound(m_toMeasure.begin(), m_toMeasure.end(), qsizetype(row));
            if (at == m_toMeasure.end() || *at != row)
                m_toMeasure.insert(at, row);
            polish();
            continue;
        }
        const QModelIndex index = m_model->index(row, 0);
        for (auto it = m_roles.cbegin(); it != m_roles.cend(); ++it) {
            if (it.key() == m_kindRole || (!roles.isEmpty() && !roles.contains(it.key())))
                continue;
            if (view->metaObject()->indexOfProperty(it.value().constData()) >= 0)
                view->setProperty(it.value().constData(), m_model->data(index, it.key()));
        }
    }
    if (window())
        window()->update();
}

QString BlockColumn::kindOf(qsizetype row) const
{
    if (!m_model || m_kindRole < 0)
        return {};
    return m_model->data(m_model->index(int(row), 0), m_kindRole).toString();
}

QQmlComponent *BlockColumn::delegateFor(qsizetype row) const
{
    if (!m_model || m_kindRole < 0)
        return nullptr;
    return qobject_cast<QQmlComponent *>(m_delegates.value(kindOf(row)).value<QObject *>());
}

std::chrono::nanoseconds BlockColumn::expectedCost(qsizetype row) const
{
    return frameFillClock().expectedCost(kindOf(row));
}

void BlockColumn::makeView(qsizetype row, bool seenBefore)
{
    Entry &entry = m_entries[size_t(row)];
    const auto measuring = std::lower_bound(m_toMeasure.begin(), m_toMeasure.end(), row);
    if (measuring != m_toMeasure.end() && *measuring == row)
        m_toMeasure.erase(measuring);
    QQmlComponent *component = delegateFor(row);
    QQmlContext *context = component ? component->creationContext() : nullptr;
    if (!context && component)
        context = qmlContext(this);
    if (context && !context->isValid())
        return;
    if (!context) {
        // A kind without a view takes no place.
        setMade(entry);
        entry.hiddenByItself = true;
        return;
    }
    // What it takes, with the views it makes within it, tells what the next
    // of its kind will.
    QElapsedTimer making;
    making.start();
    // A view shown before shows at once when it comes back.
    const bool remaking = seenBefore && m_context;
    if (remaking)
        m_context->setRemakingViews(true);
    const QModelIndex index = m_model->index(int(row), 0);
    const auto propertiesFor = [&](const QObject *view, const QSet<QByteArray> *known) {
        QVariantMap properties;
        for (auto it = m_roles.cbegin(); it != m_roles.cend(); ++it) {
            const bool takes = known ? known->contains(it.value())
                                     : view->metaObject()->indexOfProperty(it.value().constData()) >= 0;
            if (it.key() != m_kindRole && takes)
                properties.insert(QString::fromUtf8(it.value()), m_model->data(index, it.key()));
        }
        return properties;
    };
    // Children stand in the order of their rows, as focus moves through them.
    // A view stands where its row starts while it is made: the columns it
    // holds see how near the window their rows are.
    QQuickItem *next = nullptr;
    qsizetype nextRow = qsizetype(m_entries.size());
    for (auto it = m_rowOf.cbegin(); it != m_rowOf.cend(); ++it) {
        if (*it > row && *it < nextRow) {
            nextRow = *it;
            next = const_cast<QQuickItem *>(it.key());
        }
    }
    const QString kind = kindOf(row);
    const QString key = component->url().toString() + QLatin1Char('#') + kind;
    const auto rolesTakenBy = [this](const QObject *view) {
        QSet<QByteArray> taken;
        for (const QByteArray &name : std::as_const(m_roles)) {
            if (view->metaObject()->indexOfProperty(name.constData()) >= 0)
                taken.insert(name);
        }
        return taken;
    };
    auto known = blockViewRoles().constFind(key);
    if (const QObject *begun = viewsBegun().value(component); begun && known == blockViewRoles().cend())
        known = blockViewRoles().insert(key, rolesTakenBy(begun));
    QQuickItem *view = nullptr;
    QList<QQmlError> errors;
    if (known == blockViewRoles().cend()) {
        // The first of its kind is made in two steps, to see the roles it takes.
        QObject *made = component->beginCreate(context);
        view = qobject_cast<QQuickItem *>(made);
        if (view) {
            blockViewRoles().insert(key, rolesTakenBy(view));
            component->setInitialProperties(view, propertiesFor(view, nullptr));
            view->setParentItem(this);
            view->setY(entry.top);
            if (next)
                view->stackBefore(next);
        }
        if (made) {
            viewsBegun().insert(component, made);
            component->completeCreate();
            viewsBegun().remove(component);
        }
        if (!view)
            delete made;
        errors = component->errors();
    } else {
        // Incubated at once rather than created: views hold lists that hold
        // columns that make views, deeper than nested creations may go.
        BlockViewIncubator incubator(this, next, entry.top, propertiesFor(nullptr, &*known));
        component->create(incubator, context);
        view = qobject_cast<QQuickItem *>(incubator.object());
        if (!incubator.isReady() || !view) {
            if (incubator.isLoading())
                incubator.clear();
            delete incubator.object();
            view = nullptr;
        }
        errors = incubator.errors();
    }
    if (remaking)
        m_context->setRemakingViews(false);
    if (!view) {
        qCWarning(blockColumnLog) << "A block's view could not be made:" << errors;
        setMade(entry);
        entry.hiddenByItself = true;
        return;
    }
    ++s_viewsMade;
    frameFillClock().made(kind, std::chrono::nanoseconds(making.nsecsElapsed()));
    QQmlEngine::setObjectOwnership(view, QQmlEngine::CppOwnership);
    entry.item = view;
    setMade(entry);
    entry.culled = false;
    entry.madeIn = m_frame;
    entry.hiddenByItself = !view->isVisible();
    m_rowOf.insert(view, row);
    connect(view, &QQuickItem::widthChanged, this, [this, view] { viewChanged(view); });
    connect(view, &QQuickItem::heightChanged, this, [this, view] { viewChanged(view); });
    connect(view, &QQuickItem::visibleChanged, this, [this, view] { viewVisibilityChanged(view); });
    invalidateFrom(row);
}

void BlockColumn::setMade(Entry &entry)
{
    m_unmade -= entry.made ? 0 : 1;
    entry.made = true;
}

void BlockColumn::tellRowsWait()
{
    if (!std::exchange(m_allMadeTold, false))
        return;
    Q_EMIT allMadeChanged();
}

void BlockColumn::releaseView(qsizetype row)
{
    Entry &entry = m_entries[size_t(row)];
    QQuickItem *view = entry.item;
    if (!view)
        return;
    entry.width = view->width();
    entry.height = view->height();
    entry.item = nullptr;
    entry.culled = false;
    m_rowOf.remove(view);
    if (view == m_focusedChild)
        m_focusedChild = nullptr;
    disconnect(view, nullptr, this, nullptr);
    // At once: what it holds goes now, not with the next turn of an event
    // loop (a frame may be drawn without one).
    delete view;
}

void BlockColumn::releaseAllViews()
{
    const QList<const QQuickItem *> views = m_rowOf.keys();
    for (const QQuickItem *view : views)
        releaseView(m_rowOf.value(view));
}

void BlockColumn::updateEnds()
{
    QQuickItem *first = m_entries.empty() ? nullptr : m_entries.front().item;
    QQuickItem *last = m_entries.empty() ? nullptr : m_entries.back().item;
    const bool changed = first != m_firstItem || last != m_lastItem;
    if (first != m_firstItem) {
        m_firstItem = first;
        Q_EMIT firstItemChanged();
    }
    if (last != m_lastItem) {
        m_lastItem = last;
        Q_EMIT lastItemChanged();
    }
    if (changed)
        followEndBaselines();
}

void BlockColumn::followEndBaselines()
{
    QObject::disconnect(m_firstBaselineConnection);
    QObject::disconnect(m_lastBaselineConnection);
    static const QMetaMethod moved = staticMetaObject.method(staticMetaObject.indexOfSlot("endBaselinesChanged()"));
    const auto follow = [this](QQuickItem *view, const char *name) {
        if (!view)
            return QMetaObject::Connection();
        const QMetaObject *meta = view->metaObject();
        const int index = meta->indexOfProperty(name);
        if (index < 0 || !meta->property(index).hasNotifySignal())
            return QMetaObject::Connection();
        return connect(view, meta->property(index).notifySignal(), this, moved);
    };
    m_firstBaselineConnection = follow(m_firstItem, "firstBaseline");
    m_lastBaselineConnection = follow(m_lastItem, "lastBaseline");
    // Told at the end of this placing (new ends are made in one, and rows
    // removed place the rest again).
    m_endBaselinesMoved = true;
}

void BlockColumn::endBaselinesChanged()
{
    // Told with the next placing, once however many of its parts moved.
    m_endBaselinesMoved = true;
    polish();
}

double BlockColumn::endBaseline(bool first) const
{
    const QQuickItem *view = m_entries.empty() ? nullptr : (first ? m_entries.front() : m_entries.back()).item;
    if (!view)
        return height();
    const QVariant baseline = view->property(first ? "firstBaseline" : "lastBaseline");
    return view->y() + (baseline.isValid() ? baseline.toDouble() : view->height());
}

void BlockColumn::tellBaselines()
{
    const QQuickItem *first = m_entries.empty() ? nullptr : m_entries.front().item;
    const QQuickItem *last = m_entries.empty() ? nullptr : m_entries.back().item;
    const EndsSeen seen{first,
                        last,
                        first ? first->y() : 0,
                        first ? first->height() : 0,
                        last ? last->y() : 0,
                        last ? last->height() : 0,
                        height()};
    if (seen == m_endsSeen && !m_endBaselinesMoved)
        return;
    m_endsSeen = seen;
    m_endBaselinesMoved = false;
    Q_EMIT baselinesChanged();
}

void BlockColumn::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange) {
        followFrames(value.window);
        cull(false);
    } else if (change == ItemVisibleHasChanged) {
        followFrames(window());
        // Hidden, it did not look (a list item's blocks inside a block far away).
        if (value.boolValue)
            cull(false);
    }
}

void BlockColumn::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (qFuzzyCompare(newGeometry.width(), oldGeometry.width()))
        return;
    // Rows measured at another width, without a view now, measure again;
    // until then they keep the place they had.
    m_toMeasure.clear();
    for (size_t row = 0; row < m_entries.size(); ++row) {
        if (!m_entries[row].item)
            m_toMeasure.push_back(qsizetype(row));
    }
    invalidateFrom(0);
}

void BlockColumn::followFrames(QQuickWindow *window)
{
    // Scrolling moves the window over the views without telling them: each
    // frame looks again, before its scene is synchronised. A hidden column
    // (inside a block far away) does not: a long reply holds thousands, and
    // each frame would call on every one.
    QQuickWindow *wanted = isVisible() ? window : nullptr;
    if (wanted == m_framesOf)
        return;
    QObject::disconnect(m_frameConnection);
    m_frameConnection = {};
    s_followingFrames += (wanted ? 1 : 0) - (m_framesOf ? 1 : 0);
    m_framesOf = wanted;
    if (wanted)
        m_frameConnection = connect(wanted, &QQuickWindow::afterAnimating, this, &BlockColumn::onFrame);
}

void BlockColumn::onFrame()
{
    // Views are made while the window polishes its items, so that they are
    // polished and placed before the frame that shows them: here, after this
    // frame's polish, rows that want views ask for the next one's.
    ++m_frame;
    cull(false);
}

void BlockColumn::viewChanged(QQuickItem *view)
{
    const qsizetype row = rowOf(view);
    if (row >= 0)
        invalidateFrom(row);
}

void BlockColumn::viewVisibilityChanged(QQuickItem *view)
{
    // Hidden or shown here, or along with this column: not the view's choice.
    if (m_culling || !isVisible())
        return;
    const qsizetype row = rowOf(view);
    if (row < 0)
        return;
    Entry &entry = m_entries[size_t(row)];
    entry.hiddenByItself = !view->isVisible();
    if (!entry.hiddenByItself)
        entry.culled = false;
    invalidateFrom(row);
}

void BlockColumn::invalidateFrom(qsizetype index)
{
    m_firstDirty = std::min(m_firstDirty, index);
    polish();
}

qsizetype BlockColumn::rowOf(const QQuickItem *view) const
{
    return m_rowOf.value(view, -1);
}

std::chrono::nanoseconds BlockColumn::frameBudget() const
{
    return m_frame > 0 || !m_holdersBudget ? m_frameBudget : *m_holdersBudget;
}

void BlockColumn::componentComplete()
{
    QQuickItem::componentComplete();
    m_holdersBudget = s_holdersBudget;
    layoutNow();
}

void BlockColumn::updatePolish()
{
    layoutNow();
}

void BlockColumn::layoutNow()
{
    const auto count = qsizetype(m_entries.size());
    const qsizetype first = std::clamp<qsizetype>(m_firstDirty, 0, count);
    m_firstDirty = count;
    double next = first > 0 ? m_entries[size_t(first - 1)].end : 0;
    double widest = first > 0 ? m_entries[size_t(first - 1)].widest : 0;
    for (qsizetype i = first; i < count; ++i) {
        Entry &entry = m_entries[size_t(i)];
        QQuickItem *view = entry.item;
        if (view) {
            entry.width = view->width();
            entry.height = view->height();
        }
        entry.top = next;
        // A row never made has no size yet.
        if (entry.made && !entry.hiddenByItself && entry.width > 0 && entry.height > 0) {
            if (view)
                view->setY(next);
            next += entry.height + m_spacing;
            widest = std::max(widest, entry.width);
        }
        entry.end = next;
        entry.widest = widest;
    }
    // The spacing after the last row is none of the column's.
    const double height = next > 0 ? next - m_spacing : 0;
    setImplicitSize(widest, height);
    cull(true);
    measureSome();
    // Views made here are placed in the next polish, which tells.
    if (m_firstDirty >= count) {
        tellBaselines();
        // Every row made, the last made standing in its place.
        if (m_unmade == 0 && !std::exchange(m_allMadeTold, true))
            Q_EMIT allMadeChanged();
    }
}

void BlockColumn::setCulled(Entry &entry, bool culled)
{
    if (entry.culled == culled || entry.hiddenByItself)
        return;
    entry.culled = culled;
    m_culling = true;
    entry.item->setVisible(!culled);
    m_culling = false;
}

bool BlockColumn::keepsView(qsizetype row) const
{
    const Entry &entry = m_entries[size_t(row)];
    return row == 0 || row + 1 == qsizetype(m_entries.size()) || entry.item == m_focusedChild
        || m_frame - entry.madeIn < kBlockColumnFramesBeforeRelease;
}

void BlockColumn::cull(bool making)
{
    // Views are made once the delegates' context is complete, and once there
    // are delegates: a column given its model first makes its rows once.
    if (m_inCull || !isComponentComplete() || m_delegates.isEmpty() || m_firstDirty < qsizetype(m_entries.size()))
        return;
    const auto count = qsizetype(m_entries.size());
    const std::optional<QRectF> near = isVisible() ? nearWindow(*this) : std::nullopt;
    m_inCull = true;
    // A column that has stood a frame makes new rows within the frame's
    // budget; so does one made as a new view within its holder's budget (a
    // list's items, an item's blocks), which would else make all of its rows
    // in the frame its holder spent that budget on.
    const bool budgeted = making && (m_frame > 0 || m_holdersBudget);
    const std::chrono::nanoseconds budget = frameBudget();
    // The first and last rows' views stay, also while the column is hidden
    // or out of a window.
    bool wantsViews = false;
    const auto make = [&](qsizetype row) {
        if (making) {
            const bool seenBefore = m_entries[size_t(row)].made;
            // A view made again shows whole at once, its inner rows too.
            const QScopedValueRollback inBudget(
                s_holdersBudget, budgeted && !seenBefore ? std::optional(budget) : std::nullopt);
            makeView(row, seenBefore);
        }
        wantsViews = true;
    };
    const auto makeIfMissing = [&](qsizetype row) {
        if (row >= 0 && row < count && !m_entries[size_t(row)].item && delegateFor(row))
            make(row);
    };
    qsizetype waiting = count;
    const auto waits = [&](qsizetype row) {
        if (waiting == count) {
            if (!budgeted)
                return false;
            // The first view of a frame is made whatever its budget.
            if (frameFillClock().fits(expectedCost(row), budget))
                return false;
        }
        waiting = std::min(waiting, row);
        wantsViews = true;
        return true;
    };
    // The end rows never made wait for the budget too: a new column inside
    // a new view (a list's items, an item's blocks) would else make its
    // first whatever the frame had spent, and a long document filled from
    // its end, whose first row is new with each share, a costly view each.
    const auto endWaits = [&](qsizetype row) {
        const Entry &entry = m_entries[size_t(row)];
        return near && !entry.made && !entry.item && delegateFor(row) && waits(row);
    };
    if (count > 0 && !endWaits(0))
        makeIfMissing(0);
    // Out of a window, or hidden with what holds it, the other rows stay as
    // they are: what they show is seen again from where the column next shows.
    if (!near) {
        makeIfMissing(count - 1);
        m_inCull = false;
        updateEnds();
        if (wantsViews && !making)
            polish();
        return;
    }
    // A plain copy: GCC cannot tell the optional is set past this point.
    const QRectF nearby = *near;
    // Whatever holds the keyboard's focus stays, wherever it is.
    const QQuickWindow *w = window();
    const QQuickItem *focusedChild = w ? w->activeFocusItem() : nullptr;
    while (focusedChild && focusedChild->parentItem() != this)
        focusedChild = focusedChild->parentItem();
    m_focusedChild = focusedChild && rowOf(focusedChild) >= 0 ? focusedChild : nullptr;

    const auto rowsIn = [this](double top, double bottom) {
        const auto begin = m_entries.begin();
        const auto firstIn = std::partition_point(begin, m_entries.end(),
                                                  [&](const Entry &entry) { return entry.end < top; });
        const auto pastIn = std::partition_point(firstIn, m_entries.end(),
                                                 [&](const Entry &entry) { return entry.top <= bottom; });
        return std::pair<qsizetype, qsizetype>{firstIn - begin, pastIn - begin};
    };
    const auto shown = rowsIn(nearby.top(), nearby.bottom());
    const double kept = nearby.height() / 3 * kBlockColumnKeptHeights;
    const auto keptRows = rowsIn(nearby.top() - kept, nearby.bottom() + kept);

    // Views for the rows near the window; rows never made have no place yet,
    // so a run of them is made a window's worth at a time and placed before
    // the next are looked at. Rows seen before show at once; a column that
    // has stood a frame makes new ones within the frame's budget, in order,
    // the rest in the next frame: the blocks of a reply that arrive together
    // (a list, a quote and code) share out their frames, each fading in as
    // it comes, and none shows before those above it.
    double madeHeight = 0;
    for (qsizetype row = shown.first; row < shown.second && madeHeight <= nearby.height(); ++row) {
        Entry &entry = m_entries[size_t(row)];
        if (entry.item || (entry.made && entry.hiddenByItself && !delegateFor(row)))
            continue;
        const bool seenBefore = entry.made;
        if (!seenBefore && waits(row))
            continue;
        make(row);
        if (!making)
            break;
        if (!seenBefore && entry.item)
            madeHeight += entry.item->height() + m_spacing;
    }
    if (count > 0 && (waiting == count || m_entries[size_t(count - 1)].made) && !endWaits(count - 1))
        makeIfMissing(count - 1);
    if (waiting < count && window())
        window()->update();
    // Shown near the window, hidden farther, and let go past that.
    std::vector<std::pair<qsizetype, bool>> views;
    views.reserve(size_t(m_rowOf.size()));
    for (auto it = m_rowOf.cbegin(); it != m_rowOf.cend(); ++it)
        views.emplace_back(*it, it.key() == m_focusedChild);
    for (const auto &[row, focused] : views) {
        Entry &entry = m_entries[size_t(row)];
        const bool isShown = focused || (row >= shown.first && row < shown.second);
        const bool isKept = row >= keptRows.first && row < keptRows.second;
        if (isShown || isKept || keepsView(row))
            setCulled(entry, !isShown);
        else
            releaseView(row);
    }
    m_inCull = false;
    updateEnds();
    if (!making && (wantsViews || !m_toMeasure.empty()))
        polish();
}

void BlockColumn::measureSome()
{
    // Not before the column is complete: its width (and its delegates'
    // context) may still be on their way, and a view made at another width
    // lays out twice.
    if (m_toMeasure.empty() || m_delegates.isEmpty() || !isComponentComplete() || !isVisible() || !window())
        return;
    // One budget a frame, shared with every document's filling.
    FrameFillClock &clock = frameFillClock();
    const std::chrono::nanoseconds budget = frameBudget();
    // From the end, where a reply grows and a following window looks.
    while (!m_toMeasure.empty()) {
        const qsizetype row = m_toMeasure.back();
        if (m_entries[size_t(row)].item) {
            m_toMeasure.pop_back();
            continue;
        }
        if (!clock.fits(expectedCost(row), budget))
            break;
        // Measured whole: its inner rows are not held back.
        const QScopedValueRollback<std::optional<std::chrono::nanoseconds>> inBudget(s_holdersBudget, std::nullopt);
        makeView(row, m_entries[size_t(row)].made);
    }
    // The rest wait for the next frame.
    if (!m_toMeasure.empty())
        window()->update();
}

} // namespace nemba
