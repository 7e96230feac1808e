#pragma once

#include "JavaScriptWorker.h"
#include "foundation/async/AsyncResult.h"

#include <QByteArray>
#include <QCache>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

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
// the results kept by formula and display mode. Lives on the main thread;
// the program shares one (`shared()`).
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

Q_SIGNALS:
    void formulaReady(const QString &latex, bool display);

private:
    using Key = std::pair<QString, bool>;

    JavaScriptWorker m_worker;
    QCache<Key, TypesetFormula> m_cache;
    QHash<Key, AsyncResult<TypesetFormula>> m_pending;
    Preparation m_preparation;
    // Inside request(): views ask while their text is being laid out.
    int m_requesting = 0;
};

} // namespace nemba
