/*
 * Builds agent and provider settings from small JSON documents, some read from files and some
 * handed over as bytes. Reading is lenient: a missing, oversized or malformed document counts as
 * an empty object, and unusable entries are skipped, so loading always yields settings, perhaps
 * with defaults. Server addresses pass through one normalising step, whichever document they come
 * from.
 */
#include "ProviderSettings.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace nemba::agent {

namespace {

QJsonObject readObject(const QString &path)
{
    const std::optional<QByteArray> bytes = readSmallFile(path);
    return bytes ? QJsonDocument::fromJson(*bytes).object() : QJsonObject();
}

// Blank text counts as absent. Text that passes is returned as written, with its outer spaces.
std::optional<QString> nonBlankString(const QJsonValue &value)
{
    if (!value.isString() || value.toString().trimmed().isEmpty())
        return std::nullopt;
    return value.toString();
}

// A server address without trailing "/" and without a trailing "/v1".
std::optional<QUrl> serverURL(const QString &text)
{
    // A path ending in "/v1/" loses the slash, then "/v1". The second loop handles a doubled slash
    // before it: "//v1" leaves "/", which goes too.
    QString trimmed = text.trimmed();
    while (trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    if (trimmed.endsWith(QLatin1String("/v1")))
        trimmed.chop(3);
    while (trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    const QUrl url(trimmed, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Text without a scheme, such as a bare host name, is refused rather than completed.
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return std::nullopt;
    return url;
}

} // namespace

std::optional<QByteArray> readSmallFile(const QString &path, qint64 limit)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // One byte beyond the limit tells a file that just fits from one too large: with a limit of
    // 100, reading 101 bytes means refusal, 100 are returned. An empty file gives empty bytes, not
    // nullopt.
    QByteArray bytes = file.read(limit + 1);
    if (bytes.size() > limit)
        return std::nullopt;
    return bytes;
}

// Splits at the first slash only, so "ollama/team/model" gives "ollama" and "team/model". With
// either side empty, or no slash at all, there is no reference.
std::optional<std::pair<QString, QString>> splitModelReference(const QString &reference)
{
    const qsizetype slash = reference.indexOf(QLatin1Char('/'));
    if (slash <= 0 || slash == reference.size() - 1)
        return std::nullopt;
    return std::pair{reference.left(slash), reference.mid(slash + 1)};
}

AgentSettings AgentSettings::load(const QString &stateDirectory)
{
    const QJsonObject object = readObject(stateDirectory + QStringLiteral("/config.json"));
    AgentSettings settings;
    settings.name = nonBlankString(object.value(QLatin1String("name"))).value_or(QString());
    const QJsonObject defaults = object.value(QLatin1String("sessionDefaults")).toObject();
    settings.model = nonBlankString(defaults.value(QLatin1String("model"))).value_or(QString());
    // Stays optional, so an unset effort differs from a chosen one, whereas a missing name or
    // model becomes an empty string.
    settings.reasoningEffort = nonBlankString(defaults.value(QLatin1String("reasoningEffort")));
    return settings;
}

// A missing entry reaches fromJson() as an empty object. The result counts only if it parses and
// isValid() accepts it.
std::optional<ChatGPTCredential> launchChatGPTCredential(const QByteArray &credentialsJSON)
{
    const QJsonObject credentials = QJsonDocument::fromJson(credentialsJSON).object();
    std::optional<ChatGPTCredential> credential =
        ChatGPTCredential::fromJson(credentials.value(QLatin1String("openai-codex")).toObject());
    if (!credential || !credential->isValid())
        return std::nullopt;
    return credential;
}

ProviderSettings ProviderSettings::load(const ProviderSources &sources)
{
    ProviderSettings settings;
    const QJsonObject config = readObject(sources.configPath);
    // A missing version reads as 0. Any version but 1 leaves the installs empty, while keys and
    // models below are still loaded.
    if (config.value(QLatin1String("version")).toInteger() == 1) {
        const QJsonObject providers = config.value(QLatin1String("providers")).toObject();
        for (auto it = providers.constBegin(); it != providers.constEnd(); ++it) {
            const QJsonObject install = it.value().toObject();
            const std::optional<QString> name = nonBlankString(install.value(QLatin1String("name")));
            // An install needs a name; the address and authentication may be absent.
            if (!name)
                continue;
            settings.installs.insert(it.key(), ProviderInstall{*name, nonBlankString(install.value(QLatin1String("baseURL"))),
                                                               nonBlankString(install.value(QLatin1String("authentication")))});
        }
    }
    const QJsonObject keys = QJsonDocument::fromJson(sources.keysJSON).object();
    for (auto it = keys.constBegin(); it != keys.constEnd(); ++it) {
        // Keys are kept exactly as given, and only empty ones are left out. Unlike the other
        // strings, one made of spaces would pass.
        if (it.value().isString() && !it.value().toString().isEmpty())
            settings.keys.insert(it.key(), it.value().toString());
    }
    // Each missing step on the way yields an empty object, so the chain needs no checks between.
    const QJsonObject ollama = readObject(sources.modelsPath)
                                   .value(QLatin1String("providers"))
                                   .toObject()
                                   .value(QLatin1String("ollama"))
                                   .toObject();
    for (const QJsonValue &model : ollama.value(QLatin1String("models")).toArray()) {
        if (const std::optional<QString> id = nonBlankString(model.toObject().value(QLatin1String("id"))))
            settings.ollamaModels.append(*id);
    }
    // An unusable address leaves this unset, and ollamaServer() then falls back to the default.
    if (const std::optional<QString> base = nonBlankString(ollama.value(QLatin1String("baseUrl"))))
        settings.ollamaModelsServer = serverURL(*base);
    return settings;
}

// Hands out a copy, so the result stays valid if the settings change.
std::optional<ProviderInstall> ProviderSettings::install(const QString &providerID) const
{
    const auto found = installs.constFind(providerID);
    return found == installs.constEnd() ? std::nullopt : std::optional<ProviderInstall>(*found);
}

// The install's own address comes first, then the one from the models document, then the default.
// An install address that serverURL() refuses falls through to the next instead of failing.
QUrl ProviderSettings::ollamaServer() const
{
    if (const std::optional<ProviderInstall> ollama = install(QStringLiteral("ollama")); ollama && ollama->baseURL) {
        if (const std::optional<QUrl> url = serverURL(*ollama->baseURL))
            return *url;
    }
    return ollamaModelsServer.value_or(QUrl(defaultOllamaServer));
}

} // namespace nemba::agent
