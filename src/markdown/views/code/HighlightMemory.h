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
// and colours; the least recently used go past a limit in bytes (its code,
// text and coloured runs, about 14 bytes a character of code), kept small
// so that a long session's code stops adding memory within minutes. A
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

    static constexpr qsizetype kDefaultByteLimit = 2 * 1024 * 1024;

    explicit HighlightMemory(qsizetype byteLimit = kDefaultByteLimit);
    HighlightMemory(const HighlightMemory &) = delete;
    HighlightMemory &operator=(const HighlightMemory &) = delete;

    // The one that the program's shared highlighter's results go to.
    static HighlightMemory &shared();

    [[nodiscard]] std::optional<HighlightedCode> recall(const Key &key);
    // Keeps `code` under `key`, in place of `replacing` (the same block's
    // earlier code) when given.
    void keep(const Key &key, const HighlightedCode &code, const std::optional<Key> &replacing = std::nullopt);
    void forget(const Key &key);
    [[nodiscard]] qsizetype bytes() const { return m_bytes; }
    // What an entry counts against the limit.
    [[nodiscard]] static qsizetype cost(const Key &key, const HighlightedCode &code);
    [[nodiscard]] qsizetype count() const { return m_byKey.size(); }

private:
    using Entries = std::list<std::pair<Key, HighlightedCode>>;

    qsizetype m_byteLimit;
    qsizetype m_bytes = 0;
    // Most recently used first.
    Entries m_entries;
    QHash<Key, Entries::iterator> m_byKey;
};

size_t qHash(const HighlightMemory::Key &key, size_t seed = 0);

} // namespace nemba
