#pragma once

#include "FormulaDrawing.h"
#include "Typesetter.h"

#include <QCache>
#include <QColor>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

class QThread;

namespace nemba {

// Each typeset formula's drawing (its SVG read for one colour), shared by the
// views that show it. A formula typeset while colours are in use is read for
// them on the typesetter's worker, before it is announced, so that the frame
// that first paints it does not parse it. Lives on the main thread.
class FormulaDrawings : public QObject
{
    Q_OBJECT

public:
    // Prepares the drawings of `typesetter`'s new formulas.
    explicit FormulaDrawings(Typesetter &typesetter);
    ~FormulaDrawings() override;
    FormulaDrawings(const FormulaDrawings &) = delete;
    FormulaDrawings &operator=(const FormulaDrawings &) = delete;
    // The one that serves the shared typesetter.
    [[nodiscard]] static FormulaDrawings &shared();

    // `formula`, typeset from `latex`, drawn in `color` (its alpha aside);
    // none for an empty formula.
    [[nodiscard]] std::shared_ptr<FormulaDrawing> drawing(const QString &latex, bool display, const TypesetFormula &formula,
                                                        const QColor &color);
    // As `drawing`, but a drawing not read yet whose SVG is past
    // kReadHereBytes is read on a worker: none until `drawingRead` tells it
    // is there. A one-row matrix of thousands of cells is megabytes of SVG
    // that take over 100 ms to read.
    [[nodiscard]] std::shared_ptr<FormulaDrawing> drawingWhenRead(const QString &latex, bool display,
                                                                const TypesetFormula &formula, const QColor &color);
    // Reading this much SVG takes a few milliseconds.
    static constexpr qsizetype kReadHereBytes = 32 * 1024;
    // Drawings read ahead and not yet asked for, the latest kept: a chat's
    // latest formulas. Formulas only measured (a paragraph laid out away from
    // the window) are never asked for, and the oldest make room for new ones.
    static constexpr qsizetype kReadAhead = 16;
    // Drawings no view holds, kept for a formula scrolled away and back:
    // about a screenful. One read by Qt SVG holds its element tree and its
    // paths (and, once drawn, each path again as the painter converts it),
    // over 100 KB for a displayed formula; a long reply reopened kept
    // megabytes of drawings it no longer showed.
    static constexpr qsizetype kKept = 16;

    // Tests: the drawings read when asked for, not ahead on the worker.
    [[nodiscard]] int readsWhenAsked() const { return m_readsWhenAsked; }
    // Tests: the drawings read ahead and waiting to be asked for.
    [[nodiscard]] qsizetype waitingDrawings() const;

Q_SIGNALS:
    // A drawing asked for with `drawingWhenRead` is read: asked again, it is there.
    void drawingRead(const QString &latex, bool display);

private:
    // What the worker has read, touched under the lock on both threads.
    struct Prepared
    {
        std::mutex lock;
        // Colours drawn lately, the latest first.
        QStringList inks;
        QHash<QString, std::shared_ptr<FormulaDrawing>> drawings;
        // The keys of `drawings`, the oldest first.
        QStringList order;
        // Whom a drawing read on a worker is handed to; none once gone.
        FormulaDrawings *owner = nullptr;
    };
    static void prepare(Prepared &prepared, QThread *home, const QString &latex, bool display, const TypesetFormula &formula);

    // The kept or read-ahead drawing of `key`, if any; `ink` becomes the latest colour.
    [[nodiscard]] std::shared_ptr<FormulaDrawing> found(const QString &key, const QString &ink);

    Typesetter &m_typesetter;
    std::shared_ptr<Prepared> m_prepared = std::make_shared<Prepared>();
    // Drawn lately; the views showing a formula keep its drawing alive.
    QCache<QString, std::shared_ptr<FormulaDrawing>> m_drawings;
    // Drawings being read on a worker.
    QSet<QString> m_reading;
    int m_readsWhenAsked = 0;
};

} // namespace nemba
