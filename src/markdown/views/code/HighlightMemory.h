#pragma once

#include "Highlighter.h"

#include <QHash>
#include <QString>

#include <list>
#include <optional>

namespace nemba {

// Highlights already made, for a code block's view made again (scrolled
// back near the window, a chat opened again): it shows its code coloured at
// once rather than plain until the highlighter answers, and costs one
// layout rather than two. Each entry is one block's code in one language
// and colours; the least recently used go past a limit in characters. A
// block that grows replaces its own entry, so a streaming block holds one.
// Lives on the GUI thread.
class HighlightMemory
{
public:
    struct Key
    {
        QString code;
        QString language;
        Highlighter::Colors colors;

        friend bool operator==(const Key &, const Key &) = default;
    };

    static constexpr qsizetype kDefaultCharacterLimit = 4 * 1024 * 1024;

    explicit HighlightMemory(qsizetype characterLimit = kDefaultCharacterLimit);
    HighlightMemory(const HighlightMemory &) = delete;
    HighlightMemory &operator=(const HighlightMemory &) = delete;

    // The one that the program's shared highlighter's results go to.
    static HighlightMemory &shared();

    [[nodiscard]] std::optional<HighlightedCode> recall(const Key &key);
    // Keeps `code` under `key`, in place of `replacing` (the same block's
    // earlier code) when given.
    void keep(const Key &key, const HighlightedCode &code, const std::optional<Key> &replacing = std::nullopt);
    void forget(const Key &key);
    [[nodiscard]] qsizetype characters() const { return m_characters; }
    [[nodiscard]] qsizetype count() const { return m_byKey.size(); }

private:
    using Entries = std::list<std::pair<Key, HighlightedCode>>;

    qsizetype m_characterLimit;
    qsizetype m_characters = 0;
    // Most recently used first.
    Entries m_entries;
    QHash<Key, Entries::iterator> m_byKey;
};

size_t qHash(const HighlightMemory::Key &key, size_t seed = 0);

} // namespace nemba
