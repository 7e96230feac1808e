#pragma once

#include "RenderableBlocks.h"

namespace nemba {

struct MarkdownRenderConfig;

// A parsed text as the views take it: its blocks in document order. Never
// edited once made; the snapshots of a growing text share its settled blocks.
struct RenderableDocument
{
    RenderableBlocks renderables;

    // The shared empty document.
    [[nodiscard]] static const RenderableDocument &empty();

    // One paragraph showing `text` unchanged, without Markdown parsing.
    [[nodiscard]] static RenderableDocument fromUnparsedText(const QString &text, const MarkdownRenderConfig &config);

    // The blocks' texts joined by blank lines.
    [[nodiscard]] QString plainText() const;

    friend bool operator==(const RenderableDocument &, const RenderableDocument &) = default;
};

} // namespace nemba
