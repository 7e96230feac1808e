#pragma once

#include "JavaScriptWorker.h"
#include "StreamSteps.h"
#include "foundation/async/AsyncResult.h"

#include <QByteArray>
#include <QCache>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace nemba {

// One typeset formula: MathJax's SVG drawn in `currentColor`, and its size in
// em (the viewBox over 1000). A formula MathJax could not read is empty: no
// SVG and no size, so nothing is drawn and no space taken.
struct TypesetFormula
{
    QByteArray svg;
    QSizeF emSize{0, 0};

    [[nodiscard]] bool isEmpty() const { return svg.isEmpty(); }
    // The size at `fontSize` logical pixels.
    [[nodiscard]] QSizeF size(double fontSize) const { return emSize * fontSize; }
    // The SVG with `currentColor` set to `color` ("#rrggbb" or "#aarrggbb").
    [[nodiscard]] QByteArray coloredSvg(const QString &color) const;

    // Reads MathJax's output; an error or unreadable SVG gives an empty formula.
    [[nodiscard]] static TypesetFormula fromSvg(const QByteArray &svg);

    friend bool operator==(const TypesetFormula &, const TypesetFormula &) = default;
};

// TeX to SVG with MathJax on a JavaScriptCore worker thread of its own, with
// the results kept by formula and display mode. While formulas keep coming,
// those asked for within kGathering of the first go to the worker together,
// typeset one after the other in one job. Lives on the main thread; the
// program shares one (`shared()`).
class Typesetter : public QObject
{
    Q_OBJECT

public:
    explicit Typesetter(QObject *parent = nullptr);
    ~Typesetter() override;
    [[nodiscard]] static Typesetter &shared();

    // The kept result, if the formula was typeset before.
    [[nodiscard]] std::optional<TypesetFormula> cached(const QString &latex, bool display) const;
    // Typesets the formula unless kept or under way; `formulaReady` tells
    // when it arrives, never before this returns.
    void request(const QString &latex, bool display);
    // The formula, typeset now or kept; never fails (a failure is empty).
    QCoro::Task<TypesetFormula> typeset(QString latex, bool display);
    // The most bytes the kept formulas hold (their SVG, their LaTeX and
    // their entries); the formulas used longest ago go first.
    void setCacheLimit(qsizetype bytes);
    [[nodiscard]] qsizetype cacheLimit() const;
    [[nodiscard]] static qsizetype defaultCacheLimit();
    // What the kept formulas hold now, counted as the limit counts it.
    [[nodiscard]] qsizetype cachedBytes() const;
    // Work for each formula typeset from now on, run on the worker thread
    // before the formula is announced (the views read its drawing there).
    using Preparation = std::function<void(const QString &latex, bool display, const TypesetFormula &formula)>;
    void setPreparation(Preparation preparation) { m_preparation = std::move(preparation); }
    // Tests: the worker finishes each formula before it is awaited.
    void setFinishesBeforeAwaitForTesting(bool finishes) { m_worker.setFinishesBeforeAwaitForTesting(finishes); }
    // Tests: the jobs that typeset the formulas asked for, each one or several.
    [[nodiscard]] int jobsRun() const { return m_jobsRun; }
    // Tests: the worker's collections once idle, and how long it waits for one.
    [[nodiscard]] int idleCollectionsForTesting() const { return m_worker.idleCollectionsForTesting(); }
    void setIdleCollectionForTesting(std::chrono::milliseconds idle) { m_worker.setIdleCollectionForTesting(idle); }
    // Tests that deliver queued calls alone, never a timer: each event-loop
    // turn's formulas go to the worker, none waits for more.
    void setGathersForTesting(bool gathers) { m_gathers = gathers; }

    // The first formula of a job, typeset after the worker slept, takes two
    // to three times one right after another (MathJax's code and data are out
    // of the processor's caches by then), and the next few less and less
    // more. A stream's formulas come a parse's worth at a time, once a stream
    // step: gathered a little longer than two steps, three parses' formulas
    // make one job, the first of them shown that much later. The first
    // formula after a quiet spell goes at once.
    static constexpr std::chrono::milliseconds kGathering =
        std::chrono::duration_cast<std::chrono::milliseconds>(2 * kStreamStep) + std::chrono::milliseconds(3);
    static constexpr std::chrono::milliseconds kQuiet{100};

Q_SIGNALS:
    void formulaReady(const QString &latex, bool display);

private:
    using Key = std::pair<QString, bool>;

    // The result `key` will have, typeset with the formulas gathered with it.
    AsyncResult<TypesetFormula> gather(const Key &key);
    // Sends the gathered formulas to the worker.
    void sendGathered();
    // Typesets the gathered formulas in one job.
    QCoro::Task<> typesetGathered();
    // Keeps `formula` and tells those waiting for it, unless it was already told.
    void announce(const Key &key, const TypesetFormula &formula);

    JavaScriptWorker m_worker;
    QCache<Key, TypesetFormula> m_cache;
    QHash<Key, AsyncResult<TypesetFormula>> m_pending;
    // Asked for and not sent to the worker yet, in the order asked.
    std::vector<Key> m_gathered;
    QTimer m_gathering;
    // The gathered formulas are to be sent, by the timer or a queued call.
    bool m_sending = false;
    bool m_gathers = true;
    // When the last job was sent to the worker.
    std::optional<std::chrono::steady_clock::time_point> m_lastJob;
    Preparation m_preparation;
    int m_jobsRun = 0;
};

} // namespace nemba
