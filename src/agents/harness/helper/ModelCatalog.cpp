/*
 * Builds the list of models to choose from as JSON and says in a sentence what keeps a provider
 * from being used. `models` gathers provider and model pairs from the built-in table, the settings
 * and the default model, and turns each into a record. A record's `available` flag comes from
 * `configurationProblem`, so the list and the message shown for a provider rest on the same check.
 */
#include "ModelCatalog.h"

#include <QJsonObject>

namespace nemba::agent {

namespace {

struct KnownModel
{
    const char *provider;
    const char *model;
    const char *name;
};

// The order here is the order in the list. The ollama rows only lend their names to `displayName`;
// `models` skips them and lists what the settings name.
constexpr KnownModel knownModels[] = {
    {"anthropic", "claude-sonnet-5", "Claude Sonnet 5"},
    {"anthropic", "claude-haiku-4-5", "Claude Haiku 4.5"},
    {"openai", "gpt-5.6-sol", "GPT-5.6 Sol"},
    {"openai", "gpt-5.6-luna", "GPT-5.6 Luna"},
    {"ollama", "gemma4:12b", "Gemma 4 12B"},
    {"ollama", "qwen3.5:9b", "Qwen 3.5 9B"},
    {"ollama", "qwen3.8:27b", "Qwen 3.8 27B"},
};

QString providerTitle(const QString &providerID)
{
    if (providerID == QLatin1String("anthropic"))
        return QStringLiteral("Anthropic");
    if (providerID == QLatin1String("openai"))
        return QStringLiteral("OpenAI");
    if (providerID == QLatin1String("ollama"))
        return QStringLiteral("Ollama");
    return providerID;
}

// One entry of the list. `providerName` and `reasoningEfforts` are left out, not sent empty, when
// there is no install or the provider has no efforts.
QJsonObject modelRecord(const ProviderSettings &settings, bool signedIn, const QString &providerID, const QString &modelID)
{
    QJsonObject record{{QStringLiteral("id"), providerID + QLatin1Char('/') + modelID},
                       {QStringLiteral("name"), ModelCatalog::displayName(providerID, modelID)},
                       {QStringLiteral("provider"), providerID},
                       {QStringLiteral("available"), !ModelCatalog::configurationProblem(settings, signedIn, providerID)}};
    if (const std::optional<ProviderInstall> install = settings.install(providerID))
        record.insert(QStringLiteral("providerName"), install->name);
    QJsonArray efforts;
    for (const QString &effort : ModelCatalog::reasoningEfforts(providerID))
        efforts.append(QJsonObject{{QStringLiteral("id"), effort}});
    if (!efforts.isEmpty())
        record.insert(QStringLiteral("reasoningEfforts"), efforts);
    return record;
}

} // namespace

QString ModelCatalog::displayName(const QString &providerID, const QString &modelID)
{
    // Both parts must match exactly; a model that is not in the table is shown by its ID.
    for (const KnownModel &known : knownModels) {
        if (providerID == QLatin1String(known.provider) && modelID == QLatin1String(known.model))
            return QString::fromLatin1(known.name);
    }
    return modelID;
}

QStringList ModelCatalog::reasoningEfforts(const QString &providerID)
{
    if (providerID == QLatin1String("anthropic") || providerID == QLatin1String("openai"))
        return {QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high")};
    return {};
}

QJsonArray ModelCatalog::models(const ProviderSettings &settings, bool signedIn, const QString &defaultModel)
{
    QJsonArray list;
    QStringList listed;
    // The full ID, such as "openai/gpt-5.6-sol", decides whether a model is listed already. The
    // first one added keeps its place, so a default model known from above does not appear twice.
    const auto add = [&](const QString &providerID, const QString &modelID) {
        const QString id = providerID + QLatin1Char('/') + modelID;
        if (listed.contains(id))
            return;
        listed.append(id);
        list.append(modelRecord(settings, signedIn, providerID, modelID));
    };
    for (const KnownModel &known : knownModels) {
        const QString provider = QString::fromLatin1(known.provider);
        if (provider != QLatin1String("ollama") && settings.install(provider))
            add(provider, QString::fromLatin1(known.model));
    }
    if (settings.install(QStringLiteral("ollama"))) {
        for (const QString &model : settings.ollamaModels)
            add(QStringLiteral("ollama"), model);
    }
    // Comes last and does not ask for an install, so the default model is listed even when its
    // provider is not set up; `available` then tells whether it can be used. A reference that
    // cannot be split adds nothing.
    if (const std::optional<std::pair<QString, QString>> own = splitModelReference(defaultModel))
        add(own->first, own->second);
    return list;
}

// Returns nothing when the provider can be used, otherwise a sentence for the user. It looks only
// at the settings and `signedIn` and contacts no provider; for ollama it finds no problem,
// whatever the settings hold.
std::optional<QString> ModelCatalog::configurationProblem(const ProviderSettings &settings, bool signedIn,
                                                          const QString &providerID)
{
    const std::optional<ProviderInstall> install = settings.install(providerID);
    const QString title = providerTitle(providerID);
    if (providerID == QLatin1String("ollama"))
        return std::nullopt;
    if (providerID == QLatin1String("anthropic")) {
        if (!install || settings.key(providerID).isEmpty())
            return QStringLiteral("Anthropic has no API key. Add one under Settings → Providers.");
        return std::nullopt;
    }
    if (providerID == QLatin1String("openai")) {
        // An install that names no authentication counts as one with an API key. Being signed in
        // does not help it then: with an empty key the answer is still that the key is missing.
        const bool byKey = install && install->authentication.value_or(QStringLiteral("apiKey")) == QLatin1String("apiKey");
        if (byKey && !settings.key(providerID).isEmpty())
            return std::nullopt;
        if (!byKey && signedIn)
            return std::nullopt;
        // Has to come before the choice below: without an install `byKey` is false too, and the
        // user would be told to sign in without hearing that a key would also do.
        if (!install)
            return QStringLiteral("OpenAI is not set up. Add an API key or sign in under Settings → Providers.");
        return byKey ? QStringLiteral("OpenAI has no API key. Add one under Settings → Providers.")
                     : QStringLiteral("OpenAI is not signed in. Sign in with ChatGPT under Settings → Providers.");
    }
    return QStringLiteral("Nemba’s bot cannot use the provider “%1”. Choose a model of Anthropic, OpenAI or Ollama.").arg(title);
}

QString ModelCatalog::noModel()
{
    return QStringLiteral("This bot has no model yet. Choose one in its settings under Settings → Bots.");
}

} // namespace nemba::agent
