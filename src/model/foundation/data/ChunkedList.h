#pragma once

#include <QList>
#include <QSharedData>
#include <QSharedDataPointer>
#include <QtGlobal>

#include <algorithm>
#include <bit>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace nemba {

// A list kept in chunks of 64 elements, each implicitly shared on its own.
//
// Copying the list copies one pointer per chunk, and changing an element of
// a copy copies that element's chunk only, so a long list that several
// holders keep (a chat's messages: the store, the agent, the views), or that
// grows by copies (the snapshots of a streamed reply's blocks), costs what
// changed rather than its length when one of them changes an element or
// appends one. Two lists that still share a chunk compare it by address.
// replace() keeps a chunk shared where it is: the list's chunk holds the
// replaced elements only, over the shared one, so a copy that differs from
// its original in a few elements (a projection of a long list) costs those.
// takeTail() takes another list's elements from an index on, sharing its
// chunks and holding apart the elements of its own it keeps before that.
// Reads and iteration are QList's (with the standard containers' names too);
// inserting or removing before the end moves the elements after it.
// Reentrant, like Qt's implicitly shared containers.
template <typename T>
class ChunkedList
{
    static constexpr qsizetype kChunkShift = 6;

public:
    static constexpr qsizetype kChunkSize = qsizetype(1) << kChunkShift;

private:
    static constexpr qsizetype kChunkMask = kChunkSize - 1;

    struct Chunk;
    // What a chunk that holds replaced elements only holds them over: one
    // bit in `replaced` for each, in order in the chunk's items.
    struct Over
    {
        QExplicitlySharedDataPointer<Chunk> base;
        quint64 replaced = 0;
    };

    // A chunk holds its elements, or, over a base chunk it shares (which
    // holds its elements itself), the elements it replaces. The rare second
    // part is held apart, so a chunk holding its elements itself grows by a
    // pointer only.
    struct Chunk : QSharedData
    {
        std::vector<T> items;
        std::unique_ptr<Over> over;

        Chunk() = default;
        Chunk(const Chunk &other)
            : QSharedData(other)
            , items(other.items)
            , over(other.over ? std::make_unique<Over>(*other.over) : nullptr)
        {
        }
        Chunk &operator=(const Chunk &) = delete;

        [[nodiscard]] const T &item(size_t at) const
        {
            if (!over)
                return items[at];
            return (over->replaced >> at) & 1 ? items[replacedIndex(at)] : over->base->items[at];
        }
        [[nodiscard]] size_t replacedIndex(size_t at) const
        {
            return size_t(std::popcount(over->replaced & ((quint64(1) << at) - 1)));
        }
        // Holds its first `count` elements itself again.
        void flatten(size_t count, size_t room)
        {
            std::vector<T> own;
            own.reserve(std::max(count, room));
            for (size_t at = 0; at < count; ++at)
                own.push_back(item(at));
            items = std::move(own);
            over.reset();
        }
    };

public:
    using value_type = T;
    using size_type = qsizetype;
    using difference_type = qsizetype;
    using reference = T &;
    using const_reference = const T &;
    using pointer = T *;
    using const_pointer = const T *;

    class const_iterator;

    class iterator
    {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = qsizetype;
        using pointer = T *;
        using reference = T &;

        iterator() = default;
        reference operator*() const { return (*m_list)[m_index]; }
        pointer operator->() const { return &(*m_list)[m_index]; }
        reference operator[](difference_type n) const { return (*m_list)[m_index + n]; }
        iterator &operator++() { ++m_index; return *this; }
        iterator operator++(int) { iterator was = *this; ++m_index; return was; }
        iterator &operator--() { --m_index; return *this; }
        iterator operator--(int) { iterator was = *this; --m_index; return was; }
        iterator &operator+=(difference_type n) { m_index += n; return *this; }
        iterator &operator-=(difference_type n) { m_index -= n; return *this; }
        friend iterator operator+(iterator it, difference_type n) { return it += n; }
        friend iterator operator+(difference_type n, iterator it) { return it += n; }
        friend iterator operator-(iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const iterator &a, const iterator &b) { return a.m_index - b.m_index; }
        friend bool operator==(const iterator &a, const iterator &b) { return a.m_index == b.m_index; }
        friend auto operator<=>(const iterator &a, const iterator &b) { return a.m_index <=> b.m_index; }

