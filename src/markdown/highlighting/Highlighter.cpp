#include "Highlighter.h"

#include <QFile>

#include <array>
#include <memory>

namespace nemba {

namespace {

struct ThemeSheets
{
    const char *name;
    const char *light;
    const char *dark;
};

// Each named theme's light and dark sheets among highlight.js's styles.
// Xcode has no dark sheet there; its base16 "Xcode Dusk" is too dim on the dark
// code card (keywords and function names below 3:1), so the accessible dark
// sheet stands in. Standard is highlight.js's default theme, whose pair lives
// under base16.
constexpr std::array<ThemeSheets, 30> kThemeSheets{{
    {"a11y", "a11y-light", "a11y-dark"},
    {"Atom One", "atom-one-light", "atom-one-dark"},
    {"Classic", "base16/classic-light", "base16/classic-dark"},
    {"Edge", "base16/edge-light", "base16/edge-dark"},
    {"GitHub", "github", "github-dark"},
    {"Google", "base16/google-light", "base16/google-dark"},
    {"Gradient", "gradient-light", "gradient-dark"},
    {"Grayscale", "base16/grayscale-light", "base16/grayscale-dark"},
    {"Harmonic16", "base16/harmonic16-light", "base16/harmonic16-dark"},
    {"Heetch", "base16/heetch-light", "base16/heetch-dark"},
    {"Horizon", "base16/horizon-light", "base16/horizon-dark"},
    {"Humanoid", "base16/humanoid-light", "base16/humanoid-dark"},
    {"iA", "base16/ia-light", "base16/ia-dark"},
    {"ISBL Editor", "isbl-editor-light", "isbl-editor-dark"},
    {"Kimbie", "kimbie-light", "kimbie-dark"},
    {"NNFX", "nnfx-light", "nnfx-dark"},
    {"Panda Syntax", "panda-syntax-light", "panda-syntax-dark"},
    {"Papercolor", "base16/papercolor-light", "base16/papercolor-dark"},
    {"Paraiso", "paraiso-light", "paraiso-dark"},
    {"QT Creator", "qtcreator-light", "qtcreator-dark"},
    {"Silk", "base16/silk-light", "base16/silk-dark"},
    {"Solar Flare", "base16/solar-flare-light", "base16/solar-flare"},
    {"Solarized", "base16/solarized-light", "base16/solarized-dark"},
    {"StackOverflow", "stackoverflow-light", "stackoverflow-dark"},
    {"Standard", "base16/default-light", "base16/default-dark"},
    {"Summerfruit", "base16/summerfruit-light", "base16/summerfruit-dark"},
    {"Synth Midnight Terminal", "base16/synth-midnight-terminal-light", "base16/synth-midnight-terminal-dark"},
    {"Tokyo Night", "tokyo-night-light", "tokyo-night-dark"},
    {"Unikitty", "base16/unikitty-light", "base16/unikitty-dark"},
    {"Xcode", "xcode", "a11y-dark"},
}};

} // namespace

JavaScriptHighlighter::JavaScriptHighlighter()
    : m_worker(QStringLiteral(":/nemba/markdown/js/highlighter.js"))
{
}

Highlighter &JavaScriptHighlighter::shared()
{
    // Never destroyed: its thread may still be busy when the program ends.
    static JavaScriptHighlighter *const instance = new JavaScriptHighlighter;
    return *instance;
}

bool JavaScriptHighlighter::isTooLarge(const QString &code)
{
    // UTF-16 units bound UTF-8 bytes from below; count bytes only when near.
    if (code.size() > kMaxBytes || code.count(u'\n') >= kMaxLines)
        return true;
    return code.size() * 3 > kMaxBytes && code.toUtf8().size() > kMaxBytes;
}

QString JavaScriptHighlighter::namedThemeSheet(const QString &displayName, bool dark)
{
    for (const ThemeSheets &theme : kThemeSheets) {
        if (displayName != QLatin1String(theme.name))
            continue;
        JavaScriptWorker::initResources();
        QFile file(QStringLiteral(":/nemba/markdown/js/styles/%1.css").arg(QLatin1String(dark ? theme.dark : theme.light)));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll());
    }
    return {};
}

