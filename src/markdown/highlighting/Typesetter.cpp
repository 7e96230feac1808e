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

// What a formula leaves is nearly all garbage, and each collection costs the
// formulas after it more than it frees: the engine builds again the property
// tables and inline caches it let go. Collected a third to a fifth as often
// as the highlighter's, a math reply's stream takes about a tenth less of the
// process's CPU, and holds a few MiB more until the worker's idle collection.
constexpr CollectionPace typesetterCollectionPace{.full = std::chrono::milliseconds(1000),
                                                  .young = std::chrono::milliseconds(100)};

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
    , m_worker(QStringLiteral(":/nemba/markdown/js/typesetter.js"), typesetterCollectionPace)
    , m_cache(typesetterCacheBytes)
{
    m_gathering.setSingleShot(true);
    connect(&m_gathering, &QTimer::timeout, this, &Typesetter::sendGathered);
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
    const Key key{latex, display};
    if (!m_cache.contains(key) && !m_pending.contains(key))
        gather(key);
}

QCoro::Task<TypesetFormula> Typesetter::typeset(QString latex, bool display)
{
    const Key key{latex, display};
    if (const TypesetFormula *formula = m_cache.object(key)) {
        TypesetFormula copy = *formula;
        co_return copy;
    }
    const auto pending = m_pending.constFind(key);
    const AsyncResult<TypesetFormula> result = pending != m_pending.constEnd() ? *pending : gather(key);
    TypesetFormula formula = co_await result;
    co_return formula;
}

AsyncResult<TypesetFormula> Typesetter::gather(const Key &key)
{
    AsyncResult<TypesetFormula> result;
    m_pending.insert(key, result);
    m_gathered.push_back(key);
    // Started from the event loop, so a formula is never announced inside
    // the request: a view asks for its formulas while its text is laid out,
    // and lays the text out again when one arrives.
    if (m_sending)
        return result;
    m_sending = true;
    const bool quiet = !m_lastJob || std::chrono::steady_clock::now() - *m_lastJob > kQuiet;
    if (quiet || !m_gathers)
        QMetaObject::invokeMethod(this, &Typesetter::sendGathered, Qt::QueuedConnection);
    else
        m_gathering.start(kGathering);
    return result;
}

void Typesetter::sendGathered()
{
    m_sending = false;
    m_gathering.stop();
    auto running = typesetGathered();
    Q_UNUSED(running);
}

QCoro::Task<> Typesetter::typesetGathered()
{
    const std::vector<Key> keys = std::exchange(m_gathered, {});
    if (keys.empty())
        co_return;
    ++m_jobsRun;
    m_lastJob = std::chrono::steady_clock::now();
    // Each formula is announced from the event loop as soon as it is
    // typeset: the job's first formulas show while the worker goes on with
    // the rest.
    std::function<void(JavaScriptEngine &)> job = [this, keys, prepare = m_preparation](JavaScriptEngine &engine) {
        for (const Key &key : keys) {
            TypesetFormula formula;
            try {
                QByteArray svg = engine.call("nembaTypeset", key.first, key.second).toUtf8();
                // Converted into room for three bytes a character: the cache counts, and should hold, the bytes.
                svg.squeeze();
                formula = TypesetFormula::fromSvg(svg);
            } catch (const JavaScriptError &) {
                // Shown as an empty formula, like one MathJax could not read.
            }
            if (prepare && !formula.isEmpty())
                prepare(key.first, key.second, formula);
            QMetaObject::invokeMethod(
                this, [this, key, formula] { announce(key, formula); }, Qt::QueuedConnection);
        }
    };
    try {
        co_await m_worker.run(std::move(job));
    } catch (const JavaScriptError &) {
        // The script did not load: every formula is shown empty.
        for (const Key &key : keys)
            announce(key, TypesetFormula());
    }
}

void Typesetter::announce(const Key &key, const TypesetFormula &formula)
{
    const auto pending = m_pending.find(key);
    if (pending == m_pending.end())
        return;
    const AsyncResult<TypesetFormula> result = *pending;
    m_pending.erase(pending);
    // A formula larger than the whole cache still stays, alone, until the next one.
    m_cache.insert(key, new TypesetFormula(formula), std::min(typesetterKeptBytes(key.first, formula), m_cache.maxCost()));
    result.resolve(formula);
    Q_EMIT formulaReady(key.first, key.second);
}

} // namespace nemba