    private:
        friend class ChunkedList;
        friend class const_iterator;
        iterator(ChunkedList *list, qsizetype index)
            : m_list(list)
            , m_index(index)
        {
        }
        ChunkedList *m_list = nullptr;
        qsizetype m_index = 0;
    };

    class const_iterator
    {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = qsizetype;
        using pointer = const T *;
        using reference = const T &;

        const_iterator() = default;
        const_iterator(const iterator &it)
            : m_list(it.m_list)
            , m_index(it.m_index)
        {
        }
        reference operator*() const { return m_list->at(m_index); }
        pointer operator->() const { return &m_list->at(m_index); }
        reference operator[](difference_type n) const { return m_list->at(m_index + n); }
        const_iterator &operator++() { ++m_index; return *this; }
        const_iterator operator++(int) { const_iterator was = *this; ++m_index; return was; }
        const_iterator &operator--() { --m_index; return *this; }
        const_iterator operator--(int) { const_iterator was = *this; --m_index; return was; }
        const_iterator &operator+=(difference_type n) { m_index += n; return *this; }
        const_iterator &operator-=(difference_type n) { m_index -= n; return *this; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator &a, const const_iterator &b)
        {
            return a.m_index - b.m_index;
        }
        friend bool operator==(const const_iterator &a, const const_iterator &b) { return a.m_index == b.m_index; }
        friend auto operator<=>(const const_iterator &a, const const_iterator &b) { return a.m_index <=> b.m_index; }

    private:
        friend class ChunkedList;
        const_iterator(const ChunkedList *list, qsizetype index)
            : m_list(list)
            , m_index(index)
        {
        }
        const ChunkedList *m_list = nullptr;
        qsizetype m_index = 0;
    };

    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    ChunkedList() = default;
    ChunkedList(std::initializer_list<T> items) { append(items.begin(), items.end()); }
    template <typename InputIterator,
              typename = decltype(*std::declval<InputIterator &>(), ++std::declval<InputIterator &>())>
    ChunkedList(InputIterator first, InputIterator last)
    {
        append(first, last);
    }
    explicit ChunkedList(const QList<T> &items) { append(items.cbegin(), items.cend()); }

    [[nodiscard]] qsizetype size() const { return m_size; }
    [[nodiscard]] bool isEmpty() const { return m_size == 0; }
    [[nodiscard]] bool empty() const { return m_size == 0; }

    // A chunk of the list as it stands, for whoever keeps what it made of the
    // chunk's elements (their encoding, say): while a handle is held its
    // chunk cannot change (a list that changes an element copies the chunk
    // first), so equal handles stand for equal elements.
    class ChunkHandle
    {
    public:
        ChunkHandle() = default;
        [[nodiscard]] qsizetype count() const { return m_count; }
        friend bool operator==(const ChunkHandle &a, const ChunkHandle &b)
        {
            return a.m_chunk.constData() == b.m_chunk.constData() && a.m_count == b.m_count;
        }

    private:
        friend class ChunkedList;
        ChunkHandle(QSharedDataPointer<Chunk> chunk, qsizetype count)
            : m_chunk(std::move(chunk))
            , m_count(count)
        {
        }
        QSharedDataPointer<Chunk> m_chunk;
        qsizetype m_count = 0;
    };
    // The chunks holding the elements, in order; chunk c holds those from c * kChunkSize on.
    [[nodiscard]] qsizetype chunkTotal() const { return (m_size + kChunkMask) >> kChunkShift; }
    [[nodiscard]] ChunkHandle chunkHandle(qsizetype chunk) const
    {
        Q_ASSERT_X(chunk >= 0 && chunk < chunkTotal(), "ChunkedList::chunkHandle", "index out of range");
        return ChunkHandle(m_chunks.at(chunk), qsizetype(chunkCount(chunk)));
    }

