#pragma once

#include "CodeBlockConfig.h"
#include "HighlightStyleSheet.h"
#include "JavaScriptWorker.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

#include <mutex>

namespace nemba {

// Colours code: detects its language and gives its text with colour, bold
// and italic runs, or fails.
class Highlighter
{
public:
    using Colors = CodeBlockConfig::Theme::HighlightColors;

    virtual ~Highlighter() = default;
    virtual QCoro::Task<HighlightedCode> highlight(QString code, Colors colors) = 0;
};

// highlight.js on a JavaScriptCore worker thread. The program shares one
// (`shared()`): one virtual machine serves every code block, one request at
// a time. The script's HTML is read and styled on the worker thread too.
class JavaScriptHighlighter final : public Highlighter
{
public:
    // Larger code is shown unhighlighted: the script cannot be stopped, and
    // one hostile block must not stall every later one.
    static constexpr qsizetype kMaxBytes = 100 * 1024;
    static constexpr qsizetype kMaxLines = 2000;

    JavaScriptHighlighter();
    [[nodiscard]] static Highlighter &shared();

    QCoro::Task<HighlightedCode> highlight(QString code, Colors colors) override;

    // The sheet of a named theme (its display name) in one scheme; empty for
    // an unknown name.
    [[nodiscard]] static QString namedThemeSheet(const QString &displayName, bool dark);
    [[nodiscard]] static bool isTooLarge(const QString &code);

private:
    [[nodiscard]] HighlightStyleSheet sheetFor(const Colors &colors);

    JavaScriptWorker m_worker;
    // Parsed sheets by their text; only the worker thread uses it.
    QHash<QString, HighlightStyleSheet> m_sheets;
};

} // namespace nemba
