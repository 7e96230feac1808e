#pragma once

#include "NembaBotForm.h"
#include "OllamaSetup.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace nemba {

class GatewayAgentRoster;
class NembaProviderStore;

// The built-in bot's forms over the provider store, the Ollama preparer and
// the bots' state folders.
class LiveNembaBotSetup final : public NembaBotSetup
{
public:
    // `stateBase` empty: the default folder of the bots' state.
    LiveNembaBotSetup(std::shared_ptr<NembaProviderStore> providers, std::shared_ptr<OllamaPreparing> ollama,
                      QString stateBase, PhysicalMemory physicalMemory);

    [[nodiscard]] bool isReady(const QString &providerID, bool requiresKey) const override;
    [[nodiscard]] std::unique_ptr<NembaBotForm> makeSetupForm(const QString &id, GatewayAgentRoster &roster) override;
    [[nodiscard]] std::unique_ptr<NembaBotForm> makeEditForm(const GatewayAgent &agent,
                                                            GatewayAgentRoster &roster) override;
    [[nodiscard]] bool ollamaIsInstalled() const override;
    [[nodiscard]] NembaProviderStore *providerStore() const override { return m_providers.get(); }
    [[nodiscard]] std::optional<QString> helperProblem() const override;

private:
    std::shared_ptr<NembaProviderStore> m_providers;
    std::shared_ptr<OllamaPreparing> m_ollama;
    QString m_stateBase;
    PhysicalMemory m_physicalMemory;
};

// Whether an "ollama" program is on `path` (the PATH's folders) or in
// /usr/local/bin or /usr/bin.
[[nodiscard]] bool ollamaIsInstalled(const QStringList &path);

} // namespace nemba
