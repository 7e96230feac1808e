#pragma once

#include <QtGlobal>

namespace nemba {

// What one model call used, as the provider reported it.
struct BackendTokenUsage
{
    qint64 inputTokens = 0;
    // Input the provider served from its cache.
    qint64 cachedInputTokens = 0;
    qint64 outputTokens = 0;
    // Output spent on reasoning.
    qint64 reasoningOutputTokens = 0;
    qint64 totalTokens = 0;

    [[nodiscard]] bool isZero() const
    {
        return inputTokens == 0 && cachedInputTokens == 0 && outputTokens == 0 && reasoningOutputTokens == 0
            && totalTokens == 0;
    }

    friend bool operator==(const BackendTokenUsage &, const BackendTokenUsage &) = default;
};

} // namespace nemba
