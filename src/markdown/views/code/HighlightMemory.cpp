#include "HighlightMemory.h"

namespace nemba {

size_t qHash(const HighlightMemory::Key &key, size_t seed)
{
    return qHashMulti(seed, key.code, key.language, key.colors.namedTheme.value_or(QString()), key.colors.dark,
                      key.colors.css);
}

HighlightMemory::HighlightMemory(qsizetype characterLimit)
    : m_characterLimit(characterLimit)
{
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
    m_entries.splice(m_entries.begin(), m_entries, *found);
    return m_entries.front().second;
}

void HighlightMemory::keep(const Key &key, const HighlightedCode &code, const std::optional<Key> &replacing)
{
    if (replacing && !(*replacing == key))
        forget(*replacing);
    forget(key);
    // A block larger than the memory would only push out every other.
    if (key.code.size() > m_characterLimit)
        return;
    m_entries.emplace_front(key, code);
    m_byKey.insert(key, m_entries.begin());
    m_characters += key.code.size();
    while (m_characters > m_characterLimit && !m_entries.empty())
        forget(m_entries.back().first);
}

void HighlightMemory::forget(const Key &key)
{
    const auto found = m_byKey.find(key);
    if (found == m_byKey.end())
        return;
    const Entries::iterator entry = *found;
    m_byKey.erase(found);
    m_characters -= entry->first.code.size();
    m_entries.erase(entry);
}

} // namespace nemba
