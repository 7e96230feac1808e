/*
 * Holds the editable state of a built-in bot's form and reads the stored file and machine memory
 * it depends on. Setters change one field and announce it through a single changed signal, from
 * which the bound properties are read again. An edit form is filled by reading the bot's config
 * file, decoding it and matching the stored model against the model table; a failure at any of
 * these steps ends in the repair message. The memory size is passed in at construction and serves
 * only the advice on local models.
 */
#include "NembaBotForm.h"

#include "GatewayAgent.h"
#include "HarnessAgentConfig.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QVariantMap>

#include <unistd.h>

namespace nemba {

std::optional<StoredNembaModelSettings> StoredNembaModelSettings::decode(const QByteArray &file)
{
    // Malformed or empty input gives a null document, which the object test below rejects.
    const QJsonDocument document = QJsonDocument::fromJson(file);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    // Only version 1 is understood; a later one may mean something else by the same keys.
    const QJsonValue version = root.value(QStringLiteral("version"));
    // The type is tested as well as the value, so a version stored as the string "1" is refused.
    if (!version.isDouble() || version.toDouble() != 1.0)
        return std::nullopt;
    const QJsonValue defaults = root.value(QStringLiteral("sessionDefaults"));
    if (!defaults.isObject())
        return std::nullopt;
    const QJsonValue model = defaults.toObject().value(QStringLiteral("model"));
    if (!model.isString())
        return std::nullopt;
    StoredNembaModelSettings settings{model.toString(), std::nullopt};
    // An absent or null effort means none was chosen. Any other type that is not a string rejects
    // the whole file, so a damaged setting is not silently dropped.
    const QJsonValue effort = defaults.toObject().value(QStringLiteral("reasoningEffort"));
    if (effort.isString())
        settings.reasoningEffort = effort.toString();
    else if (!effort.isUndefined() && !effort.isNull())
        return std::nullopt;
    return settings;
}

NembaBotForm::NembaBotForm(QString id, QString name, std::uint64_t physicalMemory, QObject *parent)
    : QObject(parent)
    , m_id(std::move(id))
    , m_name(std::move(name))
    , m_physicalMemory(physicalMemory)
{
}

// The equality test keeps a two-way binding from looping: writing back the value just read emits
// nothing. Setters with no side effects on other fields go through here.
template<typename T>
void NembaBotForm::assign(T &field, T value)
{
    if (field == value)
        return;
    field = std::move(value);
    Q_EMIT changed();
}

void NembaBotForm::setName(const QString &name)
{
    assign(m_name, name);
}

// Writes the fields directly instead of through their setters, so listeners get one signal after
// all four are consistent. Setting the same model again returns early and leaves a failure or
// progress standing.
void NembaBotForm::setModel(std::optional<NembaModelChoice> model)
{
    if (m_model == model)
        return;
    m_model = model;
    m_failureMessage.reset();
    m_setupProgress.reset();
    m_needsOllamaHelp = false;
    Q_EMIT changed();
}

void NembaBotForm::setReasoningEffort(std::optional<QString> effort)
{
    assign(m_reasoningEffort, std::move(effort));
}

void NembaBotForm::setFailureMessage(std::optional<QString> message)
{
    assign(m_failureMessage, std::move(message));
}

void NembaBotForm::setSetupProgress(std::optional<OllamaSetupProgress> progress)
{
    assign(m_setupProgress, std::move(progress));
}

void NembaBotForm::setNeedsOllamaHelp(bool needed)
{
    assign(m_needsOllamaHelp, needed);
}

void NembaBotForm::setPreparing(bool preparing)
{
    assign(m_isPreparing, preparing);
}

void NembaBotForm::setHasSaved(bool saved)
{
    assign(m_hasSaved, saved);
}

// Empty text and an unset effort are the same thing to the view; reasoningEffortText() makes the
// reverse conversion.
void NembaBotForm::setReasoningEffortText(const QString &effort)
{
    setReasoningEffort(effort.isEmpty() ? std::nullopt : std::optional(effort));
}

QStringList NembaBotForm::reasoningEfforts() const
{
    return m_model ? modelInfo(*m_model).reasoningEfforts : QStringList();
}

// Gives -1 both when there is no progress at all and when its fraction is unknown.
double NembaBotForm::progressFraction() const
{
    return m_setupProgress && m_setupProgress->fraction ? *m_setupProgress->fraction : -1.0;
}

QString NembaBotForm::memoryLine() const
{
    return m_model ? modelInfo(*m_model).memoryLine : QString();
}

QString NembaBotForm::memoryAdviceText(bool withDownloadSize) const
{
    return m_model ? memoryAdvice(*m_model, m_physicalMemory, withDownloadSize) : QString();
}

// Each index is the numeric value of the model's enumerator, the same number modelIndex() returns,
// so the picker can match the two. The leading entry uses -1, which is modelIndex() with no model.
QVariantList NembaBotForm::modelEntries()
{
    QVariantList entries{QVariantMap{{QStringLiteral("index"), -1},
                                     {QStringLiteral("name"), QStringLiteral("Choose a Model")},
                                     {QStringLiteral("trait"), QString()},
                                     {QStringLiteral("header"), QString()}}};
    for (const NembaModelInfo &info : nembaModelTable()) {
        entries.append(QVariantMap{{QStringLiteral("index"), static_cast<int>(info.choice)},
                                   {QStringLiteral("name"), info.name},
                                   {QStringLiteral("trait"), info.trait},
                                   {QStringLiteral("header"), providerHeader(info.provider)}});
    }
    return entries;
}

std::optional<NembaProviderChoice> NembaBotForm::provider() const
{
    if (!m_model)
        return std::nullopt;
    return modelInfo(*m_model).provider;
}

// Needs a model as well as progress, because two of the stages name it.
std::optional<QString> NembaBotForm::progressText() const
{
    if (!m_setupProgress || !m_model)
        return std::nullopt;
    const QString &modelName = modelInfo(*m_model).name;
    switch (m_setupProgress->stage) {
    case OllamaSetupProgress::Stage::checking:
        return QStringLiteral("Checking Ollama\u2026");
    case OllamaSetupProgress::Stage::downloading: {
        QString text = QStringLiteral("Downloading ") + modelName + QStringLiteral("\u2026");
        // The fraction is rounded to a whole percent and written in the default locale: 0.426
        // becomes 43.
        if (m_setupProgress->fraction)
            text += QLatin1Char(' ') + QLocale().toString(qRound(*m_setupProgress->fraction * 100)) + QLatin1Char('%');
        return text;
    }
    case OllamaSetupProgress::Stage::testing:
        return QStringLiteral("Testing ") + modelName + QStringLiteral(" tool use\u2026");
    }
    return std::nullopt;
}

// The model is tested before it is dereferenced for its provider. Readiness is asked last and
// comes from the subclass.
bool NembaBotForm::canSave() const
{
    if (m_hasSaved || m_isPreparing || !m_model)
        return false;
    return isReady(modelInfo(*m_model).provider);
}

// The order matters: setModel() clears the failure message when the model changes, so the repair
// message has to be set after it. A readable file whose model matches no table row still loads its
// reasoning effort, leaves the model unset and shows the repair message.
void NembaBotForm::loadStoredSettings(const std::optional<QByteArray> &file)
{
    const std::optional<StoredNembaModelSettings> settings =
        file ? StoredNembaModelSettings::decode(*file) : std::nullopt;
    std::optional<NembaModelChoice> model;
    if (settings) {
        if (const auto pair = splitQualifiedModel(settings->model))
            model = matchingModel(pair->first, pair->second);
    }
    setModel(model);
    if (settings)
        setReasoningEffort(settings->reasoningEffort);
    if (!model)
        setFailureMessage(repairMessage);
}

namespace {

// A form whose providers are never ready: it loads and edits, never saves.
class UnreadyNembaBotForm final : public NembaBotForm
{
public:
    using NembaBotForm::NembaBotForm;