    [[nodiscard]] const T &at(qsizetype i) const
    {
        Q_ASSERT_X(i >= 0 && i < m_size, "ChunkedList::at", "index out of range");
        return m_chunks.at(i >> kChunkShift).constData()->item(size_t(i & kChunkMask));
    }
    [[nodiscard]] const T &operator[](qsizetype i) const { return at(i); }
    // Detaches the element's chunk (and the chunk table) when shared.
    [[nodiscard]] T &operator[](qsizetype i)
    {
        Q_ASSERT_X(i >= 0 && i < m_size, "ChunkedList::operator[]", "index out of range");
        return writableChunk(i >> kChunkShift).items[size_t(i & kChunkMask)];
    }

    // Sets element `i`. Where its chunk is shared with another list, the
    // chunk stays shared and this list holds the element apart; an element
    // set back to what the shared chunk holds is no longer held apart.
    void replace(qsizetype i, T item)
    {
        Q_ASSERT_X(i >= 0 && i < m_size, "ChunkedList::replace", "index out of range");
        const size_t at = size_t(i & kChunkMask);
        const quint64 bit = quint64(1) << at;
        QSharedDataPointer<Chunk> &slot = m_chunks[i >> kChunkShift];
        const Chunk *chunk = slot.constData();
        if (!chunk->over) {
            if (chunk->ref.loadRelaxed() == 1) {
                slot->items[at] = std::move(item);
                return;
            }
            if (chunk->items[at] == item)
                return;
            QSharedDataPointer<Chunk> held(new Chunk);
            held->over = over(chunk, bit);
            held->items.push_back(std::move(item));
            slot = std::move(held);
            return;
        }
        const bool held = chunk->over->replaced & bit;
        const bool same = chunk->over->base->items[at] == item;
        if (!held && same)
            return;
        Chunk *own = slot.data();
        const auto place = own->items.begin() + std::ptrdiff_t(own->replacedIndex(at));
        if (held && same) {
            own->items.erase(place);
            own->over->replaced &= ~bit;
            if (own->over->replaced == 0)
                slot = QSharedDataPointer<Chunk>(own->over->base.data());
        } else if (held) {
            *place = std::move(item);
        } else {
            own->items.insert(place, std::move(item));
            own->over->replaced |= bit;
        }
    }

    // Holds `other`'s elements from `from` on (at most both sizes), and its
    // own before: the chunks after the one `from` falls in are `other`'s,
    // and that one is `other`'s too, holding this list's elements before
    // `from` apart where they differ. Costs a comparison of at most a
    // chunk's elements, none for the chunks taken whole.
    void takeTail(const ChunkedList &other, qsizetype from)
    {
        from = std::clamp<qsizetype>(from, 0, std::min(m_size, other.m_size));
        const qsizetype first = from >> kChunkShift;
        const size_t kept = size_t(from & kChunkMask);
        QList<QSharedDataPointer<Chunk>> chunks = m_chunks.first(first);
        chunks.reserve(other.m_chunks.size());
        // A chunk held over one that `other` no longer holds there moves
        // over `other`'s, so the two lists do not keep both.
        for (qsizetype chunk = 0; chunk < first; ++chunk) {
            const Chunk *mine = chunks.at(chunk).constData();
            if (mine->over && mine->over->base.data() != holder(other.m_chunks.at(chunk).constData()))
                chunks[chunk] = mergedChunk(*mine, other, chunk, size_t(kChunkSize));
        }
        qsizetype next = first;
        if (kept > 0) {
            chunks.append(mergedChunk(*m_chunks.at(first).constData(), other, first, kept));
            ++next;
        }
        for (; next < other.m_chunks.size(); ++next)
            chunks.append(other.m_chunks.at(next));
        m_chunks = std::move(chunks);
        m_size = other.m_size;
    }

