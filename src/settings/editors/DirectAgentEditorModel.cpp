#include "DirectAgentEditorModel.h"

#include "BackendRegistry.h"
#include "DirectRoute.h"
#include "RegistryTexts.h"

#include "foundation/text/Text.h"

#include <QPointer>
#include <QUuid>

namespace nemba {

namespace {

QString upperUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

DirectAgentEditorModel::DirectAgentEditorModel(BackendRegistry &registry, std::optional<BackendConfiguration> existing,
                                               QObject *parent)
    : QObject(parent)
    , m_registry(registry)
    , m_existing(std::move(existing))
{
    if (!m_existing) {
        m_endpoint = QStringLiteral("https://");
        return;
    }
    m_name = m_existing->name;
    m_strengths = m_existing->strengths;
    if (const BackendLocation::Direct *direct = m_existing->location.asDirect()) {
        m_endpoint = direct->endpoint;
        m_label = direct->label.value_or(QString());
    }
}

QString DirectAgentEditorModel::identity() const
{
    return m_existing ? m_existing->id.rawValue : QStringLiteral("new");
}

void DirectAgentEditorModel::assign(QString &field, const QString &value)
{
    if (field == value)
        return;
    field = value;
    Q_EMIT changed();
}

void DirectAgentEditorModel::setName(const QString &name)
{
    assign(m_name, name);
}

void DirectAgentEditorModel::setEndpoint(const QString &endpoint)
{
    assign(m_endpoint, endpoint);
}

void DirectAgentEditorModel::setLabel(const QString &label)
{
    assign(m_label, label);
}

void DirectAgentEditorModel::setKey(const QString &key)
{
    assign(m_key, key);
}

QString DirectAgentEditorModel::title() const
{
    if (isNew())
        return QStringLiteral("Connect a bot");
    return nonBlank(m_name).value_or(QStringLiteral("Bot"));
}

bool DirectAgentEditorModel::canSave() const
{
    if (m_isSaving)
        return false;
    if (m_name.trimmed().isEmpty())
        return false;
    if (!DirectRoute::validatedEndpoint(m_endpoint))
        return false;
    return !isNew() || !m_key.trimmed().isEmpty();
}

QString DirectAgentEditorModel::keyTitle() const
{
    return isNew() ? QStringLiteral("API key") : QStringLiteral("API key (leave blank to keep)");
}

BackendConfiguration DirectAgentEditorModel::configurationToSave() const
{
    const std::optional<QString> label = nonBlank(m_label);
    if (m_existing) {
        BackendConfiguration configuration = *m_existing;
        configuration.name = m_name.trimmed();
        configuration.strengths = m_strengths.trimmed();
        configuration.location = BackendLocation::direct(m_endpoint.trimmed(), label);
        return configuration;
    }
    // The memory namespace's UUID is made before the id's.
    const QString memoryNamespace = QStringLiteral("responses-client-") + upperUuid();
    const BackendID id{QStringLiteral("direct.") + upperUuid()};
    return BackendConfiguration::direct(id, BackendKind::responses(), m_name.trimmed(), memoryNamespace,
                                        m_strengths.trimmed(), m_endpoint.trimmed(), label);
}

void DirectAgentEditorModel::save()
{
    if (!canSave())
        return;
    m_isSaving = true;
    m_saveError.clear();
    Q_EMIT changed();
    // Made once: a new bot's id must be the one its key is stored under.
    saveConfiguration(configurationToSave(), m_key.trimmed());
}

QCoro::Task<> DirectAgentEditorModel::saveConfiguration(BackendConfiguration configuration, QString typedKey)
{
    const QPointer<DirectAgentEditorModel> self(this);
    if (isNew() && !typedKey.isEmpty()) {
        // Kept through a quit while the keyring waits; listed once it holds the key.
        QCoro::Task<bool> adding = m_registry.addDirectConfigurationOnceKeyStored(configuration, typedKey);
        const bool added = co_await std::move(adding);
        if (!self)
            co_return;
        m_isSaving = false;
        if (!added) {
            m_saveError = registryText::keyNotStored;
            Q_EMIT changed();
            co_return;
        }
        Q_EMIT changed();
        Q_EMIT finished();
        co_return;
    }
    if (!typedKey.isEmpty()) {
        const bool stored = co_await m_registry.storeApiKey(configuration.id, typedKey);
        if (!self)
            co_return;
        if (!stored) {
            m_isSaving = false;
            m_saveError = registryText::keyNotStored;
            Q_EMIT changed();
            co_return;
        }
    }
    m_isSaving = false;
    if (isNew()) {
        m_registry.addDirectConfiguration(configuration, typedKey);
    } else {
        // A blank field keeps the key the registry holds (also one it could not read).
        m_registry.updateDirectConfiguration(configuration,
                                             typedKey.isEmpty() ? m_registry.apiKey(configuration.id) : typedKey);
    }
    Q_EMIT changed();
    Q_EMIT finished();
}

void DirectAgentEditorModel::cancel()
{
    Q_EMIT finished();
}

} // namespace nemba