    // This alone makes canSave() false, whatever model is chosen.
    bool isReady(NembaProviderChoice) const override { return false; }
    QCoro::Task<bool> save(CancellationToken) override { co_return false; }
};

} // namespace

UnreadyNembaBotSetup::UnreadyNembaBotSetup(QString stateRoot, PhysicalMemory physicalMemory)
    : m_stateRoot(std::move(stateRoot))
    , m_physicalMemory(std::move(physicalMemory))
{
}

std::unique_ptr<NembaBotForm> UnreadyNembaBotSetup::makeSetupForm(const QString &id, GatewayAgentRoster &)
{
    // The first form made triggers the memory read; later ones reuse the remembered number.
    return std::make_unique<UnreadyNembaBotForm>(id, QStringLiteral("Nemba"), m_physicalMemory.bytes());
}

std::unique_ptr<NembaBotForm> UnreadyNembaBotSetup::makeEditForm(const GatewayAgent &agent, GatewayAgentRoster &)
{
    auto form = std::make_unique<UnreadyNembaBotForm>(agent.id, agent.name, m_physicalMemory.bytes());
    form->loadStoredSettings(readBotConfigFile(agent.id, m_stateRoot));
    return form;
}

// An empty file is returned as empty bytes, not as none. For the form both end the same way, since
// decoding rejects empty bytes.
std::optional<QByteArray> readBotConfigFile(const QString &agentID, const QString &stateRoot)
{
    const std::optional<QString> folder = harnessStateDirectory(agentID, stateRoot);
    if (!folder)
        return std::nullopt;
    QFile config(*folder + QStringLiteral("/config.json"));
    if (!config.open(QIODevice::ReadOnly))
        return std::nullopt;
    return config.readAll();
}

namespace {

// Gives none, never zero, when the folder yields no usable figure, so the caller knows to try
// another source. A block size of "8000000" is hexadecimal for 128 MiB; with 64 blocks online the
// result is 8 GiB.
std::optional<std::uint64_t> memoryByBlocks(const QString &memoryFolder)
{
    QFile sizeFile(memoryFolder + QStringLiteral("/block_size_bytes"));
    if (!sizeFile.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    // The kernel writes this value in hexadecimal without a prefix, so the base must be given;
    // read as decimal it would be far too small.
    const std::uint64_t blockSize = sizeFile.readAll().trimmed().toULongLong(&ok, 16);
    if (!ok || blockSize == 0)
        return std::nullopt;
    std::uint64_t online = 0;
    const QStringList blocks =
        QDir(memoryFolder).entryList({QStringLiteral("memory*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &block : blocks) {
        // A block whose state cannot be read is left out of the count, as an offline one is.
        QFile state(memoryFolder + QLatin1Char('/') + block + QStringLiteral("/online"));
        if (state.open(QIODevice::ReadOnly) && state.readAll().trimmed() == "1")
            ++online;
    }
    if (online == 0)
        return std::nullopt;
    return blockSize * online;
}

} // namespace

// Returns 0 when neither source works. memoryAdvice() then says a local model may run slowly,
// because 0 lies below its threshold.
std::uint64_t physicalMemoryBytes(const QString &memoryFolder)
{
    if (const std::optional<std::uint64_t> bytes = memoryByBlocks(memoryFolder))
        return *bytes;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    // sysconf() reports failure as -1, which the casts below would turn into a huge size.
    if (pages <= 0 || pageSize <= 0)
        return 0;
    // Both factors are widened first, so the product does not overflow where long has 32 bits.
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

} // namespace nemba
