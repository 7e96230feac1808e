/*
 * Builds the forms that create and edit the built-in bot and carries out their saves. Both forms
 * share a base that prepares a local model on the Ollama server and writes the bot's configuration
 * file, and each then updates the roster in its own way. A save runs in a fixed order: guard,
 * clear the old outcome, prepare if the model is local, write the file, touch the roster; a failed
 * step ends it before the next. Preparation suspends the coroutine and the form may be destroyed
 * meanwhile, so the code after it checks a QPointer before using any member.
 */
#include "LiveNembaBotSetup.h"

#include "GatewayAgent.h"
#include "GatewayAgentRoster.h"
#include "HarnessAgentConfig.h"
#include "HarnessController.h"
#include "NembaProviderStore.h"
#include "foundation/async/Cancellation.h"
#include "foundation/system/Crypto.h"
#include "foundation/text/Text.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QStandardPaths>

namespace nemba {

namespace {

const QString saveFailure = QStringLiteral("Nemba could not save this bot's configuration.");

// The roster gets a name that is not blank: " Max " becomes "Max", and "   " becomes "Nemba".
QString rosterName(const QString &typed)
{
    const QString trimmed = typed.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("Nemba") : trimmed;
}

// What both forms share: readiness, the Ollama preparation and the
// configuration file.
class LiveNembaBotForm : public NembaBotForm
{
public:
    // The roster is held by reference and must outlive the form. The connection goes through
    // m_providers because the parameter has already been moved from.
    LiveNembaBotForm(QString id, QString name, std::uint64_t physicalMemory, GatewayAgentRoster &roster,
                     std::shared_ptr<NembaProviderStore> providers, std::shared_ptr<OllamaPreparing> ollama,
                     QString stateBase)
        : NembaBotForm(std::move(id), std::move(name), physicalMemory)
        , m_roster(roster)
        , m_providers(std::move(providers))
        , m_ollama(std::move(ollama))
        , m_stateBase(std::move(stateBase))
    {
        // A provider set up meanwhile can make the form savable.
        connect(m_providers.get(), &NembaProviderStore::installsChanged, this, &NembaBotForm::changed);
    }

    bool isReady(NembaProviderChoice provider) const override
    {
        return m_providers->isConfigured(providerID(provider), providerRequiresKey(provider));
    }

protected:
    // Run at the start of a save and on a model choice in the setup form, so that a message or
    // progress from an earlier attempt is not taken for the current one.
    void clearOutcome()
    {
        setFailureMessage(std::nullopt);
        setSetupProgress(std::nullopt);
        setNeedsOllamaHelp(false);
    }

    // Prepares a local model on the Ollama server; false with the failure
    // shown (none for a cancellation) when it could not.
    QCoro::Task<bool> prepareLocalModel(NembaModelChoice model, CancellationToken token)
    {
        // Checked before the preparing flag goes up, so this early return has no flag to take
        // down.
        const std::optional<QUrl> server = m_providers->ollamaBaseURL();
        if (!server) {
            setFailureMessage(QStringLiteral("Enter a valid Ollama server URL."));
            co_return false;
        }
        setPreparing(true);
        const QPointer<NembaBotForm> self(this);
        // The preparer may report after the form is gone, so the handler holds a guarded pointer
        // instead of `this`.
        OllamaProgressHandler progress = [self](const OllamaSetupProgress &report) {
            if (self)
                self->setSetupProgress(report);
        };
        // The coroutine keeps its own share, so the preparer outlives the await even if the form
        // and its share are destroyed.
        const std::shared_ptr<OllamaPreparing> ollama = m_ollama;
        std::exception_ptr failure;
        try {
            QString modelID = modelInfo(model).modelID;
            QUrl url = *server;
            co_await ollama->prepare(std::move(modelID), std::move(url), std::move(progress), std::move(token));
        } catch (...) {
            // Storing the exception lets success and failure pass through the same check of `self`
            // and the same reset of the preparing flag below.
            failure = std::current_exception();
        }
        // From here on members are used, which is allowed only if the form still exists.
        if (!self)
            co_return false;
        setPreparing(false);
        if (!failure)
            co_return true;
        // Progress is withdrawn for a failure and a cancellation alike; after a success the last
        // report stays on view.
        setSetupProgress(std::nullopt);
        if (isCancellation(failure))
            co_return false;
        // Rethrown to sort it by type: an Ollama error carries a kind that decides whether help is
        // offered, and other standard exceptions give just their description.
        try {
            std::rethrow_exception(failure);
        } catch (const OllamaSetupError &error) {
            setNeedsOllamaHelp(error.kind() == OllamaSetupError::Kind::unavailable
                               || error.kind() == OllamaSetupError::Kind::updateRequired);
            setFailureMessage(error.description());
        } catch (const std::exception &error) {
            setFailureMessage(describeError(error));
        }
        co_return false;
    }

