#include "Typesetter.h"


#include <QXmlStreamReader>

#include <algorithm>

namespace nemba {

namespace {

// Kept formulas, counted in bytes of what they hold (a displayed formula's
// SVG runs to several kibibytes). A reply with formulas adds a few new ones,
// so a bound of a long chat's worth fills within a minute or two of steady use
// and memory is flat after; a formula let go costs only its typesetting again
// on the worker when a chat that shows it comes back.
constexpr qsizetype typesetterCacheBytes = 2 * 1024 * 1024;
// The entry around a kept formula: the cache's node, the key's pair and the
// formula's own fields.
constexpr qsizetype typesetterEntryBytes = 160;

// What keeping `formula`, typeset from `latex`, holds.
qsizetype typesetterKeptBytes(const QString &latex, const TypesetFormula &formula)
{
    return formula.svg.capacity() + latex.capacity() * qsizetype(sizeof(QChar)) + typesetterEntryBytes;
}

} // namespace

TypesetFormula TypesetFormula::fromSvg(const QByteArray &svg)
{
    // MathJax reports a TeX error as an merror element, whose background
    // would draw as a solid block.
    if (svg.contains("data-mml-node=\"merror\""))
        return {};
    QXmlStreamReader reader(svg);
    if (!reader.readNextStartElement() || reader.name() != u"svg")
        return {};
    const QStringList box = reader.attributes().value(QLatin1String("viewBox")).toString().split(u' ', Qt::SkipEmptyParts);
    if (box.size() != 4)
        return {};
    bool widthOk = false;
    bool heightOk = false;
    const double width = box[2].toDouble(&widthOk);
    const double height = box[3].toDouble(&heightOk);
    if (!widthOk || !heightOk || width <= 0 || height <= 0)
        return {};
    return {svg, QSizeF(width / 1000, height / 1000)};
}

QByteArray TypesetFormula::coloredSvg(const QString &color) const
{
    if (svg.isEmpty())
        return {};
    // A colour attribute on the root sets what `currentColor` means below it.
    QByteArray colored = svg;
    colored.replace(0, 4, "<svg color=\"" + color.toLatin1() + "\"");
    return colored;
}

Typesetter::Typesetter(QObject *parent)
    : QObject(parent)
    , m_worker(QStringLiteral(":/nemba/markdown/js/typesetter.js"))
    , m_cache(typesetterCacheBytes)
{
}

Typesetter::~Typesetter() = default;

Typesetter &Typesetter::shared()
{
    // Never destroyed: its thread may still be busy when the program ends.
    static Typesetter *const instance = new Typesetter;
    return *instance;
}

void Typesetter::setCacheLimit(qsizetype bytes)
{
    m_cache.setMaxCost(std::max<qsizetype>(1, bytes));
}

qsizetype Typesetter::cacheLimit() const
{
    return m_cache.maxCost();
}

qsizetype Typesetter::defaultCacheLimit()
{
    return typesetterCacheBytes;
}

qsizetype Typesetter::cachedBytes() const
{
    return m_cache.totalCost();
}

std::optional<TypesetFormula> Typesetter::cached(const QString &latex, bool display) const
{
    if (const TypesetFormula *formula = m_cache.object({latex, display}))
        return *formula;
    return std::nullopt;
}

void Typesetter::request(const QString &latex, bool display)
{
    if (m_cache.contains({latex, display}) || m_pending.contains({latex, display}))
        return;
    ++m_requesting;
    auto running = typeset(latex, display);
    Q_UNUSED(running);
    --m_requesting;
}

QCoro::Task<TypesetFormula> Typesetter::typeset(QString latex, bool display)
{
    const Key key{latex, display};
    if (const TypesetFormula *formula = m_cache.object(key)) {
        TypesetFormula copy = *formula;
        co_return copy;
    }
    if (const auto pending = m_pending.constFind(key); pending != m_pending.constEnd()) {
        const AsyncResult<TypesetFormula> result = *pending;
        TypesetFormula formula = co_await result;
        co_return formula;
    }
    AsyncResult<TypesetFormula> result;
    m_pending.insert(key, result);
    auto typeset = std::make_shared<TypesetFormula>();
    std::function<void(JavaScriptEngine &)> job = [typeset, latex, display,
                                                   prepare = m_preparation](JavaScriptEngine &engine) {
        QByteArray svg = engine.call("nembaTypeset", latex, display).toUtf8();
        // Converted into room for three bytes a character: the cache counts, and should hold, the bytes.
        svg.squeeze();
        *typeset = TypesetFormula::fromSvg(svg);
        if (prepare && !typeset->isEmpty())
            prepare(latex, display, *typeset);
    };
    TypesetFormula formula;
    try {
        co_await m_worker.run(std::move(job));
        formula = *typeset;
    } catch (const JavaScriptError &) {
        // Shown as an empty formula, like one MathJax could not read.
    }
    m_pending.remove(key);
    // A formula larger than the whole cache still stays, alone, until the next one.
    m_cache.insert(key, new TypesetFormula(formula), std::min(typesetterKeptBytes(latex, formula), m_cache.maxCost()));
    result.resolve(formula);
    // A view asks for its formulas while its text is laid out, and lays the
    // text out again when one arrives: a formula the worker finished before
    // request() returned is announced from the event loop, not inside that layout.
    if (m_requesting > 0) {
        QMetaObject::invokeMethod(
            this, [this, latex, display] { Q_EMIT formulaReady(latex, display); }, Qt::QueuedConnection);
    } else {
        Q_EMIT formulaReady(latex, display);
    }
    co_return formula;
}

} // namespace nemba