    [[nodiscard]] const T &constFirst() const { return at(0); }
    [[nodiscard]] const T &constLast() const { return at(m_size - 1); }
    [[nodiscard]] const T &first() const { return at(0); }
    [[nodiscard]] const T &last() const { return at(m_size - 1); }
    [[nodiscard]] T &first() { return (*this)[0]; }
    [[nodiscard]] T &last() { return (*this)[m_size - 1]; }
    [[nodiscard]] const T &front() const { return at(0); }
    [[nodiscard]] T &front() { return (*this)[0]; }
    [[nodiscard]] const T &back() const { return at(m_size - 1); }
    [[nodiscard]] T &back() { return (*this)[m_size - 1]; }
    [[nodiscard]] T value(qsizetype i, const T &fallback = T()) const
    {
        return i >= 0 && i < m_size ? at(i) : fallback;
    }

    [[nodiscard]] iterator begin() { return iterator(this, 0); }
    [[nodiscard]] iterator end() { return iterator(this, m_size); }
    [[nodiscard]] const_iterator begin() const { return const_iterator(this, 0); }
    [[nodiscard]] const_iterator end() const { return const_iterator(this, m_size); }
    [[nodiscard]] const_iterator cbegin() const { return begin(); }
    [[nodiscard]] const_iterator cend() const { return end(); }
    [[nodiscard]] const_iterator constBegin() const { return begin(); }
    [[nodiscard]] const_iterator constEnd() const { return end(); }
    [[nodiscard]] reverse_iterator rbegin() { return reverse_iterator(end()); }
    [[nodiscard]] reverse_iterator rend() { return reverse_iterator(begin()); }
    [[nodiscard]] const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    [[nodiscard]] const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
    [[nodiscard]] const_reverse_iterator crbegin() const { return rbegin(); }
    [[nodiscard]] const_reverse_iterator crend() const { return rend(); }

    void append(const T &item) { emplace_back(item); }
    void append(T &&item) { emplace_back(std::move(item)); }
    void push_back(const T &item) { emplace_back(item); }
    void push_back(T &&item) { emplace_back(std::move(item)); }
    void append(const ChunkedList &other)
    {
        if (isEmpty()) {
            *this = other;
            return;
        }
        append(other.cbegin(), other.cend());
    }
    template <typename InputIterator>
    void append(InputIterator first, InputIterator last)
    {
        for (; first != last; ++first)
            emplace_back(*first);
    }
    template <typename... Args>
    T &emplace_back(Args &&...args)
    {
        if ((m_size & kChunkMask) == 0) {
            QSharedDataPointer<Chunk> chunk(new Chunk);
            // The first chunk grows as a vector does, so a short list holds
            // no room for a whole chunk, unless reserve() asked for it; a
            // longer list's next chunks are allocated whole, once.
            const qsizetype room = m_size > 0 ? kChunkSize : std::clamp<qsizetype>(m_reserved, 1, kChunkSize);
            chunk->items.reserve(size_t(room));
            chunk->items.emplace_back(std::forward<Args>(args)...);
            m_chunks.append(std::move(chunk));
        } else {
            writableChunk(m_chunks.size() - 1).items.emplace_back(std::forward<Args>(args)...);
        }
        ++m_size;
        return back();
    }

    // Moves every element after `i` one place on.
    void insert(qsizetype i, T item)
    {
        Q_ASSERT_X(i >= 0 && i <= m_size, "ChunkedList::insert", "index out of range");
        append(std::move(item));
        for (qsizetype at = m_size - 1; at > i; --at)
            std::swap((*this)[at], (*this)[at - 1]);
    }

