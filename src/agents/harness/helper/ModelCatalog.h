#pragma once

#include "ProviderSettings.h"

#include <QJsonArray>
#include <QString>

#include <optional>

namespace nemba::agent {

// The models a built-in bot can run, by provider, with their names, and
// whether each provider is ready to answer.
namespace ModelCatalog {

// The display name of a model the catalogue knows; the model id otherwise.
[[nodiscard]] QString displayName(const QString &providerID, const QString &modelID);

// The reasoning efforts a provider's models take.
[[nodiscard]] QStringList reasoningEfforts(const QString &providerID);

// The "models" of /api/models: the catalogue's models of every installed
// provider, the local models the app set up, and the bot's own model.
[[nodiscard]] QJsonArray models(const ProviderSettings &settings, bool signedIn, const QString &defaultModel);

// Why the provider cannot answer without asking it (no key, not set up), in
// a sentence; none when it can be asked.
[[nodiscard]] std::optional<QString> configurationProblem(const ProviderSettings &settings, bool signedIn,
                                                          const QString &providerID);

// The sentence when the bot has no model.
[[nodiscard]] QString noModel();

} // namespace ModelCatalog

} // namespace nemba::agent
