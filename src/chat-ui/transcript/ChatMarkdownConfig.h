#pragma once

#include "Theme.h"
#include "MarkdownRenderConfig.h"

namespace nemba {

// The one configuration chat Markdown is rendered with. Everything that
// prepares chat documents ahead of time builds it here with animation off, so
// the rows find the prepared documents under the same keys.
struct ChatMarkdown
{
    ChatMarkdown() = delete;

    [[nodiscard]] static MarkdownRenderConfig renderConfig(AppAccent accent, bool animatesText, double interfaceScale);
};

// The accent as a colour that follows light and dark.
[[nodiscard]] Color accentThemeColor(AppAccent accent);

} // namespace nemba
