#pragma once

#include "AttributedText.h"
#include "BackendSubagent.h"
#include "BackendToolEvent.h"

#include <QString>

namespace nemba {

// How the activity card's tool and reasoning rows name and clean up what a
// bot's turn did. Pure; any thread.
namespace toolCardText {

// The symbol of a tool: "_thinking" exactly, then keywords of the lower-cased
// name in a fixed order; "wrench.and.screwdriver" when none fits.
[[nodiscard]] QString symbolName(const BackendToolEvent &tool);

// "3 helpers · 2 running · 1 failed"; empty without sub-agents.
[[nodiscard]] QString subagentSummary(const BackendToolEvent &tool);

// The title, else the agent, else "Helper " and the position from 1.
[[nodiscard]] QString subagentDisplayName(const BackendSubagent &subagent);

// Tool text with the escaped line breaks agents send (backslash-r-backslash-n,
// backslash-n) turned into real ones.
[[nodiscard]] QString unescapedToolText(const QString &text);

// Reasoning text with a space put in front of a temperature ("**20°" and
// "about20°") so that neither emphasis nor a word swallows it.
[[nodiscard]] QString spacedReasoningText(const QString &text);

// Markdown's inline syntax only (emphasis, code, links): a line that would
// open a block (heading, list, quote, fence) stays as typed, line breaks stay.
// The runs take `attributes` (font, colour) and the configuration's styles
// for code and links.
[[nodiscard]] AttributedText inlineMarkdown(const QString &text, const TextAttributes &attributes);

// The characters `inlineMarkdown` shows, without formatting.
[[nodiscard]] QString inlinePlainText(const QString &text);

// A tool's one-line preview: the unescaped text's plain characters without
// bare web addresses, white space collapsed to single spaces.
[[nodiscard]] QString toolPreviewLine(const QString &text);

// Whether the expanded tool shows its preview apart from its details: the
// preview is not blank and the details are blank or differ from it.
[[nodiscard]] bool showsPreviewBlock(const BackendToolEvent &tool);

} // namespace toolCardText
} // namespace nemba
