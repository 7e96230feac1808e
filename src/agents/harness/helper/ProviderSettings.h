#pragma once

#include "ChatGPTCredential.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <utility>

namespace nemba::agent {

// The helper's own state and the provider files, as the app hands them over
// at launch: paths and texts from the environment, files read afresh for each
// turn so that a bot edited while its helper runs answers with its new model.

// A file of at most `limit` bytes; none when it is missing, unreadable or larger.
[[nodiscard]] std::optional<QByteArray> readSmallFile(const QString &path, qint64 limit = 1024 * 1024);

// "<provider id>/<model id>" split at the first "/"; none without a provider
// or a model.
[[nodiscard]] std::optional<std::pair<QString, QString>> splitModelReference(const QString &reference);

// The agent's "config.json" in its state folder.
struct AgentSettings
{
    QString name;
    // "<provider id>/<model id>"; empty when the file names none.
    QString model;
    std::optional<QString> reasoningEffort;

    [[nodiscard]] static AgentSettings load(const QString &stateDirectory);
};

using nemba::ChatGPTCredential;

struct ProviderInstall
{
    QString name;
    std::optional<QString> baseURL;
    // "oauth" or "apiKey" (OpenAI only).
    std::optional<QString> authentication;
};

// Where the app's provider settings are, and the secrets it passed along.
struct ProviderSources
{
    QString configPath;
    QString modelsPath;
    // NEMBA_PROVIDER_KEYS and NEMBA_PROVIDER_CREDENTIALS as given.
    QByteArray keysJSON;
    QByteArray credentialsJSON;
};

struct ProviderSettings
{
    QMap<QString, ProviderInstall> installs;
    QMap<QString, QString> keys;
    // The Ollama models the app set up, by tag.
    QStringList ollamaModels;
    // The server "models.json" names, without its "/v1".
    std::optional<QUrl> ollamaModelsServer;

    [[nodiscard]] static ProviderSettings load(const ProviderSources &sources);

    [[nodiscard]] std::optional<ProviderInstall> install(const QString &providerID) const;
    [[nodiscard]] QString key(const QString &providerID) const { return keys.value(providerID); }
    // The install's base URL, else the server of "models.json", else the local default.
    [[nodiscard]] QUrl ollamaServer() const;
};

// The sign-in the app passed along, when it is usable.
[[nodiscard]] std::optional<ChatGPTCredential> launchChatGPTCredential(const QByteArray &credentialsJSON);

inline const QString defaultOllamaServer = QStringLiteral("http://127.0.0.1:11434");

} // namespace nemba::agent