    // Moves every element after the removed ones back.
    void remove(qsizetype i, qsizetype n = 1)
    {
        Q_ASSERT_X(i >= 0 && n >= 0 && i + n <= m_size, "ChunkedList::remove", "index out of range");
        if (n == 0)
            return;
        for (qsizetype at = i; at + n < m_size; ++at)
            (*this)[at] = std::move((*this)[at + n]);
        truncate(m_size - n);
    }
    void removeAt(qsizetype i) { remove(i, 1); }
    void removeLast() { truncate(m_size - 1); }
    T takeLast()
    {
        T item = std::move(last());
        removeLast();
        return item;
    }
    template <typename Predicate>
    qsizetype removeIf(Predicate predicate)
    {
        qsizetype kept = 0;
        for (qsizetype i = 0; i < m_size; ++i) {
            if (predicate(at(i)))
                continue;
            if (kept != i)
                (*this)[kept] = std::move((*this)[i]);
            ++kept;
        }
        const qsizetype removed = m_size - kept;
        truncate(kept);
        return removed;
    }
    void clear()
    {
        m_chunks.clear();
        m_size = 0;
    }
    // Keeps the first `size` elements.
    void truncate(qsizetype size)
    {
        Q_ASSERT_X(size >= 0 && size <= m_size, "ChunkedList::truncate", "size out of range");
        if (size == m_size)
            return;
        const qsizetype chunks = (size + kChunkMask) >> kChunkShift;
        m_chunks.resize(chunks);
        m_size = size;
        if (size & kChunkMask) {
            std::vector<T> &items = writableChunk(chunks - 1).items;
            items.erase(items.begin() + (size & kChunkMask), items.end());
        }
    }
    void resize(qsizetype size)
    {
        if (size <= m_size) {
            truncate(size);
            return;
        }
        while (m_size < size)
            emplace_back();
    }
    // Room for the chunks of `size` elements, and in the first chunk, when
    // it is yet to start, for its part of them.
    void reserve(qsizetype size)
    {
        m_chunks.reserve((size + kChunkMask) >> kChunkShift);
        m_reserved = std::max(m_reserved, size);
    }

    [[nodiscard]] ChunkedList mid(qsizetype position, qsizetype length = -1) const
    {
        position = std::clamp<qsizetype>(position, 0, m_size);
        const qsizetype end = length < 0 ? m_size : std::min(m_size, position + length);
        if (position == 0)
            return first(end);
        return ChunkedList(begin() + position, begin() + end);
    }
    // The first `n` elements, sharing their chunks.
    [[nodiscard]] ChunkedList first(qsizetype n) const
    {
        ChunkedList head = *this;
        head.truncate(std::clamp<qsizetype>(n, 0, m_size));
        return head;
    }
    [[nodiscard]] ChunkedList last(qsizetype n) const { return mid(m_size - std::clamp<qsizetype>(n, 0, m_size)); }

    [[nodiscard]] qsizetype indexOf(const T &item, qsizetype from = 0) const
    {
        for (qsizetype i = std::max<qsizetype>(from, 0); i < m_size; ++i) {
            if (at(i) == item)
                return i;
        }
        return -1;
    }
    [[nodiscard]] bool contains(const T &item) const { return indexOf(item) >= 0; }

    // Whether both lists are copies of one another not changed since.
    [[nodiscard]] bool isSharedWith(const ChunkedList &other) const
    {
        return m_size == other.m_size && m_chunks.isSharedWith(other.m_chunks);
    }

    // How many elements at the start both lists hold in the very same
    // chunks: what a copy still shares with its original, or two copies of
    // one list with each other, after either has changed. Costs a comparison
    // per chunk, none per element.
    [[nodiscard]] qsizetype sharedStart(const ChunkedList &other) const
    {
        const qsizetype chunks = std::min(m_chunks.size(), other.m_chunks.size());
        qsizetype chunk = 0;
        while (chunk < chunks && m_chunks.at(chunk).constData() == other.m_chunks.at(chunk).constData())
            ++chunk;
        // Only a last chunk holds fewer than kChunkSize elements.
        return std::min({m_size, other.m_size, chunk << kChunkShift});
    }

