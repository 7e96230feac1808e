#pragma once

#include "CodeBlockConfig.h"
#include "HighlightStyleSheet.h"
#include "JavaScriptWorker.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace nemba {

// What the highlights of one code block leave for its next one while it
// grows: the language chosen for it and the start of its code whose markup
// text appended later cannot change. Belongs to one block and is used by one
// highlight at a time, on the highlighter's thread.
struct BlockHighlightState
{
    // Chosen once for the block; "plaintext" when no language fits.
    std::optional<QString> language;
    // The name the block gave itself when the language was chosen.
    QString namedLanguage;
    QString settledCode;
    QString settledHtml;
};

// Colours code: detects its language and gives its text with colour, bold
// and italic runs, or fails.
class Highlighter
{
public:
    using Colors = CodeBlockConfig::Theme::HighlightColors;

    virtual ~Highlighter() = default;
    virtual QCoro::Task<HighlightedCode> highlight(QString code, Colors colors) = 0;
    // One block's code, which may have grown since its last highlight
    // (`state` keeps what that one left). `namedLanguage` is the language the
    // block names (its fence's), maybe empty. By default the whole code is
    // highlighted afresh.
    virtual QCoro::Task<HighlightedCode> highlightBlock(QString code, Colors colors, QString namedLanguage,
                                                        std::shared_ptr<BlockHighlightState> state)
    {
        Q_UNUSED(namedLanguage);
        Q_UNUSED(state);
        return highlight(std::move(code), std::move(colors));
    }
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

    // A block is highlighted in the language it names when highlight.js
    // knows it, else in the one detected once, on its code when that first
    // holds kDetectLines complete lines or kDetectLength characters (until
    // then each highlight detects afresh, on the little code there is). Only
    // the lines after the block's settled start are highlighted again.
    static constexpr int kDetectLines = 10;
    static constexpr qsizetype kDetectLength = 2000;

    QCoro::Task<HighlightedCode> highlight(QString code, Colors colors) override;
    QCoro::Task<HighlightedCode> highlightBlock(QString code, Colors colors, QString namedLanguage,
                                                std::shared_ptr<BlockHighlightState> state) override;

    // The sheet of a named theme (its display name) in one scheme; empty for
    // an unknown name.
    [[nodiscard]] static QString namedThemeSheet(const QString &displayName, bool dark);
    [[nodiscard]] static bool isTooLarge(const QString &code);

private:
    [[nodiscard]] HighlightStyleSheet sheetFor(const Colors &colors);
    [[nodiscard]] static QString blockHtml(JavaScriptEngine &engine, const QString &code, const QString &namedLanguage,
                                           BlockHighlightState &state);

    JavaScriptWorker m_worker;
    // Parsed sheets by their text; only the worker thread uses it.
    QHash<QString, HighlightStyleSheet> m_sheets;
};

} // namespace nemba
