#pragma once

#include "MarkdownRenderable.h"

#include <vector>

namespace nemba {

struct MarkdownRenderConfig;

// A parsed text as the views take it: its blocks in document order. Built
// from scratch for each snapshot and never edited.
struct RenderableDocument
{
    std::vector<MarkdownRenderable> renderables;

    // The shared empty document.
    [[nodiscard]] static const RenderableDocument &empty();

    // One paragraph showing `text` unchanged, without Markdown parsing.
    [[nodiscard]] static RenderableDocument fromUnparsedText(const QString &text, const MarkdownRenderConfig &config);

    // The blocks' texts joined by blank lines.
    [[nodiscard]] QString plainText() const;

    friend bool operator==(const RenderableDocument &, const RenderableDocument &) = default;
};

} // namespace nemba