    // How many elements at the start of both lists are equal; shared chunks
    // count without comparing their elements.
    [[nodiscard]] qsizetype sameStart(const ChunkedList &other) const
    {
        return sameStart(other, [](const T &a, const T &b) { return a == b; });
    }
    template <typename Equal>
    [[nodiscard]] qsizetype sameStart(const ChunkedList &other, Equal equal) const
    {
        const qsizetype count = std::min(m_size, other.m_size);
        qsizetype same = 0;
        while (same < count) {
            const qsizetype chunk = same >> kChunkShift;
            if ((same & kChunkMask) == 0
                && m_chunks.at(chunk).constData() == other.m_chunks.at(chunk).constData()) {
                same = std::min(count, same + kChunkSize);
                continue;
            }
            if (!equal(at(same), other.at(same)))
                break;
            ++same;
        }
        return same;
    }

    [[nodiscard]] QList<T> toList() const { return QList<T>(cbegin(), cend()); }
    [[nodiscard]] std::vector<T> toVector() const { return std::vector<T>(cbegin(), cend()); }

    friend ChunkedList operator+(ChunkedList a, const ChunkedList &b)
    {
        a.append(b);
        return a;
    }
    friend bool operator==(const ChunkedList &a, const ChunkedList &b)
    {
        return a.m_size == b.m_size && a.sameStart(b) == a.m_size;
    }
    friend bool operator!=(const ChunkedList &a, const ChunkedList &b) { return !(a == b); }

private:
    // How many elements chunk `chunk` holds.
    [[nodiscard]] size_t chunkCount(qsizetype chunk) const
    {
        return size_t(std::min(kChunkSize, m_size - (chunk << kChunkShift)));
    }

    // The chunk, this list's own and holding its elements itself.
    Chunk &writableChunk(qsizetype chunk)
    {
        Chunk *own = m_chunks[chunk].data();
        if (own->over)
            own->flatten(chunkCount(chunk), chunk > 0 ? size_t(kChunkSize) : 0);
        return *own;
    }

    static std::unique_ptr<Over> over(const Chunk *base, quint64 replaced)
    {
        return std::make_unique<Over>(Over{QExplicitlySharedDataPointer<Chunk>(const_cast<Chunk *>(base)), replaced});
    }

    // The chunk that holds the chunk's elements (when it holds replaced ones only).
    static const Chunk *holder(const Chunk *chunk) { return chunk->over ? chunk->over->base.data() : chunk; }

    // `other`'s chunk `chunk` with the first `kept` elements of `mine` (a
    // chunk of this list's at the same place) held apart where they differ.
    static QSharedDataPointer<Chunk> mergedChunk(const Chunk &mine, const ChunkedList &other, qsizetype chunk,
                                                 size_t kept)
    {
        const QSharedDataPointer<Chunk> &theirs = other.m_chunks.at(chunk);
        if (&mine == theirs.constData())
            return theirs;
        const Chunk *base = holder(theirs.constData());
        const size_t count = other.chunkCount(chunk);
        QSharedDataPointer<Chunk> merged(new Chunk);
        quint64 replaced = 0;
        for (size_t at = 0; at < count; ++at) {
            const T &item = at < kept ? mine.item(at) : theirs->item(at);
            if (&item == &base->items[at] || item == base->items[at])
                continue;
            merged->items.push_back(item);
            replaced |= quint64(1) << at;
        }
        if (replaced == 0)
            return QSharedDataPointer<Chunk>(const_cast<Chunk *>(base));
        merged->over = over(base, replaced);
        return merged;
    }

    QList<QSharedDataPointer<Chunk>> m_chunks;
    qsizetype m_size = 0;
    // The size reserve() asked for.
    qsizetype m_reserved = 0;
};

} // namespace nemba
