/*
 * Requests pass through a one-place slot, m_latestCode with m_latestColors, that requestHighlight
 * fills and one coroutine loop empties; m_processing keeps a second loop from starting.
 */
#include "HighlightTaskManager.h"

#include <QPointer>

namespace nemba {

HighlightTaskManager::HighlightTaskManager(Highlighter &highlighter, QObject *parent)
    : QObject(parent)
    , m_highlighter(highlighter)
{
}

void HighlightTaskManager::requestHighlight(const QString &code, const Highlighter::Colors &colors,
                                            Completion completion)
{
    // Stored before the check below, so a running loop finds it on its next pass.
    m_latestCode = code;
    m_latestColors = colors;
    if (m_processing)
        return;
    processRequests(std::move(completion));
}

QCoro::Task<> HighlightTaskManager::processRequests(Completion completion)
{
    if (m_processing)
        co_return;
    m_processing = true;
    QPointer<HighlightTaskManager> self(this);
    while (m_latestCode && m_latestColors) {
        // Taking the code empties the slot, so the loop ends unless a request came during the
        // await: with B then C arriving during A, C runs next.
        const QString code = *std::exchange(m_latestCode, std::nullopt);
        const Highlighter::Colors colors = *m_latestColors;
        std::optional<HighlightedCode> result;
        try {
            auto task = m_highlighter.highlightBlock(code, colors, m_namedLanguage, m_blockState);
            result = co_await std::move(task);
        } catch (...) {
            // Nothing is delivered; the block keeps what it shows.
        }
        // The view that owned this manager went away meanwhile: its state goes with it.
        if (!self)
            co_return;
        if (result && completion) {
            completion(*result);
            // The completion may delete this manager, and the loop condition reads its members.
            if (!self)
                co_return;
        }
    }
    m_processing = false;
}

} // namespace nemba
