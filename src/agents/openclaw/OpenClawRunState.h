#pragma once

#include "BackendToolEvent.h"

#include <QString>

#include <optional>

namespace nemba {

// What a turn knows of its run while it follows it: the answer so far, the
// failure the gateway reported, and thinking not yet shown.
struct OpenClawRunState
{
    std::optional<QString> runID;
    QString text;
    // An "agent" assistant stream gave the text: chat deltas no longer count.
    bool hasAgentAssistantText = false;
    std::optional<QString> failure;
    QString thinking;
    int thoughts = 0;

    // A non-empty delta appends; else a non-empty whole text replaces.
    void addThinking(const std::optional<QString> &delta, const std::optional<QString> &whole);
    // The pending thinking as one block, numbered from 1 within the run;
    // none (and dropped) when it is blank or the run has no id yet.
    [[nodiscard]] std::optional<BackendToolEvent> flushThinking();
};

} // namespace nemba
