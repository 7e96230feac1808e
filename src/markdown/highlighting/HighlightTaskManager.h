#pragma once

#include "Highlighter.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace nemba {

// Highlights one code block, one request at a time: while a highlight runs,
// a new request only replaces the one waiting, so a streaming block is never
// highlighted for the snapshots in between. Results reach `completion` on
// the main thread in the order of the highlights; a failed highlight
// delivers nothing. Lives on the main thread.
class HighlightTaskManager : public QObject
{
    Q_OBJECT

public:
    using Completion = std::function<void(const HighlightedCode &)>;

    // `highlighter` is shared and outlives the manager.
    explicit HighlightTaskManager(Highlighter &highlighter, QObject *parent = nullptr);

    // The completion given while a run is active is not kept: the run
    // delivers through the one it started with.
    void requestHighlight(const QString &code, const Highlighter::Colors &colors, Completion completion);

    // The language the block names (its fence's); the highlighter keeps what
    // it learns of the block's code from one highlight to the next.
    void setNamedLanguage(const QString &language) { m_namedLanguage = language; }

    [[nodiscard]] bool isProcessing() const { return m_processing; }
    [[nodiscard]] const std::optional<QString> &latestCode() const { return m_latestCode; }

private:
    QCoro::Task<> processRequests(Completion completion);

    Highlighter &m_highlighter;
    std::optional<QString> m_latestCode;
    std::optional<Highlighter::Colors> m_latestColors;
    bool m_processing = false;
    QString m_namedLanguage;
    std::shared_ptr<BlockHighlightState> m_blockState = std::make_shared<BlockHighlightState>();
};

} // namespace nemba
