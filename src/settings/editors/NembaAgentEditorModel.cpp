/*
 * Drives the editing of a built-in bot on top of a shared form that holds the edited values and
 * does the saving. Changes in the form are passed on as this object's own signal, since the title,
 * the labels and canSave are computed from the form. Choosing a model also decides which
 * provider's row is shown, and a saved provider may restart the built-in bots. Saving runs as a
 * cancellable task, while removal is immediate and can fail, in which case the editor stays open
 * with the reason.
 */
#include "NembaAgentEditorModel.h"

#include "GatewayAgentRoster.h"
#include "NembaProviderRowModel.h"

#include "foundation/text/Text.h"

#include <QPointer>

namespace nemba {

NembaAgentEditorModel::NembaAgentEditorModel(GatewayAgentRoster &roster, GatewayAgent agent, NembaBotSetup &setup,
                                             QObject *parent)
    : QObject(parent)
    , m_roster(roster)
    , m_agent(std::move(agent))
    , m_form(setup.makeEditForm(m_agent, roster))
    , m_providers(setup.providerStore())
{
    // A bot whose provider lost its key opens with that provider's section showing.
    setDisclosedProvider(disclosureFor(m_form->model()));
    connect(m_form.get(), &NembaBotForm::changed, this, &NembaAgentEditorModel::changed);
}

NembaAgentEditorModel::~NembaAgentEditorModel()
{
    if (m_saveTask)
        m_saveTask->cancel();
}

std::optional<NembaProviderChoice> NembaAgentEditorModel::disclosureFor(std::optional<NembaModelChoice> model) const
{
    // No model means no provider to show; a provider that is ready needs no row either.
    if (!model)
        return std::nullopt;
    const NembaProviderChoice provider = modelInfo(*model).provider;
    return m_form->isReady(provider) ? std::nullopt : std::optional(provider);
}

void NembaAgentEditorModel::setDisclosedProvider(std::optional<NembaProviderChoice> provider)
{
    m_disclosedProvider = provider;
    // The callback holds a guarded pointer, so a provider saved after this editor is gone does
    // nothing.
    updateFormProviderRow(m_providerRow, provider, m_providers, m_roster,
                          [editor = QPointer<NembaAgentEditorModel>(this)](bool restart) {
                              if (editor)
                                  editor->providerSaved(restart);
                          },
                          this);
}

QObject *NembaAgentEditorModel::providerRow() const
{
    return m_providerRow.data();
}

QString NembaAgentEditorModel::title() const
{
    return nonBlank(m_form->name()).value_or(QStringLiteral("Nemba"));
}

QString NembaAgentEditorModel::confirmLabel() const
{
    return m_form->isPreparing() ? QStringLiteral("Saving\u2026") : QStringLiteral("Save");
}

QString NembaAgentEditorModel::disclosedProviderID() const
{
    return m_disclosedProvider ? providerID(*m_disclosedProvider) : QString();
}

QString NembaAgentEditorModel::removalMessage() const
{
    return QStringLiteral("Deleting \u201C") + nonBlank(m_form->name()).value_or(QStringLiteral("this bot"))
           + QStringLiteral("\u201D stops it and moves its sessions, memory, skills, ")
           + QStringLiteral("tools, logs, and private workspace to the Trash. Shared local models stay installed.");
}

void NembaAgentEditorModel::chooseModel(int index)
{
    std::optional<NembaModelChoice> choice;
    // An index outside the table, such as the picker's -1, leaves the choice empty and so clears
    // the model.
    if (index >= 0 && index < nembaModelTable().size())
        choice = nembaModelTable().at(index).choice;
    m_form->setModel(choice);
    // The effort was picked for the previous model, so it is dropped with it.
    m_form->setReasoningEffort(std::nullopt);
    setDisclosedProvider(disclosureFor(choice));
    Q_EMIT changed();
}

void NembaAgentEditorModel::save()
{
    if (!m_form->canSave())
        return;
    // A second save replaces the first instead of running beside it.
    if (m_saveTask)
        m_saveTask->cancel();
    // The task shares ownership of the form, which therefore outlives the editor while the save is
    // suspended; the editor itself is held weakly and checked again afterwards. A failed or
    // cancelled save does not close the editor.
    auto work = [editor = QPointer<NembaAgentEditorModel>(this), form = m_form](CancellationToken token) -> QCoro::Task<> {
        const bool saved = co_await form->save(token);
        if (saved && editor && !token.isCancelled())
            Q_EMIT editor->finished();
    };
    m_saveTask = startTask(std::move(work));
}

void NembaAgentEditorModel::providerSaved(bool restart)
{
    if (restart)
        m_roster.restartBuiltInAgents();
}

void NembaAgentEditorModel::requestRemoval()
{
    m_confirmingRemoval = true;
    Q_EMIT changed();
}

void NembaAgentEditorModel::cancelRemoval()
{
    m_confirmingRemoval = false;
    Q_EMIT changed();
}

void NembaAgentEditorModel::confirmRemoval()
{
    m_confirmingRemoval = false;
    m_roster.remove(m_agent.id);
    // Success is read from the roster itself: if the agent is still listed after the removal, the
    // failure is shown and finished is not sent.
    if (!m_roster.agent(m_agent.id)) {
        Q_EMIT changed();
        Q_EMIT finished();
        return;
    }
    m_removalFailure = m_roster.removalFailure();
    Q_EMIT changed();
}

void NembaAgentEditorModel::dismissRemovalFailure()
{
    m_removalFailure.reset();
    Q_EMIT changed();
}

} // namespace nemba
