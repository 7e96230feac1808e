#pragma once

#include "MarkdownRenderable.h"
#include "foundation/data/ChunkedList.h"

namespace nemba {

// A document's blocks in order. A document is never edited once made: the
// snapshots of a growing text are copies of one list of its settled blocks,
// each with its newest blocks appended, so they share every whole chunk of
// the settled ones and copying or comparing one costs its newest blocks.
using RenderableBlocks = ChunkedList<MarkdownRenderable>;

// How many leading blocks `a` and `b` hold as the very same values (not
// merely equal ones): a chunk both hold counts whole, unlooked at.
[[nodiscard]] inline qsizetype sharedBlocks(const RenderableBlocks &a, const RenderableBlocks &b)
{
    return a.sameStart(b, [](const MarkdownRenderable &x, const MarkdownRenderable &y) { return sharesValue(x, y); });
}

} // namespace nemba