    // Makes the state and workspace folders and writes "config.json"; false
    // with the failure shown when any of it fails.
    bool writeConfiguration(NembaModelChoice model, const std::optional<QString> &reasoningEffort)
    {
        const std::optional<QString> folder = harnessStateDirectory(id(), m_stateBase);
        // mkpath creates missing parents and also succeeds for a folder that exists, so repeated
        // saves pass through here. No state folder at all gives the same message as one that
        // cannot be made.
        if (!folder || !QDir().mkpath(*folder) || !QDir().mkpath(*folder + QStringLiteral("/workspace"))) {
            setFailureMessage(saveFailure);
            return false;
        }
        // Built afresh from the form on each save; the file already there is not read here.
        HarnessAgentConfig config;
        config.name = nonBlank(name());
        config.sessionDefaults = HarnessSessionDefaults{qualifiedModel(model), nonBlank(reasoningEffort)};
        config.web = HarnessWebConfig{QStringLiteral("parallel-public")};
        try {
            HarnessAgentConfig::write(config, *folder + QStringLiteral("/config.json"));
        } catch (const std::exception &) {
            setFailureMessage(saveFailure);
            return false;
        }
        return true;
    }

    GatewayAgentRoster &m_roster;

private:
    std::shared_ptr<NembaProviderStore> m_providers;
    std::shared_ptr<OllamaPreparing> m_ollama;
    QString m_stateBase;
};

bool isLocal(NembaModelChoice model)
{
    return modelInfo(model).provider == NembaProviderChoice::ollama;
}

// Creates one bot, once.
class SetupForm final : public LiveNembaBotForm
{
public:
    using LiveNembaBotForm::LiveNembaBotForm;

    // Any choice, the same one too, starts afresh.
    void setModel(std::optional<NembaModelChoice> model) override
    {
        NembaBotForm::setModel(model);
        clearOutcome();
    }

    QCoro::Task<bool> save(CancellationToken token) override
    {
        // The preparing flag is up while the save is suspended, so a second call in that time is
        // turned away, as is one after success. Neither shows a message.
        if (hasSaved() || isPreparing())
            co_return false;
        // With no choice made, Claude Sonnet is used. The call needs `this->` because the new
        // local variable of the same name already hides the method.
        const NembaModelChoice model = this->model().value_or(NembaModelChoice::claudeSonnet);
        clearOutcome();
        const bool ready = isReady(modelInfo(model).provider);
        // A provider that is not ready does not stop the creation: a local model then skips its
        // preparation and the configuration is written all the same.
        if (isLocal(model) && ready) {
            const QPointer<NembaBotForm> self(this);
            const bool prepared = co_await prepareLocalModel(model, std::move(token));
            if (!self || !prepared)
                co_return false;
        }
        // Written before the form counts as saved and before the roster changes, so a failed write
        // adds no bot and the save can be tried again.
        if (!writeConfiguration(model, std::nullopt))
            co_return false;
        setHasSaved(true);
        // The values are matched to the fields by position, so their order must follow the
        // declaration of GatewayAgent. The id appears twice, alone and with a prefix: "42" also
        // gives "nemba-agent-42".
        const GatewayAgent agent{id(),
                                 QStringLiteral("nemba"),
                                 rosterName(name()),
                                 QString(),
                                 QStringLiteral("Personal assistance, research, planning, and tasks with Nemba "
                                                "tools and skills."),
                                 QStringLiteral("nemba-agent-") + id(),
                                 std::nullopt,
                                 QStringLiteral("nemba")};
        // Each new bot gets its own random secret. Base64 is plain ASCII, so the Latin-1
        // conversion loses nothing.
        m_roster.add(agent, QString::fromLatin1(makeRandomSecret().toBase64()));
        co_return true;
    }
};

// Changes an existing bot; may save again and again.
class EditForm final : public LiveNembaBotForm
{
public:
    // Bases are initialised before members, so the id and name are read from `agent` before it is
    // moved into m_agent.
    EditForm(GatewayAgent agent, std::uint64_t physicalMemory, GatewayAgentRoster &roster,
             std::shared_ptr<NembaProviderStore> providers, std::shared_ptr<OllamaPreparing> ollama, QString stateBase)
        : LiveNembaBotForm(agent.id, agent.name, physicalMemory, roster, std::move(providers), std::move(ollama),
                           std::move(stateBase))
        , m_agent(std::move(agent))
    {
    }

