#pragma once

#include "MarkdownRenderable.h"

#include <cstddef>
#include <iterator>
#include <memory>
#include <vector>

namespace nemba {

// A document's blocks in order, as a value that never changes once made.
// The blocks sit in sealed runs of kRunSize (shared by every copy, and by
// the snapshots of a growing text that keep them) followed by a tail of
// their own. Copying or comparing snapshots that share their sealed runs
// costs a reference per run plus the tail, not a reference per block.
class RenderableBlocks
{
public:
    static constexpr std::size_t kRunSize = 256;
    using Run = std::vector<MarkdownRenderable>;

    class const_iterator
    {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = MarkdownRenderable;
        using difference_type = std::ptrdiff_t;
        using pointer = const MarkdownRenderable *;
        using reference = const MarkdownRenderable &;

        const_iterator() = default;
        const_iterator(const RenderableBlocks *blocks, std::size_t index)
            : m_blocks(blocks)
            , m_index(index)
        {
        }
        reference operator*() const { return (*m_blocks)[m_index]; }
        pointer operator->() const { return &(*m_blocks)[m_index]; }
        reference operator[](difference_type offset) const { return (*m_blocks)[std::size_t(difference_type(m_index) + offset)]; }
        const_iterator &operator++() { ++m_index; return *this; }
        const_iterator operator++(int) { const_iterator before = *this; ++m_index; return before; }
        const_iterator &operator--() { --m_index; return *this; }
        const_iterator operator--(int) { const_iterator before = *this; --m_index; return before; }
        const_iterator &operator+=(difference_type offset) { m_index = std::size_t(difference_type(m_index) + offset); return *this; }
        const_iterator &operator-=(difference_type offset) { return *this += -offset; }
        friend const_iterator operator+(const_iterator it, difference_type offset) { return it += offset; }
        friend const_iterator operator+(difference_type offset, const_iterator it) { return it += offset; }
        friend const_iterator operator-(const_iterator it, difference_type offset) { return it -= offset; }
        friend difference_type operator-(const const_iterator &a, const const_iterator &b)
        {
            return difference_type(a.m_index) - difference_type(b.m_index);
        }
        friend bool operator==(const const_iterator &a, const const_iterator &b) { return a.m_index == b.m_index; }
        friend auto operator<=>(const const_iterator &a, const const_iterator &b) { return a.m_index <=> b.m_index; }

    private:
        const RenderableBlocks *m_blocks = nullptr;
        std::size_t m_index = 0;
    };
    using iterator = const_iterator;
    using value_type = MarkdownRenderable;
    using size_type = std::size_t;

    RenderableBlocks() = default;
    RenderableBlocks(std::vector<MarkdownRenderable> blocks) // NOLINT: a plain list is a tail alone
        : m_tail(std::move(blocks))
    {
    }
    RenderableBlocks(std::initializer_list<MarkdownRenderable> blocks)
        : m_tail(blocks)
    {
    }
    // Sealed runs, each of exactly kRunSize blocks, then a tail.
    RenderableBlocks(std::vector<std::shared_ptr<const Run>> runs, std::vector<MarkdownRenderable> tail);

    [[nodiscard]] std::size_t size() const { return sealedSize() + m_tail.size(); }
    [[nodiscard]] bool empty() const { return m_runs.empty() && m_tail.empty(); }
    [[nodiscard]] const MarkdownRenderable &operator[](std::size_t index) const
    {
        const std::size_t sealed = sealedSize();
        return index < sealed ? (*m_runs[index / kRunSize])[index % kRunSize] : m_tail[index - sealed];
    }
    // Throws std::out_of_range past the end.
    [[nodiscard]] const MarkdownRenderable &at(std::size_t index) const;
    [[nodiscard]] const MarkdownRenderable &front() const { return (*this)[0]; }
    [[nodiscard]] const MarkdownRenderable &back() const { return (*this)[size() - 1]; }
    [[nodiscard]] const_iterator begin() const { return {this, 0}; }
    [[nodiscard]] const_iterator end() const { return {this, size()}; }

    void push_back(MarkdownRenderable block) { m_tail.push_back(std::move(block)); }
    template<typename... Args>
    MarkdownRenderable &emplace_back(Args &&...args)
    {
        return m_tail.emplace_back(std::forward<Args>(args)...);
    }

    [[nodiscard]] const std::vector<std::shared_ptr<const Run>> &runs() const { return m_runs; }
    [[nodiscard]] std::size_t sealedSize() const { return m_runs.size() * kRunSize; }
    [[nodiscard]] std::vector<MarkdownRenderable> toVector() const
    {
        return std::vector<MarkdownRenderable>(begin(), end());
    }

    // How many leading blocks `a` and `b` hold as the very same values (not
    // merely equal ones): a shared run counts whole, unlooked at.
    [[nodiscard]] static std::size_t sharedPrefix(const RenderableBlocks &a, const RenderableBlocks &b);

    friend bool operator==(const RenderableBlocks &a, const RenderableBlocks &b);
    friend bool operator==(const RenderableBlocks &a, const std::vector<MarkdownRenderable> &b);

private:
    std::vector<std::shared_ptr<const Run>> m_runs;
    std::vector<MarkdownRenderable> m_tail;
};

} // namespace nemba
