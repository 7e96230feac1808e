/*
 * Keeps the fixed table of models the built-in bot offers and answers lookups on it by choice, by
 * stored ids and by provider. The table is built once on first use, and the enumerator's value
 * doubles as the row index, so table and enum have to keep the same order. Provider ids are the
 * form that is stored and compared, while headers and names are for display.
 */
#include "NembaModelChoice.h"

#include "foundation/text/Text.h"

namespace nemba {

namespace {

// The 64-bit operand keeps products such as 16 * gibibyte (17,179,869,184) from overflowing a
// 32-bit int.
constexpr std::uint64_t gibibyte = std::uint64_t{1} << 30;

// A new row goes at the position of its enumerator, or modelInfo() returns another model's data.
// Cloud rows have a threshold of 0, which memoryAdvice() takes as "no advice"; local rows have an
// empty list of reasoning efforts.
QList<NembaModelInfo> makeTable()
{
    const QStringList sonnet{"off", "minimal", "low", "medium", "high", "xhigh", "max"};
    const QStringList haiku{"off", "minimal", "low", "medium", "high"};
    const QStringList gpt{"off", "low", "medium", "high", "xhigh", "max"};
    using C = NembaModelChoice;
    using P = NembaProviderChoice;
    return {
        {C::claudeSonnet, P::anthropic, "anthropic", "claude-sonnet-5", "Claude Sonnet 5", {}, {}, 0, {}, sonnet},
        {C::claudeHaiku, P::anthropic, "anthropic", "claude-haiku-4-5", "Claude Haiku 4.5", {}, {}, 0, {}, haiku},
        {C::gptSol, P::openAI, "openai", "gpt-5.6-sol", "GPT-5.6 Sol", {}, {}, 0, {}, gpt},
        {C::gptLuna, P::openAI, "openai", "gpt-5.6-luna", "GPT-5.6 Luna", {}, {}, 0, {}, gpt},
        {C::gemma, P::ollama, "ollama", "gemma4:12b", "Gemma 4 12B", "Balanced", "16 GB+ recommended", 16 * gibibyte,
         "about 7.6 GB", {}},
        {C::qwen, P::ollama, "ollama", "qwen3.5:9b", "Qwen 3.5 9B", "Fast", "16 GB+ recommended", 16 * gibibyte,
         "about 6.6 GB", {}},
        {C::qwen38, P::ollama, "ollama", "qwen3.8:27b", "Qwen 3.8 27B", "Most capable", "32 GB+ recommended",
         32 * gibibyte, "about 18 GB", {}},
    };
}

} // namespace

QString providerID(NembaProviderChoice provider)
{
    switch (provider) {
    case NembaProviderChoice::anthropic:
        return QStringLiteral("anthropic");
    case NembaProviderChoice::openAI:
        return QStringLiteral("openai");
    case NembaProviderChoice::ollama:
        return QStringLiteral("ollama");
    }
    return {};
}

QString providerHeader(NembaProviderChoice provider)
{
    switch (provider) {
    case NembaProviderChoice::anthropic:
        return QStringLiteral("Anthropic");
    case NembaProviderChoice::openAI:
        return QStringLiteral("OpenAI");
    case NembaProviderChoice::ollama:
        return QStringLiteral("Local (Ollama)");
    }
    return {};
}

// Searches through providerID(), so the two directions cannot disagree. A provider missing from
// this list would not be found.
std::optional<NembaProviderChoice> providerFromID(const QString &id)
{
    for (NembaProviderChoice provider :
         {NembaProviderChoice::anthropic, NembaProviderChoice::openAI, NembaProviderChoice::ollama}) {
        if (providerID(provider) == id)
            return provider;
    }
    return std::nullopt;
}

const QList<NembaModelInfo> &nembaModelTable()
{
    // Initialised on the first call and kept until the program ends, so references to its rows
    // stay valid.
    static const QList<NembaModelInfo> table = makeTable();
    return table;
}

// Constant-time lookup by position; the value must be one of the enumerators, since at() does not
// accept an index outside the list.
const NembaModelInfo &modelInfo(NembaModelChoice choice)
{
    return nembaModelTable().at(static_cast<qsizetype>(choice));
}

std::optional<NembaModelChoice> matchingModel(const QString &providerID, const QString &modelID)
{
    for (const NembaModelInfo &info : nembaModelTable()) {
        if (info.providerID == providerID && info.modelID == modelID)
            return info.choice;
    }
    return std::nullopt;
}

QString qualifiedModel(NembaModelChoice choice)
{
    const NembaModelInfo &info = modelInfo(choice);
    return info.providerID + QLatin1Char('/') + info.modelID;
}

QString memoryAdvice(NembaModelChoice choice, std::uint64_t physicalMemory, bool withDownloadSize)
{
    const NembaModelInfo &info = modelInfo(choice);
    if (info.memoryThreshold == 0)
        return {};
    // Memory equal to the threshold is enough: exactly 16 GiB is "Recommended" for a 16 GiB model,
    // one byte less "May run slowly".
    QString advice = physicalMemory < info.memoryThreshold ? QStringLiteral("May run slowly on this computer")
                                                           : QStringLiteral("Recommended for this computer");
    if (withDownloadSize)
        advice += QStringLiteral(" \u00B7 ") + info.downloadSize;
    return advice;
}

QString reasoningEffortLabel(const QString &effort)
{
    return capitalizedWords(effort);
}

} // namespace nemba