    QCoro::Task<bool> save(CancellationToken token) override
    {
        // Unlike the setup form there is no fallback model: without a choice nothing is saved.
        if (!canSave() || !this->model())
            co_return false;
        const NembaModelChoice model = *this->model();
        clearOutcome();
        // Readiness is not asked again here, so each save of a local model goes through the
        // preparation.
        if (isLocal(model)) {
            const QPointer<NembaBotForm> self(this);
            const bool prepared = co_await prepareLocalModel(model, std::move(token));
            if (!self || !prepared)
                co_return false;
        }
        if (!writeConfiguration(model, reasoningEffort()))
            co_return false;
        // Starts from a copy of the agent the form was opened with, so fields not set here keep
        // their values. m_agent itself stays unchanged, and a later save starts from the same
        // base.
        GatewayAgent changed = m_agent;
        changed.name = rosterName(name());
        changed.vendorAgentID.reset();
        // The running helper keeps going; it reads the file when it next starts.
        m_roster.replaceBuiltInAgent(changed);
        co_return true;
    }

private:
    GatewayAgent m_agent;
};

} // namespace

// `providers` must not be null, as it is used without a check; a null `ollama` is replaced by the
// live preparer.
LiveNembaBotSetup::LiveNembaBotSetup(std::shared_ptr<NembaProviderStore> providers,
                                     std::shared_ptr<OllamaPreparing> ollama, QString stateBase,
                                     PhysicalMemory physicalMemory)
    : m_providers(std::move(providers))
    , m_ollama(ollama ? std::move(ollama) : std::make_shared<LiveOllamaSetup>())
    , m_stateBase(std::move(stateBase))
    , m_physicalMemory(std::move(physicalMemory))
{
}

bool LiveNembaBotSetup::isReady(const QString &providerID, bool requiresKey) const
{
    return m_providers->isConfigured(providerID, requiresKey);
}

std::unique_ptr<NembaBotForm> LiveNembaBotSetup::makeSetupForm(const QString &id, GatewayAgentRoster &roster)
{
    // The forms share ownership of the store and the preparer, so they can outlive this object.
    return std::make_unique<SetupForm>(id, QStringLiteral("Nemba"), m_physicalMemory.bytes(), roster, m_providers, m_ollama,
                                       m_stateBase);
}

std::unique_ptr<NembaBotForm> LiveNembaBotSetup::makeEditForm(const GatewayAgent &agent, GatewayAgentRoster &roster)
{
    auto form = std::make_unique<EditForm>(agent, m_physicalMemory.bytes(), roster, m_providers, m_ollama, m_stateBase);
    // Reads with the same id and state base that the form's save writes with, so a reopened form
    // starts from what was last saved.
    form->loadStoredSettings(readBotConfigFile(agent.id, m_stateBase));
    return form;
}

std::optional<QString> LiveNembaBotSetup::helperProblem() const
{
    // Looked up on each call, so a helper that appears or vanishes later is noticed. No value
    // means there is no problem.
    if (HarnessController::executableURL())
        return std::nullopt;
    return HarnessController::missingHelperSentence();
}

bool LiveNembaBotSetup::ollamaIsInstalled() const
{
    // The `nemba::` is needed because this method hides the free function of the same name. Empty
    // parts are skipped: "/a::/b" gives two folders, and an unset PATH gives none.
    return nemba::ollamaIsInstalled(qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts));
}

bool ollamaIsInstalled(const QStringList &path)
{
    // The fixed folders come last, so a match on `path` wins. They also keep the list from being
    // empty, in which case findExecutable would search the system's PATH instead.
    QStringList folders = path;
    folders << QStringLiteral("/usr/local/bin") << QStringLiteral("/usr/bin");
    return !QStandardPaths::findExecutable(QStringLiteral("ollama"), folders).isEmpty();
}

} // namespace nemba
