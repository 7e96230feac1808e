#pragma once

#include "GatewayAgent.h"
#include "NembaBotForm.h"

#include "foundation/async/TaskHandle.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

namespace nemba {

class GatewayAgentRoster;
class NembaProviderRowModel;
class NembaProviderStore;

// The editor of an existing built-in bot: its form with the stored model
// settings loaded, the save, restarts after a provider change, and removal
// after a confirmation.
class NembaAgentEditorModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString identity READ identity CONSTANT)
    Q_PROPERTY(nemba::NembaBotForm *form READ form CONSTANT)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString confirmLabel READ confirmLabel NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    Q_PROPERTY(QString disclosedProvider READ disclosedProviderID NOTIFY changed)
    // The disclosed provider's row (a NembaProviderRowModel), or null.
    Q_PROPERTY(QObject *providerRow READ providerRow NOTIFY changed)
    Q_PROPERTY(bool confirmingRemoval READ confirmingRemoval NOTIFY changed)
    Q_PROPERTY(QString removalMessage READ removalMessage NOTIFY changed)
    Q_PROPERTY(QString removalFailure READ removalFailureText NOTIFY changed)

public:
    NembaAgentEditorModel(GatewayAgentRoster &roster, GatewayAgent agent, NembaBotSetup &setup,
                          QObject *parent = nullptr);
    // Leaving the editor cancels a running save.
    ~NembaAgentEditorModel() override;

    [[nodiscard]] const QString &identity() const { return m_agent.id; }
    [[nodiscard]] NembaBotForm *form() const { return m_form.get(); }
    [[nodiscard]] QString title() const;
    [[nodiscard]] QString confirmLabel() const;
    [[nodiscard]] bool canSave() const { return m_form->canSave(); }
    [[nodiscard]] std::optional<NembaProviderChoice> disclosedProvider() const { return m_disclosedProvider; }
    [[nodiscard]] QString disclosedProviderID() const;
    [[nodiscard]] QObject *providerRow() const;
    [[nodiscard]] bool confirmingRemoval() const { return m_confirmingRemoval; }
    [[nodiscard]] QString removalMessage() const;
    [[nodiscard]] QString removalFailureText() const { return m_removalFailure.value_or(QString()); }

    // The model picker: -1 for none. A new model starts at the provider's default reasoning.
    Q_INVOKABLE void chooseModel(int index);
    Q_INVOKABLE void save();
    // A provider was saved; `restart` restarts every built-in bot.
    Q_INVOKABLE void providerSaved(bool restart);
    Q_INVOKABLE void requestRemoval();
    Q_INVOKABLE void cancelRemoval();
    Q_INVOKABLE void confirmRemoval();
    Q_INVOKABLE void dismissRemovalFailure();
    Q_INVOKABLE void cancel() { Q_EMIT finished(); }

Q_SIGNALS:
    void changed();
    // The editor is done and asks to close.
    void finished();

private:
    [[nodiscard]] std::optional<NembaProviderChoice> disclosureFor(std::optional<NembaModelChoice> model) const;
    void setDisclosedProvider(std::optional<NembaProviderChoice> provider);

    GatewayAgentRoster &m_roster;
    GatewayAgent m_agent;
    std::shared_ptr<NembaBotForm> m_form;
    NembaProviderStore *m_providers;
    std::optional<NembaProviderChoice> m_disclosedProvider;
    QPointer<NembaProviderRowModel> m_providerRow;
    bool m_confirmingRemoval = false;
    std::optional<QString> m_removalFailure;
    std::optional<TaskHandle<void>> m_saveTask;
};

} // namespace nemba
