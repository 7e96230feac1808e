#pragma once

#include "AttributedText.h"
#include "MarkdownRenderConfig.h"
#include "MarkdownRenderable.h"
#include "RenderableBlocks.h"

#include <cmark-gfm.h>

#include <optional>
#include <vector>

namespace nemba {

// Turns a parsed document into renderable blocks: one per convertible
// top-level node (HTML blocks and other kinds are skipped), lists and quotes
// nesting their contents down to kMarkdownNestingLimit levels (deeper ones
// become text in the last level). Pure: the tree and the configuration in,
// new values out.
class DocumentConversion
{
public:
    explicit DocumentConversion(const MarkdownRenderConfig &config);

    // Blocks of the document's children; top-level ids count from `firstIndex`.
    [[nodiscard]] RenderableBlocks documentRenderables(cmark_node *document, int firstIndex = 0) const;
    // One top-level child at `index`; none for kinds that are not drawn.
    [[nodiscard]] std::optional<MarkdownRenderable> topLevelRenderable(cmark_node *node, int index) const;

    // The attributed content of a paragraph or heading, citation pills included.
    [[nodiscard]] AttributedText inlineContent(cmark_node *container, const TextAttributes &attributes) const;

    // "3", "1-1-1": the index repeated once per ancestor.
    [[nodiscard]] static QString renderableID(int index, int depth);

private:
    std::optional<MarkdownRenderable> renderable(cmark_node *node, int index, int depth,
                                                 const TextAttributes &attributes) const;
    MarkdownRenderable list(cmark_node *node, const QString &id, int depth, const TextAttributes &attributes) const;
    MarkdownRenderable table(cmark_node *node, const QString &id, const TextAttributes &attributes) const;
    // `level` counts the quote and the lists and quotes around it.
    BlockQuoteType quoteType(cmark_node *quote, int level) const;
    // `spans` counts the emphasis, strikethrough and link spans around `node`.
    void appendInline(cmark_node *node, const TextAttributes &attributes, AttributedTextBuilder &out, int spans) const;
    void appendChildren(cmark_node *node, const TextAttributes &attributes, AttributedTextBuilder &out,
                        int spans) const;
    void appendLink(cmark_node *node, const TextAttributes &attributes, AttributedTextBuilder &out, int spans) const;
    void appendCode(cmark_node *node, const TextAttributes &attributes, AttributedTextBuilder &out) const;
    std::optional<TextAttachment> citationAttachment(cmark_node *link) const;
    TextAttributes blockAttributes(const TextAttributes &received, const TextFonts &fonts, const Color &color) const;

    const MarkdownRenderConfig &m_config;
};

// The whole road: the document's blocks as renderables.
[[nodiscard]] RenderableBlocks documentRenderables(cmark_node *document, const MarkdownRenderConfig &config);

} // namespace nemba
