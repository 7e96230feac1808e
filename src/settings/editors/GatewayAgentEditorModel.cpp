/*
 * Holds an editable copy of one roster agent and writes it back on request. The constructor splits
 * the agent into text fields and settles the shape, which stays fixed for the life of the editor.
 * The setters touch those fields alone, so the roster sees nothing until a save builds a fresh
 * agent from the stored one plus the edits. Removal takes two steps: a request raises a flag, and
 * the confirmation removes the agent by its id.
 */
#include "GatewayAgentEditorModel.h"

#include "BackendKind.h"
#include "CredentialStore.h"
#include "GatewayAgentRoster.h"

#include "foundation/text/Text.h"

#include <QUuid>

namespace nemba {

GatewayAgentEditorModel::GatewayAgentEditorModel(GatewayAgentRoster &roster, GatewayAgent agent,
                                                 std::optional<OmpLaunch> ompLaunch, QObject *parent)
    : QObject(parent)
    , m_roster(roster)
    , m_agent(std::move(agent))
    , m_name(m_agent.name)
    , m_url(m_agent.url)
    , m_strengths(m_agent.strengths)
    , m_vendorAgentID(m_agent.vendorAgentID.value_or(QStringLiteral("main")))
{
    // The key is not part of the agent: it is read from the credential store under an account
    // derived from the agent's id.
    m_key = m_roster.credentials().read(GatewayAgentRoster::keyAccount(m_agent.id));
    // A generated namespace is made once here and kept, so repeated calls of agentToSave give the
    // same value. It reaches the roster only when a dial bot is saved.
    m_memoryNamespace = nonBlank(m_agent.memoryNamespace)
                            .value_or(QStringLiteral("openclaw-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    const bool runsHere = m_agent.kind == QLatin1String("hermes") || m_agent.kind == QLatin1String("omp");
    // Judged from the stored address, not the edited one. Hermes and omp are processes even with a
    // valid address; another kind is dial only if its stored address is valid. Emptying the field
    // later blocks the save but does not change the shape.
    m_shape = !runsHere && GatewayAgent::isValidURL(m_agent.url) ? Shape::dial : Shape::process;
    // The launch is kept only for omp with a known executable; hasFolder and folder depend on it.
    if (m_agent.kind == QLatin1String("omp") && ompLaunch && !ompLaunch->executable.isEmpty())
        m_ompLaunch = std::move(ompLaunch);
}

void GatewayAgentEditorModel::assign(QString &field, const QString &value)
{
    // Writing back an equal value sends no signal, so a bound input cannot set off a round of
    // updates.
    if (field == value)
        return;
    field = value;
    Q_EMIT changed();
}

void GatewayAgentEditorModel::setName(const QString &name)
{
    assign(m_name, name);
}

void GatewayAgentEditorModel::setURL(const QString &url)
{
    assign(m_url, url);
}

void GatewayAgentEditorModel::setKey(const QString &key)
{
    assign(m_key, key);
}

void GatewayAgentEditorModel::setVendorAgentID(const QString &id)
{
    assign(m_vendorAgentID, id);
}

QString GatewayAgentEditorModel::title() const
{
    return nonBlank(m_name).value_or(QStringLiteral("Bot"));
}

bool GatewayAgentEditorModel::canSave() const
{
    // A process bot has no address to check. The trimming matches agentToSave, so the text that is
    // checked is the text that is stored.
    return m_shape == Shape::process || GatewayAgent::isValidURL(m_url.trimmed());
}

QString GatewayAgentEditorModel::footer() const
{
    if (m_shape != Shape::dial)
        return {};
    return QStringLiteral("This is where ") + BackendKind{m_agent.kind}.displayName()
           + QStringLiteral(" runs on this computer. Its key is stored in your keyring.");
}

QString GatewayAgentEditorModel::folder() const
{
    if (!m_ompLaunch)
        return {};
    return m_ompLaunch->workingDirectory.value_or(QStringLiteral("Nemba\u2019s private workspace"));
}

QString GatewayAgentEditorModel::removalMessage() const
{
    const QString trimmed = m_name.trimmed();
    return QStringLiteral("Deleting \u201C") + (trimmed.isEmpty() ? QStringLiteral("this bot") : trimmed)
           + QStringLiteral("\u201D removes it and its chats from Nemba. Paired devices will stop seeing it; its "
                            "outside files remain.");
}

QString GatewayAgentEditorModel::botRemovalMessage(const QString &name, bool builtIn)
{
    const QString start = QStringLiteral("Deleting \u201C") + name;
    if (builtIn)
        return start + QStringLiteral("\u201D stops it and moves its sessions, memory, skills, ")
               + QStringLiteral("tools, logs, and private workspace to the Trash. Shared local models stay installed.");
    return start + QStringLiteral("\u201D removes it and its chats from Nemba. Paired devices will stop seeing it; its "
                                  "outside files remain.");
}

GatewayAgent GatewayAgentEditorModel::agentToSave() const
{
    // Starting from the stored agent keeps what this editor does not edit. A process bot thus
    // keeps its stored address, memory namespace and vendor agent id.
    GatewayAgent saved = m_agent;
    const QString trimmedName = m_name.trimmed();
    saved.name = trimmedName.isEmpty() ? capitalizedWords(m_agent.kind) : trimmedName;
    saved.strengths = m_strengths;
    saved.runtime.reset();
    if (m_shape == Shape::dial) {
        saved.url = m_url.trimmed();
        saved.memoryNamespace = m_memoryNamespace;
        // Only openclaw carries a vendor agent id. A blank one becomes "main", the same default
        // the constructor shows; other dial kinds have theirs cleared.
        if (m_agent.kind == QLatin1String("openclaw")) {
            const QString vendor = m_vendorAgentID.trimmed();
            saved.vendorAgentID = vendor.isEmpty() ? QStringLiteral("main") : vendor;
        } else {
            saved.vendorAgentID.reset();
        }
    }
    return saved;
}

std::optional<QString> GatewayAgentEditorModel::keyToSave() const
{
    // An emptied token field leaves the stored token as it is.
    if (m_shape != Shape::dial || m_key.isEmpty())
        return std::nullopt;
    return m_key;
}

void GatewayAgentEditorModel::save()
{
    if (!canSave())
        return;
    m_roster.update(agentToSave(), keyToSave());
    Q_EMIT finished();
}

void GatewayAgentEditorModel::requestRemoval()
{
    m_confirmingRemoval = true;
    Q_EMIT changed();
}

void GatewayAgentEditorModel::cancelRemoval()
{
    m_confirmingRemoval = false;
    Q_EMIT changed();
}

void GatewayAgentEditorModel::confirmRemoval()
{
    m_confirmingRemoval = false;
    m_roster.remove(m_agent.id);
    // Sent before finished, so the confirmation flag is seen lowered before the editor is asked to
    // close.
    Q_EMIT changed();
    Q_EMIT finished();
}

} // namespace nemba
