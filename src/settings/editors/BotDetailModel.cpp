#include "BotDetailModel.h"

#include "DirectAgentEditorModel.h"

#include "BackendRegistry.h"
#include "Bot.h"

#include <QVariantMap>

#include <algorithm>

namespace nemba {

namespace {

QVariantMap detailRow(const QString &title, const QString &value)
{
    return {{QStringLiteral("title"), title}, {QStringLiteral("value"), value}};
}

} // namespace

BotDetailModel::BotDetailModel(BackendRegistry &registry, BackendConfiguration configuration, ShowRoutines showRoutines,
                               QObject *parent)
    : QObject(parent)
    , m_registry(registry)
    , m_configuration(std::move(configuration))
    , m_showRoutines(std::move(showRoutines))
{
    connect(&m_registry, &BackendRegistry::configurationsChanged, this, &BotDetailModel::registryChanged);
    connect(&m_registry, &BackendRegistry::statusesChanged, this, &BotDetailModel::changed);
    connect(&m_registry, &BackendRegistry::pairedComputersChanged, this, &BotDetailModel::changed);
    m_present = m_registry.configuration(m_configuration.id).has_value();
}

BackendConfiguration BotDetailModel::current() const
{
    return m_registry.configuration(m_configuration.id).value_or(m_configuration);
}

QVariantList BotDetailModel::rows() const
{
    const BackendConfiguration configuration = current();
    QVariantList result;
    result.append(detailRow(QStringLiteral("Name"), configuration.name));
    result.append(detailRow(QStringLiteral("Type"), configuration.kind.displayName()));
    if (const BackendLocation::Managed *managed = configuration.location.asManaged()) {
        if (const std::optional<PairedComputer> computer = m_registry.pairedComputer(managed->computerID))
            result.append(detailRow(QStringLiteral("Computer"), computer->name));
    }
    if (const BackendLocation::Direct *direct = configuration.location.asDirect())
        result.append(detailRow(QStringLiteral("Address"), direct->endpoint));
    result.append(
        detailRow(QStringLiteral("Status"), Bot::statusText(configuration, m_registry.status(configuration.id))));
    return result;
}

QString BotDetailModel::capabilities() const
{
    const QString strengths = current().strengths;
    return strengths.isEmpty() ? QStringLiteral("\u2014") : strengths;
}

QString BotDetailModel::routinesFooter() const
{
    return QStringLiteral("What %1 runs on its own.").arg(current().name);
}

QString BotDetailModel::actions() const
{
    const BackendConfiguration configuration = current();
    if (configuration.isDirect())
        return QStringLiteral("direct");
    if (m_registry.hasMissingComputer(configuration))
        return QStringLiteral("missingComputer");
    return QStringLiteral("managed");
}

void BotDetailModel::edit()
{
    if (m_editor || !current().isDirect())
        return;
    m_editor = new DirectAgentEditorModel(m_registry, current(), this);
    connect(m_editor, &DirectAgentEditorModel::finished, this, [this] {
        if (m_editor)
            m_editor->deleteLater();
        m_editor = nullptr;
        Q_EMIT editorChanged();
    });
    Q_EMIT editorChanged();
}

void BotDetailModel::setConfirmingRemoval(bool confirming)
{
    if (m_confirmingRemoval == confirming)
        return;
    m_confirmingRemoval = confirming;
    Q_EMIT confirmingRemovalChanged();
}

void BotDetailModel::requestRemoval()
{
    setConfirmingRemoval(true);
}

void BotDetailModel::cancelRemoval()
{
    setConfirmingRemoval(false);
}

void BotDetailModel::confirmRemoval()
{
    setConfirmingRemoval(false);
    m_registry.removeConfiguration(m_configuration.id);
}

void BotDetailModel::showRoutines()
{
    const BackendID id = current().id;
    if (m_showRoutines)
        m_showRoutines(id);
    Q_EMIT dismissed();
}

void BotDetailModel::done()
{
    Q_EMIT dismissed();
}

void BotDetailModel::registryChanged()
{
    const QList<BackendConfiguration> &all = m_registry.configurations();
    const bool present = std::any_of(all.begin(), all.end(), [this](const BackendConfiguration &configuration) {
        return configuration.id == m_configuration.id;
    });
    const bool wasPresent = std::exchange(m_present, present);
    Q_EMIT changed();
    if (wasPresent && !present)
        Q_EMIT dismissed();
}

} // namespace nemba
