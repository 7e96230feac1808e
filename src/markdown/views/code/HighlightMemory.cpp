/*
 * Keeps highlighted code in a list ordered by last use, with a hash from each key to its list
 * node. Each node's cost is added to the byte count when it goes in and taken off when it leaves,
 * so list, hash and count must change together, which keep() and forget() see to.
 */
#include "HighlightMemory.h"

namespace nemba {

size_t qHash(const HighlightMemory::Key &key, size_t seed)
{
    return qHashMulti(seed, key.code, key.language, key.colors.namedTheme.value_or(QString()), key.colors.dark,
                      key.colors.css);
}

HighlightMemory::HighlightMemory(qsizetype byteLimit)
    : m_byteLimit(byteLimit)
{
}

qsizetype HighlightMemory::cost(const Key &key, const HighlightedCode &code)
{
    // The list's and the hash's nodes, and the key's colours.
    constexpr qsizetype entryBytes = 160;
    const qsizetype characters = key.code.size() + key.language.size() + code.text.size();
    return entryBytes + characters * qsizetype(sizeof(QChar))
        + qsizetype(code.runs.size()) * qsizetype(sizeof(HighlightedCode::Run));
}

HighlightMemory &HighlightMemory::shared()
{
    static HighlightMemory memory;
    return memory;
}

std::optional<HighlightedCode> HighlightMemory::recall(const Key &key)
{
    const auto found = m_byKey.constFind(key);
    if (found == m_byKey.cend())
        return std::nullopt;
    // Splicing moves the node to the front without copying it, and the iterator in the hash stays
    // valid.
    m_entries.splice(m_entries.begin(), m_entries, *found);
    return m_entries.front().second;
}

void HighlightMemory::keep(const Key &key, const HighlightedCode &code, const std::optional<Key> &replacing)
{
    if (replacing && !(*replacing == key))
        forget(*replacing);
    forget(key);
    // A block larger than the memory would only push out every other.
    const qsizetype bytes = cost(key, code);
    if (bytes > m_byteLimit)
        return;
    m_entries.emplace_front(key, code);
    m_byKey.insert(key, m_entries.begin());
    m_bytes += bytes;
    // The key passed lies inside the entry being removed; forget() reads it only for the lookup,
    // before the entry is erased.
    while (m_bytes > m_byteLimit && !m_entries.empty())
        forget(m_entries.back().first);
}

void HighlightMemory::forget(const Key &key)
{
    const auto found = m_byKey.find(key);
    if (found == m_byKey.end())
        return;
    const Entries::iterator entry = *found;
    m_byKey.erase(found);
    // The cost is worked out again from the entry, so this must precede its erasure.
    m_bytes -= cost(entry->first, entry->second);
    m_entries.erase(entry);
}

} // namespace nemba