HighlightStyleSheet JavaScriptHighlighter::sheetFor(const Colors &colors)
{
    const QString css = colors.namedTheme ? namedThemeSheet(*colors.namedTheme, colors.dark) : colors.css;
    auto found = m_sheets.constFind(css);
    if (found != m_sheets.constEnd())
        return *found;
    // A handful of themes are in use at a time; a runaway set of custom sheets is dropped.
    if (m_sheets.size() > 64)
        m_sheets.clear();
    return *m_sheets.insert(css, HighlightStyleSheet::parse(css));
}

QCoro::Task<HighlightedCode> JavaScriptHighlighter::highlight(QString code, Colors colors)
{
    auto result = std::make_shared<HighlightedCode>();
    std::function<void(JavaScriptEngine &)> job = [this, result, code, colors](JavaScriptEngine &engine) {
        const HighlightStyleSheet sheet = sheetFor(colors);
        if (isTooLarge(code)) {
            *result = sheet.apply(HighlightMarkup::plain(code));
            return;
        }
        const QString html = engine.call("nembaHighlight", code);
        *result = sheet.apply(HighlightMarkup::parse(html));
    };
    co_await m_worker.run(std::move(job));
    HighlightedCode value = *result;
    co_return value;
}

namespace {

// The first word of a fence's info string ("python title=x" names python).
QString fenceLanguageName(const QString &info)
{
    const QString trimmed = info.trimmed();
    qsizetype end = 0;
    while (end < trimmed.size() && !trimmed[end].isSpace())
        ++end;
    return trimmed.left(end);
}

// The code up to the end of its last complete line, when it has enough of
// them (or enough text) to tell its language by; empty otherwise.
QString languageSample(const QString &code)
{
    if (code.size() >= JavaScriptHighlighter::kDetectLength)
        return code;
    qsizetype lines = 0;
    qsizetype end = 0;
    for (qsizetype at = code.indexOf(u'\n'); at >= 0; at = code.indexOf(u'\n', at + 1)) {
        ++lines;
        end = at + 1;
    }
    return lines >= JavaScriptHighlighter::kDetectLines ? code.left(end) : QString();
}

} // namespace

QString JavaScriptHighlighter::blockHtml(JavaScriptEngine &engine, const QString &code, const QString &namedLanguage,
                                         BlockHighlightState &state)
{
    const QString named = fenceLanguageName(namedLanguage);
    if (state.language && state.namedLanguage != named)
        state = {};
    if (!state.language && !code.isEmpty()) {
        const QString chosen = engine.call("nembaLanguage", named + u'\n' + languageSample(code));
        if (!chosen.isEmpty())
            state.language = chosen;
        state.namedLanguage = named;
    }
    // Too little code to tell its language by yet: detected on all of it.
    if (!state.language)
        return engine.call("nembaHighlight", code);
    if (!code.startsWith(state.settledCode)) {
        state.settledCode.clear();
        state.settledHtml.clear();
    }
    QString request = *state.language + u'\n';
    request += QStringView(code).mid(state.settledCode.size());
    const QString reply = engine.call("nembaHighlightLines", request);
    const qsizetype headerEnd = reply.indexOf(u'\n');
    const QStringList settled = reply.left(headerEnd).split(u' ');
    if (headerEnd < 0 || settled.size() != 2)
        throw JavaScriptError("nembaHighlightLines gave no settled length");
    const qsizetype settledText = settled[0].toLongLong();
    const qsizetype settledHtml = settled[1].toLongLong();
    const QStringView html = QStringView(reply).mid(headerEnd + 1);
    QString whole = state.settledHtml;
    whole += html;
    state.settledCode += QStringView(code).mid(state.settledCode.size(), settledText);
    state.settledHtml += html.left(settledHtml);
    return whole;
}

QCoro::Task<HighlightedCode> JavaScriptHighlighter::highlightBlock(QString code, Colors colors, QString namedLanguage,
                                                                   std::shared_ptr<BlockHighlightState> state)
{
    auto result = std::make_shared<HighlightedCode>();
    std::function<void(JavaScriptEngine &)> job = [this, result, code, colors, namedLanguage,
                                                   state](JavaScriptEngine &engine) {
        const HighlightStyleSheet sheet = sheetFor(colors);
        if (isTooLarge(code)) {
            *result = sheet.apply(HighlightMarkup::plain(code));
            return;
        }
        *result = sheet.apply(HighlightMarkup::parse(blockHtml(engine, code, namedLanguage, *state)));
    };
    co_await m_worker.run(std::move(job));
    HighlightedCode value = *result;
    co_return value;
}

} // namespace nemba
