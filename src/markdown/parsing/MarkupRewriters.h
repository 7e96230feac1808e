#pragma once

#include <cmark-gfm.h>

namespace nemba {

// A rewrite applied to a whole parsed document, in place. True when it
// acted (its scanner found a target), also when the tree stays the same.
class MarkupPostParsingRewriter
{
public:
    virtual ~MarkupPostParsingRewriter() = default;
    virtual bool rewrite(cmark_node *document) const = 0;
};

// Finds the text node that ends the document, where a half-written
// emphasis would be (also inside the last non-empty cell of a table row).
class PartialEmphasisScanner
{
public:
    [[nodiscard]] cmark_node *scan(cmark_node *document) const;
};

// Makes 'Some **bold' look as it will once the delimiter is closed.
class PartialStrongMarkupPostParsingRewriter : public MarkupPostParsingRewriter
{
public:
    bool rewrite(cmark_node *document) const override;

private:
    PartialEmphasisScanner m_scanner;
};

// Finds a last paragraph that looks like the head line of a table whose
// delimiter row has not arrived.
class PartialTableScanner
{
public:
    [[nodiscard]] cmark_node *scan(cmark_node *document) const;
};

// Empties that paragraph until the table is complete.
class PartialTableMarkupPostParsingRewriter : public MarkupPostParsingRewriter
{
public:
    bool rewrite(cmark_node *document) const override;

private:
    PartialTableScanner m_scanner;
};

// Lifts images that share a top-level paragraph with other content into
// paragraphs of their own.
class ImageBlockMarkupPostParsingRewriter : public MarkupPostParsingRewriter
{
public:
    bool rewrite(cmark_node *document) const override;
};

} // namespace nemba
