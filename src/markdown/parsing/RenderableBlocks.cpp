/*
 * Keeps a block list as shared full runs plus a tail, and compares two lists by first skipping the
 * runs both hold by pointer, so that equality costs mainly the part that differs.
 */
#include "RenderableBlocks.h"

#include <algorithm>
#include <stdexcept>

namespace nemba {

RenderableBlocks::RenderableBlocks(std::vector<std::shared_ptr<const Run>> runs, std::vector<MarkdownRenderable> tail)
    : m_runs(std::move(runs))
    , m_tail(std::move(tail))
{
    // Index arithmetic relies on each run being non-null and exactly full; a short one would shift
    // every later block. Checked only where Q_ASSERT is active.
    Q_ASSERT(std::all_of(m_runs.begin(), m_runs.end(), [](const auto &run) { return run && run->size() == kRunSize; }));
}

const MarkdownRenderable &RenderableBlocks::at(std::size_t index) const
{
    if (index >= size())
        throw std::out_of_range("no block at this index");
    return (*this)[index];
}

std::size_t RenderableBlocks::sharedPrefix(const RenderableBlocks &a, const RenderableBlocks &b)
{
    const std::size_t runs = std::min(a.m_runs.size(), b.m_runs.size());
    std::size_t run = 0;
    while (run < runs && a.m_runs[run] == b.m_runs[run])
        ++run;
    // From the first differing run on, blocks are compared singly, even if a later run is shared
    // again.
    std::size_t index = run * kRunSize;
    const std::size_t limit = std::min(a.size(), b.size());
    while (index < limit && sharesValue(a[index], b[index]))
        ++index;
    return index;
}

bool operator==(const RenderableBlocks &a, const RenderableBlocks &b)
{
    if (a.size() != b.size())
        return false;
    const std::size_t shared = RenderableBlocks::sharedPrefix(a, b);
    return std::equal(a.begin() + std::ptrdiff_t(shared), a.end(), b.begin() + std::ptrdiff_t(shared));
}

bool operator==(const RenderableBlocks &a, const std::vector<MarkdownRenderable> &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

} // namespace nemba
