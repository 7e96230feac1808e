/*
 * Serves formula drawings by colour, display mode and LaTeX from a cache, reading a missing one
 * from its SVG. Drawings reach the cache three ways: read ahead by the typesetter's preparation
 * callback and waiting in a locked store, read on the spot when asked for, or read on a pool
 * thread and posted back. The cache and the set of reads under way are used without the lock, so
 * requests belong on this object's thread; what workers share sits in the store behind its lock.
 */
#include "FormulaDrawings.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

namespace nemba {

namespace {

// Two colours cover a theme's text and a switch between light and dark.
constexpr qsizetype kInks = 2;

// The ink comes from QColor::HexRgb, so it is seven characters and the parts cannot run together:
// #102030, display and x^2 give "#102030 d x^2".
QString keyOf(const QString &ink, bool display, const QString &latex)
{
    return ink + (display ? QStringLiteral(" d ") : QStringLiteral(" i ")) + latex;
}

} // namespace

FormulaDrawings::FormulaDrawings(Typesetter &typesetter)
    : m_typesetter(typesetter)
    , m_drawings(kKept)
{
    m_prepared->owner = this;
    // The worker holds the store by a weak reference: it may outlive this.
    std::weak_ptr<Prepared> store = m_prepared;
    QThread *home = QCoreApplication::instance() ? QCoreApplication::instance()->thread() : QThread::currentThread();
    typesetter.setPreparation([store, home](const QString &latex, bool display, const TypesetFormula &formula) {
        if (const auto prepared = store.lock())
            prepare(*prepared, home, latex, display, formula);
    });
}

FormulaDrawings::~FormulaDrawings()
{
    // Cleared first, so the typesetter is left without a callback into this store. Taking the lock
    // then waits out a worker that is posting to the owner; a later one sees null and drops its
    // result.
    m_typesetter.setPreparation({});
    const std::lock_guard locked(m_prepared->lock);
    m_prepared->owner = nullptr;
}

FormulaDrawings &FormulaDrawings::shared()
{
    // Never destroyed, like the typesetter it serves.
    static FormulaDrawings *const instance = new FormulaDrawings(Typesetter::shared());
    return *instance;
}

void FormulaDrawings::prepare(Prepared &prepared, QThread *home, const QString &latex, bool display,
                              const TypesetFormula &formula)
{
    QStringList inks;
    {
        // The colours are copied so that the slow SVG reading below runs without holding up the
        // drawing thread. With no colours recorded, nothing is read ahead.
        const std::lock_guard locked(prepared.lock);
        inks = prepared.inks;
    }
    for (const QString &ink : inks) {
        // Drawn, and let go, on the main thread.
        auto renderer = std::make_shared<FormulaDrawing>(formula.coloredSvg(ink), home);
        const QString key = keyOf(ink, display, latex);
        std::shared_ptr<FormulaDrawing> dropped;
        {
            const std::lock_guard locked(prepared.lock);
            // A formula prepared again moves to the newest place; a second entry in the order
            // would later evict the drawing too early.
            if (prepared.drawings.contains(key))
                prepared.order.removeOne(key);
            prepared.drawings.insert(key, std::move(renderer));
            prepared.order.append(key);
            if (prepared.order.size() > kReadAhead)
                dropped = prepared.drawings.take(prepared.order.takeFirst());
        }
        // The oldest, never asked for, is let go where it belongs too.
        if (dropped && QCoreApplication::instance())
            QMetaObject::invokeMethod(QCoreApplication::instance(), [dropped = std::move(dropped)] {},
                                      Qt::QueuedConnection);
    }
}

qsizetype FormulaDrawings::waitingDrawings() const
{
    const std::lock_guard locked(m_prepared->lock);
    return m_prepared->drawings.size();
}

// Looks in the cache, then moves a waiting drawing from the store into it. Only a cache miss
// updates the recent colours: with A, B recorded, asking for C leaves C, A, and asking for A then
// leaves A, C.
std::shared_ptr<FormulaDrawing> FormulaDrawings::found(const QString &key, const QString &ink)
{
    if (const auto *kept = m_drawings.object(key))
        return *kept;
    std::shared_ptr<FormulaDrawing> renderer;
    {
        const std::lock_guard locked(m_prepared->lock);
        m_prepared->inks.removeOne(ink);
        m_prepared->inks.prepend(ink);
        if (m_prepared->inks.size() > kInks)
            m_prepared->inks.removeLast();
        renderer = m_prepared->drawings.take(key);
        if (renderer)
            m_prepared->order.removeOne(key);
    }
    // The cache owns a shared pointer of its own, so evicting an entry does not take the drawing
    // from a caller still holding it.
    if (renderer)
        m_drawings.insert(key, new std::shared_ptr<FormulaDrawing>(renderer));
    return renderer;
}

std::shared_ptr<FormulaDrawing> FormulaDrawings::drawing(const QString &latex, bool display, const TypesetFormula &formula,
                                                       const QColor &color)
{
    if (formula.isEmpty())
        return {};
    // HexRgb leaves out alpha, so colours differing only in opacity share one drawing.
    const QString ink = color.name(QColor::HexRgb);
    const QString key = keyOf(ink, display, latex);
    if (auto renderer = found(key, ink))
        return renderer;
    auto renderer = std::make_shared<FormulaDrawing>(formula.coloredSvg(ink), thread());
    ++m_readsWhenAsked;
    m_drawings.insert(key, new std::shared_ptr<FormulaDrawing>(renderer));
    return renderer;
}

// Returns null while a large SVG is being read; drawingRead then tells the caller to ask again.
std::shared_ptr<FormulaDrawing> FormulaDrawings::drawingWhenRead(const QString &latex, bool display,
                                                               const TypesetFormula &formula, const QColor &color)
{
    if (formula.svg.size() <= kReadHereBytes)
        return drawing(latex, display, formula, color);
    const QString ink = color.name(QColor::HexRgb);
    const QString key = keyOf(ink, display, latex);
    if (auto renderer = found(key, ink))
        return renderer;
    // A repeated request for the same key waits for the read already under way.
    if (m_reading.contains(key))
        return {};
    m_reading.insert(key);
    QThread *home = thread();
    // The SVG is coloured here, before the task starts, and the captured store keeps the lock
    // alive even if the owner goes.
    QThreadPool::globalInstance()->start([store = m_prepared, home, key, latex, display, svg = formula.coloredSvg(ink)] {
        // Drawn, and let go, on the main thread.
        auto renderer = std::make_shared<FormulaDrawing>(svg, home);
        const std::lock_guard locked(store->lock);
        // Under the lock the owner cannot go before the handing over is posted.
        if (FormulaDrawings *owner = store->owner) {
            QMetaObject::invokeMethod(owner, [owner, key, latex, display, renderer = std::move(renderer)] {
                // Runs on the owner's thread, and the drawing is cached before the signal so that
                // a directly connected listener can find it.
                owner->m_reading.remove(key);
                owner->m_drawings.insert(key, new std::shared_ptr<FormulaDrawing>(renderer));
                Q_EMIT owner->drawingRead(latex, display);
            }, Qt::QueuedConnection);
        }
    });
    return {};
}

} // namespace nemba
