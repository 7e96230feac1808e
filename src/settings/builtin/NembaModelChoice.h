#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <utility>

namespace nemba {

// The providers of the built-in bot's models, in the order the picker shows them.
enum class NembaProviderChoice { anthropic, openAI, ollama };

// "anthropic", "openai" or "ollama".
[[nodiscard]] QString providerID(NembaProviderChoice provider);
// The picker's section header.
[[nodiscard]] QString providerHeader(NembaProviderChoice provider);
[[nodiscard]] std::optional<NembaProviderChoice> providerFromID(const QString &id);
// Only Anthropic needs a key of its own to count as ready.
[[nodiscard]] inline bool providerRequiresKey(NembaProviderChoice provider)
{
    return provider == NembaProviderChoice::anthropic;
}

// The seven models the built-in bot can run, in table order.
enum class NembaModelChoice { claudeSonnet, claudeHaiku, gptSol, gptLuna, gemma, qwen, qwen38 };

// One model's row of the table.
struct NembaModelInfo
{
    NembaModelChoice choice;
    NembaProviderChoice provider;
    QString providerID;
    QString modelID;
    QString name;
    // Local models only: the trait after the name, the memory line and
    // threshold, and the download size the setup mentions.
    QString trait;
    QString memoryLine;
    std::uint64_t memoryThreshold = 0;
    QString downloadSize;
    // Cloud models only.
    QStringList reasoningEfforts;
};

[[nodiscard]] const QList<NembaModelInfo> &nembaModelTable();
[[nodiscard]] const NembaModelInfo &modelInfo(NembaModelChoice choice);
// The first choice whose provider id and model id both equal these exactly.
[[nodiscard]] std::optional<NembaModelChoice> matchingModel(const QString &providerID, const QString &modelID);
// "anthropic/claude-sonnet-5" and the like.
[[nodiscard]] QString qualifiedModel(NembaModelChoice choice);
// What the memory row advises on a machine with `physicalMemory` bytes; the
// setup adds the download size. Empty for a cloud model.
[[nodiscard]] QString memoryAdvice(NembaModelChoice choice, std::uint64_t physicalMemory, bool withDownloadSize);
// "Off", "Xhigh" and so on.
[[nodiscard]] QString reasoningEffortLabel(const QString &effort);

} // namespace nemba
