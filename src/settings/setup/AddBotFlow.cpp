/*
 * Runs the sheet that finds bots on this computer, lets the user pick some and sets them up, with
 * an optional built-in Nemba bot. Three discovery models and the Nemba form hold the data; a
 * change in one of them rebuilds the row models, adjusts the background tasks and then signals.
 * Steps move between choosing, configuring Nemba and setting up, and confirm and cancel decide the
 * next one. Coroutines hold the flow weakly and check it after each wait, because the sheet can
 * close while they are suspended.
 */
#include "AddBotFlow.h"

#include "BotSetupOption.h"
#include "GatewayAgentRoster.h"
#include "NembaProviderRowModel.h"
#include "SettingsLog.h"

#include "foundation/async/AsyncToolkit.h"
#include "foundation/time/Clock.h"

#include <QDir>
#include <QUuid>

namespace nemba {

namespace {

// The order must match the values refreshContent puts in each found row, since they are paired by
// position.
const QByteArrayList foundRoles{"name", "kind", "kindName", "isDefault", "isExperimental",
                                "isAdding", "isSelected", "canToggle"};
// Also positional: each header, stage and issue row supplies four values in this order.
const QByteArrayList stageRoles{"rowKind", "label", "status", "detail"};

// The text before the first colon tells toggleFound which kind the row is, so the three prefixes
// here must match the ones it compares.
QString hermesRowID(const QUrl &home)
{
    return QStringLiteral("hermes:") + home.toString();
}

QString openClawRowID(const QString &id)
{
    return QStringLiteral("openclaw:") + id;
}

QString ompRowID(const QString &executable)
{
    return QStringLiteral("omp:") + executable;
}

// The folder's path as the folder row shows it: no percent encoding, no trailing "/" but for "/" itself.
QString folderPath(const QUrl &folder)
{
    QString path = folder.adjusted(QUrl::NormalizePathSegments).toLocalFile();
    // A folder that is not a local file gives an empty local path, so its decoded URL path is
    // shown instead.
    if (path.isEmpty())
        path = folder.path(QUrl::FullyDecoded);
    // "/srv/work/" becomes "/srv/work", while "/" has a size of 1 and is left alone.
    if (path.size() >= 2 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace

QString AddBotFlow::Mode::identity() const
{
    // First run wins over startsWithNemba when both are set. Without a focus the last case gives
    // "discover.all".
    if (isFirstRun)
        return QStringLiteral("firstRun");
    if (startsWithNemba)
        return QStringLiteral("createNemba");
    return QStringLiteral("discover.") + (focus ? focus->rawValue : QStringLiteral("all"));
}

AddBotFlow::AddBotFlow(Services services, Mode mode, Callbacks callbacks, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_mode(std::move(mode))
    , m_callbacks(std::move(callbacks))
    , m_hermes(services.discovery.makeHermes(services.roster))
    , m_openClaw(services.discovery.makeOpenClaw(services.roster))
    , m_omp(services.discovery.makeOmp(services.roster))
    , m_nemba(services.nembaSetup.makeSetupForm(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                                                services.roster))
    , m_step(m_mode.startsWithNemba ? Step::configureNemba : Step::choose)
    , m_isNembaSelected(m_mode.startsWithNemba)
    , m_foundRows(new KeyedRowModel(foundRoles, this))
    , m_stageRows(new KeyedRowModel(stageRoles, this))
{
    // Rows and tasks are brought up to date before the signal, so a listener that reads them in
    // response sees the new state.
    const auto onChange = [this] {
        refreshContent();
        updateKeyedTasks();
        Q_EMIT changed();
    };
    connect(m_hermes.get(), &DiscoveryModel::changed, this, onChange);
    connect(m_openClaw.get(), &DiscoveryModel::changed, this, onChange);
    connect(m_omp.get(), &DiscoveryModel::changed, this, onChange);
    connect(m_nemba.get(), &NembaBotForm::changed, this, onChange);
    // No model has signalled yet, so the first rows are built by hand, and a flow that opens on
    // the choose step starts its first scan here.
    refreshContent();
    updateKeyedTasks();
}

AddBotFlow::~AddBotFlow()
{
    // Covers the tasks the flow keeps a handle to. A scan from lookAgain is not among them and
    // runs on.
    for (auto *task : {&m_checkTask, &m_stepTask, &m_refreshTask, &m_presenceTask}) {
        if (*task)
            (*task)->cancel();
    }
}

QString AddBotFlow::stepRaw() const
{
    switch (m_step) {
    case Step::choose:
        return QStringLiteral("choose");
    case Step::configureNemba:
        return QStringLiteral("configureNemba");
    case Step::setUp:
        return QStringLiteral("setUp");
    }
    return {};
}

bool AddBotFlow::anyScanning() const
{
    return m_hermes->isScanning() || m_openClaw->isScanning() || m_omp->isScanning();
}

bool AddBotFlow::anyBusy() const
{
    return m_hermes->isSettingUp() || m_openClaw->isSettingUp() || m_omp->isSettingUp() || m_nemba->isPreparing();
}

bool AddBotFlow::shouldRefresh() const
{
    // Gates the periodic rescan. Scanning is deliberately not part of it: the loop's own scans
    // would otherwise switch the value off and cancel the loop.
    return !m_isWorking && m_step == Step::choose && !anyBusy();
}

bool AddBotFlow::includes(const BackendKind &kind) const
{
    // The omp setting outranks the focus: a sheet focused on omp with the setting off includes no
    // kind at all and so scans nothing.
    if (kind == BackendKind::omp() && !m_services.ompSetupEnabled)
        return false;
    return !m_mode.focus || *m_mode.focus == kind;
}

QString AddBotFlow::title() const
{
    switch (m_step) {
    case Step::choose:
        if (!m_mode.focus)
            return QStringLiteral("Add Bot");
        return QStringLiteral("Add ") + m_mode.focus->displayName() + QStringLiteral(" Bot");
    case Step::configureNemba:
        return QStringLiteral("Configure Nemba");
    case Step::setUp:
        return QStringLiteral("Setting Up");
    }
    return {};
}

QString AddBotFlow::confirmLabel() const
{
    switch (m_step) {
    case Step::choose:
        // With Nemba selected there is something to set up even if no found bot is ticked, so the
        // selection's own label is bypassed once scanning has ended.
        if (m_isNembaSelected && !anyScanning() && !m_isWorking)
            return QStringLiteral("Next");
        return m_selection.confirmLabel(anyScanning(), m_isWorking);
    case Step::configureNemba:
        return m_mode.isFirstRun ? QStringLiteral("Next") : QStringLiteral("Add");
    case Step::setUp:
        return m_isWorking || anyBusy() ? QStringLiteral("Setting Up\u2026") : QStringLiteral("Done");
    }
    return {};
}

bool AddBotFlow::isConfirmEnabled() const
{
    switch (m_step) {
    case Step::choose: {
        // Omp bots need a working folder. A ticked omp installation without one keeps the button
        // disabled, since setUpSelected would skip it.
        const bool hasFolderIfNeeded = m_selection.ompExecutables.isEmpty() || m_ompDirectory.has_value();
        return !anyScanning() && !m_isWorking && !anyBusy() && hasFolderIfNeeded;
    }
    case Step::configureNemba:
        return m_nemba->canSave();
    case Step::setUp:
        return !m_isWorking && !anyBusy();
    }
    return false;
}

QString AddBotFlow::cancelLabel() const
{
    switch (m_step) {
    case Step::choose:
        return QStringLiteral("Cancel");
    case Step::configureNemba:
        return m_mode.isFirstRun ? QStringLiteral("Skip") : QStringLiteral("Cancel");
    case Step::setUp:
        return m_nemba->isPreparing() ? QStringLiteral("Stop") : QStringLiteral("Back");
    }
    return {};
}

bool AddBotFlow::hasCancel() const
{
    switch (m_step) {
    case Step::choose:
        return !m_isWorking && !m_mode.isFirstRun;
    case Step::configureNemba:
        return !m_isWorking;
    case Step::setUp:
        // Stop is offered while Nemba prepares, although m_isWorking is set then; this test has to
        // come before the next one.
        if (m_nemba->isPreparing())
            return true;
        // Back is for a Nemba setup that has ended without a saved bot. After a successful save
        // there is nothing to return to, and Done is the way out.
        return !m_isWorking && m_isNembaSelected && !m_nemba->hasSaved();
    }
    return false;
}

void AddBotFlow::confirm()
{
    // Repeats the button's condition, so a call that arrives while the button is disabled has no
    // effect.
    if (!isConfirmEnabled())
        return;
    switch (m_step) {
    // With nothing chosen the sheet simply closes by way of finish, without passing through the
    // set-up step.
    case Step::choose:
        if (!m_selection.isEmpty() || m_isNembaSelected)
            startSetUp();
        else
            finish();
        return;
    case Step::configureNemba:
        // On a first run Nemba is configured before the other bots are chosen; m_isNembaSelected
        // stays set, and the setup starts from the choose step. Otherwise this is the last
        // question and the setup starts at once.
        if (m_mode.isFirstRun)
            setStep(Step::choose);
        else
            startSetUp();
        return;
    case Step::setUp:
        finish();
        return;
    }
}

void AddBotFlow::cancel()
{
    if (!hasCancel())
        return;
    switch (m_step) {
    case Step::choose:
        m_callbacks.dismiss();
        return;
    case Step::configureNemba:
        if (m_mode.isFirstRun) {
            // Skip drops Nemba from the setup, but the found bots can still be chosen.
            m_isNembaSelected = false;
            setStep(Step::choose);
        } else {
            m_callbacks.dismiss();
        }
        return;
    case Step::setUp:
        // The step stays at setUp after a stop. Once the form no longer reports that it is
        // preparing and the work has ended, cancel means Back instead.
        if (m_nemba->isPreparing()) {
            // Stop: the setup ends as its operations' cancellation allows.
            if (m_checkTask)
                m_checkTask->cancel();
            return;
        }
        setStep(Step::configureNemba);
        return;
    }
}

void AddBotFlow::setStep(Step step)
{
    // The step is stored first because both calls below read it: the tasks are keyed on it.
    m_step = step;
    refreshContent();
    updateKeyedTasks();
    Q_EMIT changed();
}

void AddBotFlow::setSelection(AgentSetupSelection selection)
{
    // An unchanged selection stops here, so a periodic prune that removes nothing does not rebuild
    // the rows. The tasks need no update in this method, as neither of their keys depends on the
    // selection.
    if (m_selection == selection)
        return;
    m_selection = std::move(selection);
    refreshContent();
    Q_EMIT changed();
}

void AddBotFlow::toggleProfile(const QUrl &home)
{
    setSelection(m_selection.togglingHome(home));
}

void AddBotFlow::toggleOpenClawAgent(const QString &id)
{
    setSelection(m_selection.togglingOpenClawAgent(id));
}

void AddBotFlow::toggleOmpExecutable(const QString &path)
{
    setSelection(m_selection.togglingOmpExecutable(path));
}

void AddBotFlow::toggleFound(const QString &rowID)
{
    // Matches canToggle in the rows: the setup works on its own snapshot, so a change now would
    // not reach it.
    if (m_isWorking)
        return;
    const qsizetype colon = rowID.indexOf(QLatin1Char(':'));
    const QString kind = rowID.left(colon);
    const QString value = rowID.mid(colon + 1);
    // An unknown prefix is ignored. So is an omp row when the sheet is focused on omp, where
    // refreshContent selects each usable installation itself.
    if (kind == QLatin1String("hermes"))
        toggleProfile(QUrl(value));
    else if (kind == QLatin1String("openclaw"))
        toggleOpenClawAgent(value);
    else if (kind == QLatin1String("omp") && !(m_mode.focus == BackendKind::omp()))
        toggleOmpExecutable(value);
}

void AddBotFlow::toggleFoundAt(int row)
{
    // The row number may be out of date after a rebuild, so it is checked against the current
    // rows.
    if (row >= 0 && row < m_foundRows->count())
        toggleFound(m_foundRows->rows().at(row).id);
}

void AddBotFlow::setOmpDirectory(const QUrl &folder)
{
    // An empty or invalid folder leaves the earlier choice in place.
    if (!folder.isValid() || folder.isEmpty())
        return;
    m_ompDirectory = folder;
    refreshContent();
    Q_EMIT changed();
}

void AddBotFlow::chooseModel(int index)
{
    std::optional<NembaModelChoice> choice;
    // An index outside the table means no model, which also leaves no provider to disclose.
    if (index >= 0 && index < nembaModelTable().size())
        choice = nembaModelTable().at(index).choice;
    m_nemba->setModel(choice);
    // The setup host starts every choice afresh.
    m_nemba->setFailureMessage(std::nullopt);
    // Progress, failure and help left from an earlier attempt belong to the previous model and
    // would be misleading beside the new one.
    m_nemba->setSetupProgress(std::nullopt);
    m_nemba->setNeedsOllamaHelp(false);
    std::optional<NembaProviderChoice> disclosed;
    // The provider's row is shown only when its setup is incomplete.
    if (choice && !m_nemba->isReady(modelInfo(*choice).provider))
        disclosed = modelInfo(*choice).provider;
    m_disclosedProvider = disclosed;
    // The callback captures the roster and not the flow, so it does not depend on the flow's
    // lifetime; the roster must outlive the row.
    updateFormProviderRow(m_nembaProviderRow, disclosed, m_services.nembaSetup.providerStore(), m_services.roster,
                          [&roster = m_services.roster](bool restart) {
                              if (restart)
                                  roster.restartBuiltInAgents();
                          },
                          this);
    Q_EMIT changed();
}

QObject *AddBotFlow::nembaProviderRow() const
{
    return m_nembaProviderRow.data();
}

QString AddBotFlow::disclosedProviderID() const
{
    return m_disclosedProvider ? providerID(*m_disclosedProvider) : QString();
}

void AddBotFlow::lookAgain()
{
    // Left to finish even when the sheet closes.
    auto scan = [flow = QPointer<AddBotFlow>(this), models = models(), hermes = includes(BackendKind::hermes()),
                 openClaw = includes(BackendKind::openclaw()),
                 omp = includes(BackendKind::omp())](CancellationToken token) -> QCoro::Task<> {
        // Hands everything to a separate coroutine by value. Its frame then owns its own copies
        // and does not rely on this lambda's captures staying alive.
        return scanAndPreselect(flow, models, hermes, openClaw, omp, std::move(token));
    };
    (void)startTask(std::move(scan));
}

QCoro::Task<> AddBotFlow::scanAndPreselect(QPointer<AddBotFlow> flow, Models models, bool hermes, bool openClaw,
                                           bool omp, CancellationToken)
{
    // The scans run one after another. They use the models passed in, not the flow, so they can
    // continue after the flow is gone.
    if (hermes)
        co_await models.hermes->scan(false);
    if (openClaw)
        co_await models.openClaw->scan(false);
    if (omp)
        co_await models.omp->scan(false);
    // One check is enough here, since the flow is not touched before this point.
    if (!flow)
        co_return;
    // Keeps updateKeyedTasks from scanning and preselecting again when the user comes back to the
    // choose step, which would undo their choices.
    flow->m_hasScanned = true;
    flow->preselectEverything();
}

void AddBotFlow::preselectEverything()
{
    // Builds the selection from nothing, so looking again ticks the found Hermes and OpenClaw bots
    // once more, including ones the user had unticked.
    AgentSetupSelection selection;
    for (const HermesTUIInstallation &installation : m_hermes->launchableInstallations())
        selection.homes.insert(installation.home);
    for (const OpenClawCandidate &candidate : m_openClaw->addableAgents())
        selection.openClawAgents.insert(candidate.id);
    // Omp installations are preselected only when the sheet is about omp: a ticked one requires a
    // folder and would hold up the confirm button for the other bots.
    if (m_mode.focus == BackendKind::omp()) {
        for (const OmpInstallation &installation : m_omp->usableInstallations())
            selection.ompExecutables.insert(installation.executable);
    }
    m_selection = selection;
    refreshContent();
    updateKeyedTasks();
    Q_EMIT changed();
}

QCoro::Task<> AddBotFlow::refreshWhileChoosing(QPointer<AddBotFlow> flow, Models models, Clock &clock,
                                               CancellationToken token)
{
    // Waits one period, rescans, then prunes, until the gate closes, the task is cancelled or the
    // flow is gone.
    while (flow && flow->shouldRefresh() && !token.isCancelled()) {
        // A cancelled sleep throws; the exception is swallowed and the check below ends the loop.
        try {
            co_await sleepUntil(clock, clock.now() + refreshPeriod, token);
        } catch (const CancellationError &) {
        }
        if (token.isCancelled() || !flow || !flow->shouldRefresh())
            co_return;
        // Another scan is under way, so this round is skipped and the next period is awaited.
        if (flow->anyScanning())
            continue;
        // Read before the first await, because the flow may be destroyed during one of the scans.
        const bool hermes = flow->includes(BackendKind::hermes());
        const bool openClaw = flow->includes(BackendKind::openclaw());
        const bool omp = flow->includes(BackendKind::omp());
        if (hermes)
            co_await models.hermes->scan(true, token);
        if (openClaw)
            co_await models.openClaw->scan(true, token);
        if (omp)
            co_await models.omp->scan(true, token);
        // The user may have confirmed or closed the sheet during the scans. Pruning then would
        // alter a selection that is already being set up.
        if (token.isCancelled() || !flow || !flow->shouldRefresh())
            co_return;
        flow->pruneSelection();
        flow->m_hasScanned = true;
    }
}

void AddBotFlow::pruneSelection()
{
    // Keeps the chosen entries that were found again. With a and b chosen and b and c found, the
    // result is b: a has vanished, and c is left for the user to tick. Unlike preselectEverything,
    // this respects earlier choices.
    AgentSetupSelection pruned;
    for (const HermesTUIInstallation &installation : m_hermes->launchableInstallations()) {
        if (m_selection.homes.contains(installation.home))
            pruned.homes.insert(installation.home);
    }
    for (const OpenClawCandidate &candidate : m_openClaw->addableAgents()) {
        if (m_selection.openClawAgents.contains(candidate.id))
            pruned.openClawAgents.insert(candidate.id);
    }
    for (const OmpInstallation &installation : m_omp->usableInstallations()) {
        if (m_selection.ompExecutables.contains(installation.executable))
            pruned.ompExecutables.insert(installation.executable);
    }
    setSelection(std::move(pruned));
}

void AddBotFlow::updateKeyedTasks()
{
    // Each task is tied to a key and replaced only when that key changes, so this method can be
    // called on every model change. The key is stored before the task starts, so changes reported
    // by the scan do not start a second one.
    if (m_stepTaskKey != m_step) {
        m_stepTaskKey = m_step;
        if (m_stepTask)
            m_stepTask->cancel();
        m_stepTask.reset();
        // Leaving the choose step ends its scan. Returning starts a new one only if no scan has
        // completed yet.
        if (m_step == Step::choose && !m_hasScanned) {
            auto scan = [flow = QPointer<AddBotFlow>(this), models = models(),
                         hermes = includes(BackendKind::hermes()), openClaw = includes(BackendKind::openclaw()),
                         omp = includes(BackendKind::omp())](CancellationToken token) -> QCoro::Task<> {
                return scanAndPreselect(flow, models, hermes, openClaw, omp, std::move(token));
            };
            m_stepTask = startTask(std::move(scan));
        }
    }
    // Turns false when the step changes, work begins or a model sets something up, which cancels
    // the loop; turning true again starts a fresh loop with a full period to wait.
    const bool refresh = shouldRefresh();
    if (m_refreshTaskKey != refresh) {
        m_refreshTaskKey = refresh;
        if (m_refreshTask)
            m_refreshTask->cancel();
        m_refreshTask.reset();
        if (refresh) {
            auto loop = [flow = QPointer<AddBotFlow>(this), models = models(),
                         &clock = m_services.clock](CancellationToken token) -> QCoro::Task<> {
                // As with the scan, the coroutine gets copies of its arguments. The clock is
                // passed by reference and must outlive the loop.
                return refreshWhileChoosing(flow, models, clock, std::move(token));
            };
            m_refreshTask = startTask(std::move(loop));
        }
    }
}

void AddBotFlow::startSetUp()
{
    // A run left over from an earlier attempt must not go on beside the new one.
    if (m_checkTask)
        m_checkTask->cancel();
    // Turns the selected ids into the objects found now. The setup works on this snapshot, so
    // later scans cannot change what it does, and chosen bots that have since vanished drop out.
    Found found;
    for (const HermesTUIInstallation &installation : m_hermes->launchableInstallations()) {
        if (m_selection.homes.contains(installation.home))
            found.homes.append(installation);
    }
    for (const OpenClawCandidate &candidate : m_openClaw->addableAgents()) {
        if (m_selection.openClawAgents.contains(candidate.id))
            found.openClaw.append(candidate);
    }
    for (const OmpInstallation &installation : m_omp->usableInstallations()) {
        if (m_selection.ompExecutables.contains(installation.executable))
            found.omp.append(installation);
    }
    const std::optional<QUrl> folder = m_ompDirectory;
    // Reached when the chosen bots have all vanished and Nemba is not selected: there is nothing
    // left to set up.
    if (found.homes.isEmpty() && found.openClaw.isEmpty() && found.omp.isEmpty() && !m_isNembaSelected) {
        finish();
        return;
    }
    // Set before the step changes, so the refresh in setStep already sees work in progress and
    // builds rows that cannot be clicked.
    m_isWorking = true;
    // A system with nothing chosen has its run cleared, otherwise stage rows from an earlier
    // attempt would still be listed. The same is done for OpenClaw and omp below.
    if (found.homes.isEmpty()) {
        m_hermes->setRun(std::nullopt);
    } else {
        m_hermes->setRun(HermesLaunchDiscovering::startingRun(found.homes));
    }
    QStringList ids;
    for (const OpenClawCandidate &candidate : found.openClaw)
        ids.append(candidate.id);
    const std::optional<OpenClawGateway> gateway = m_openClaw->currentGateway();
    const bool needsToken = gateway && gateway->readiness == OpenClawGateway::Readiness::needsToken;
    m_openClaw->setRun(ids.isEmpty() ? std::nullopt : std::optional(OpenClawDiscovering::startingRun(ids, needsToken)));
    if (found.omp.isEmpty()) {
        m_omp->setRun(std::nullopt);
    } else {
        QStringList subjects;
        for (const OmpInstallation &installation : found.omp)
            subjects.append(installation.executable);
        // An omp setup has the single stage "connect", with the chosen executables as its
        // subjects.
        m_omp->setRun(SetupRun::starting(subjects, {QStringLiteral("connect")}));
    }
    setStep(Step::setUp);
    // Tells runs apart. If run 1 is cancelled but ends after run 2 has started, its 1 no longer
    // equals the current 2, and it leaves m_isWorking set for run 2.
    const int generation = ++m_setupGeneration;
    // The form is captured with shared ownership, so a save in progress keeps it alive even if the
    // flow is destroyed.
    auto work = [flow = QPointer<AddBotFlow>(this), models = models(), nemba = m_nemba, found, folder,
                 generation](CancellationToken token) -> QCoro::Task<> {
        co_await setUpSelected(flow, models, nemba, found, folder, token);
        if (flow && flow->m_setupGeneration == generation) {
            flow->m_isWorking = false;
            flow->refreshContent();
            flow->updateKeyedTasks();
            Q_EMIT flow->changed();
        }
    };
    m_checkTask = startTask(std::move(work));
}

QCoro::Task<> AddBotFlow::setUpSelected(QPointer<AddBotFlow> flow, Models models, std::shared_ptr<NembaBotForm> nemba,
                                        Found found, std::optional<QUrl> folder, CancellationToken token)
{
    // Each setup reports its own failures; one failing does not stop the next.
    try {
        // The order is Hermes, OpenClaw, omp, then Nemba. A single try block covers them, so an
        // exception that escapes one setup skips those after it; failures a setup records itself
        // do not.
        if (!found.homes.isEmpty())
            co_await models.hermes->setUp(found.homes, token);
        if (!found.openClaw.isEmpty()) {
            QStringList ids;
            for (const OpenClawCandidate &candidate : found.openClaw)
                ids.append(candidate.id);
            co_await models.openClaw->setUp(ids, token);
        }
        // Without a working folder the omp bots are skipped.
        if (!found.omp.isEmpty() && folder)
            co_await models.omp->setUp(found.omp, *folder, token);
        // The flow must still exist for the Nemba save to begin, although the save itself works on
        // the form alone.
        if (flow && flow->m_isNembaSelected)
            co_await nemba->save(token);
    } catch (const CancellationError &) {
    } catch (const std::exception &error) {
        logWarning(QStringLiteral("Bot setup ended early: ") + QString::fromUtf8(error.what()), settingsLog());
    }
}

void AddBotFlow::finish()
{
    // Reported only if the roster holds at least one bot, so closing an empty first run does not
    // count as a save.
    if (!m_services.roster.agents().isEmpty() && m_callbacks.saved)
        m_callbacks.saved();
    // The first run passes on the new bot's id only after a successful save; a skipped or failed
    // Nemba gives an empty value.
    if (m_mode.isFirstRun && m_callbacks.firstRunFinished)
        m_callbacks.firstRunFinished(m_nemba->hasSaved() ? std::optional(m_nemba->id()) : std::nullopt);
    // Called last and without a check, so this callback must be set, while the two above are
    // optional.
    m_callbacks.dismiss();
}

AddBotFlow::MainSection AddBotFlow::mainSection() const
{
    // One addable bot of some kind is enough to show the found section, ahead of the focus. Omp
    // counts only while its setup is enabled.
    const bool hasFoundBots = !m_hermes->launchableInstallations().isEmpty()
                              || !m_openClaw->addableAgents().isEmpty()
                              || (m_services.ompSetupEnabled && !m_omp->usableInstallations().isEmpty());
    if (hasFoundBots)
        return MainSection::found;
    return m_mode.focus ? MainSection::focused : MainSection::other;
}

QString AddBotFlow::mainSectionRaw() const
{
    switch (mainSection()) {
    case MainSection::found:
        return QStringLiteral("found");
    case MainSection::focused:
        return QStringLiteral("focused");
    case MainSection::other:
        return QStringLiteral("other");
    }
    return {};
}

bool AddBotFlow::stepScanning() const
{
    // Differs from anyScanning in leaving out an omp scan when omp setup is disabled.
    return m_hermes->isScanning() || m_openClaw->isScanning() || (m_services.ompSetupEnabled && m_omp->isScanning());
}

QString AddBotFlow::foundFooter() const
{
    const std::optional<OpenClawGateway> gateway = m_openClaw->currentGateway();
    // The notice appears only when a setup would really write a token: the gateway lacks one and
    // there are agents to add.
    if (gateway && gateway->readiness == OpenClawGateway::Readiness::needsToken && !m_openClaw->addableAgents().isEmpty())
        return QStringLiteral("Nemba writes a token into OpenClaw\u2019s own configuration and restarts it.");
    return {};
}

bool AddBotFlow::showsFolderRow() const
{
    return m_services.ompSetupEnabled && !m_selection.ompExecutables.isEmpty();
}

QString AddBotFlow::folderText() const
{
    return m_ompDirectory ? folderPath(*m_ompDirectory) : QString();
}

QString AddBotFlow::focusSummary() const
{
    return m_mode.focus ? BotSetupOption::forKind(*m_mode.focus).summary : QString();
}

QString AddBotFlow::focusInformation() const
{
    return m_mode.focus ? BotSetupOption::forKind(*m_mode.focus).information.value_or(QString()) : QString();
}

QString AddBotFlow::focusWebsite() const
{
    if (!m_mode.focus)
        return {};
    const std::optional<QUrl> website = BotSetupOption::forKind(*m_mode.focus).website;
    return website ? website->toString() : QString();
}

QString AddBotFlow::focusIcon() const
{
    return m_mode.focus ? BotSetupOption::forKind(*m_mode.focus).icon : QString();
}

QString AddBotFlow::focusLinkTitle() const
{
    return m_mode.focus ? QStringLiteral("Visit ") + BotSetupOption::forKind(*m_mode.focus).kind.displayName()
                        : QString();
}

QString AddBotFlow::focusFooter() const
{
    // While scanning it is not yet known whether the system is missing, so the advice to set it up
    // is held back.
    if (!m_mode.focus || stepScanning())
        return {};
    return QStringLiteral("Set ") + BotSetupOption::forKind(*m_mode.focus).kind.displayName()
           + QStringLiteral(" up on this computer, then choose Look again.");
}

QString AddBotFlow::otherFooter() const
{
    return m_services.ompSetupEnabled ? QStringLiteral("Hermes, OpenClaw, and OMP can be added later from Settings.")
                                      : QStringLiteral("Hermes and OpenClaw can be added later from Settings.");
}

QString AddBotFlow::nothingElseText() const
{
    // A first run that ends with no bot must not read as ready: say where one is added.
    const bool hasAnyBot = !m_services.roster.agents().isEmpty() || (m_callbacks.hasAnyBot && m_callbacks.hasAnyBot());
    // The callback can report bots the roster does not hold; if it is not set, the roster alone
    // decides. A selected Nemba or a ticked bot also counts, as it is about to be added.
    if (m_mode.isFirstRun && !m_isNembaSelected && m_selection.isEmpty() && !hasAnyBot)
        return QStringLiteral("No bot is set up yet. To add one, open Settings \u2192 Bots: \u201CConnect a bot\u201D "
                              "reaches a bot at its web address, or set one up on this computer and choose Look again.");
    return QStringLiteral("Nothing else to add \u2014 Nemba is ready to go.");
}

QStringList AddBotFlow::cantAdd() const
{
    // Collects what was detected but cannot be used: Hermes without an interpreter, omp that gave
    // no answer and, as one line, the reason OpenClaw is unavailable.
    QStringList rows;
    for (const HermesTUIInstallation &installation : m_hermes->installationsWithoutCommand())
        rows.append(installation.displayName() + QStringLiteral(" \u2014 no Hermes Python interpreter found here"));
    if (m_services.ompSetupEnabled) {
        for (const OmpInstallation &installation : m_omp->unansweredInstallations())
            rows.append(QStringLiteral("omp at ") + installation.executable + QStringLiteral(" did not answer --version"));
    }
    if (const std::optional<QString> reason = m_openClaw->unavailableReason())
        rows.append(*reason);
    return rows;
}

QUrl AddBotFlow::homeFolder()
{
    return QUrl::fromLocalFile(QDir::homePath());
}

void AddBotFlow::refreshContent()
{
    // The section is worked out once, and the rest of this method uses that value for the
    // selection, the rows and the presence check. The method compares it with what the last call
    // saw, so entering or leaving a section is noticed exactly once.
    const MainSection section = mainSection();
    const bool canClick = !m_isWorking;

    // A focused omp sheet chooses every usable installation, also ones found later.
    const bool ompFocus = m_services.ompSetupEnabled && m_mode.focus == BackendKind::omp();
    if (section == MainSection::found && ompFocus) {
        QStringList paths;
        for (const OmpInstallation &installation : m_omp->usableInstallations())
            paths.append(installation.executable);
        // Acts when the section appears or the list of paths differs from the last one. If a was
        // seen and b turns up, both are inserted. The selection is changed directly, because
        // setSelection would call back into this method.
        if (!m_seenFoundSection || paths != m_ompSeen) {
            m_ompSeen = paths;
            for (const QString &path : paths)
                m_selection.ompExecutables.insert(path);
        }
    }
    m_seenFoundSection = section == MainSection::found;

    QList<KeyedRow> rows;
    if (section == MainSection::found) {
        const QString hermesName = BackendKind::hermes().displayName();
        // An installation without a profile is marked as the default one.
        for (const HermesTUIInstallation &installation : m_hermes->launchableInstallations()) {
            rows.append({hermesRowID(installation.home),
                         {installation.displayName(), QStringLiteral("hermes"), hermesName, !installation.profile,
                          false, false, m_selection.homes.contains(installation.home), canClick}});
        }
        // Marks the agents OpenClaw is adding at this moment, so their rows can show it.
        const QSet<QString> adding = m_openClaw->adding();
        const QString openClawName = BackendKind::openclaw().displayName();
        for (const OpenClawCandidate &candidate : m_openClaw->addableAgents()) {
            rows.append({openClawRowID(candidate.id),
                         {candidate.name, QStringLiteral("openclaw"), openClawName, candidate.isDefault, false,
                          adding.contains(candidate.id), m_selection.openClawAgents.contains(candidate.id), canClick}});
        }
        if (m_services.ompSetupEnabled) {
            const QString ompName = BackendKind::omp().displayName();
            for (const OmpInstallation &installation : m_omp->usableInstallations()) {
                // The label is the version, or "OMP" when none is known. Under omp focus the row
                // cannot be toggled, in line with toggleFound.
                rows.append({ompRowID(installation.executable),
                             {installation.version.value_or(QStringLiteral("OMP")), QStringLiteral("omp"), ompName,
                              false, false, false, m_selection.ompExecutables.contains(installation.executable),
                              canClick && !ompFocus}});
            }
        }
    }
    m_foundRows->setRows(rows);

    // Started only on entering the focused section; this method runs on every change and would
    // otherwise repeat the check each time.
    if (section == MainSection::focused && !m_seenFocusedSection)
        startPresenceCheck();
    // Leaving the section cancels the check, so a late answer does not set the note.
    if (section != MainSection::focused && m_presenceTask) {
        m_presenceTask->cancel();
        m_presenceTask.reset();
    }
    m_seenFocusedSection = section == MainSection::focused;

    QList<KeyedRow> stages;
    const auto header = [&stages](const QString &id, const QString &text) {
        stages.append({id, {QStringLiteral("header"), text, QString(), QString()}});
    };
    if (m_isNembaSelected) {
        QString status = QStringLiteral("done");
        QString detail;
        // The order of the tests sets the status: a failure outranks work in progress, and a form
        // that can still be saved is waiting its turn. A helper problem is looked at only after
        // those, and "done" remains when none applies.
        if (m_nemba->failureMessage()) {
            status = QStringLiteral("failed");
            detail = *m_nemba->failureMessage();
        } else if (m_nemba->isPreparing()) {
            status = QStringLiteral("running");
        } else if (m_nemba->canSave()) {
            status = QStringLiteral("pending");
        } else if (const std::optional<QString> problem = m_services.nembaSetup.helperProblem()) {
            // Added, but it cannot start here.
            status = QStringLiteral("failed");
            detail = *problem;
        }
        header(QStringLiteral("nemba.header"), QStringLiteral("Setting up Nemba"));
        stages.append({QStringLiteral("nemba"),
                       {QStringLiteral("stage"), QStringLiteral("Adding ") + m_nemba->name(), status, detail}});
    }
    // Per system: its stage rows under "Setting up <system>", then its failure lines under "<system> issues".
    const auto addRun = [&stages, &header](const QString &system, const std::optional<SetupRun> &run) {
        // A system that is not being set up has no run and adds no rows, not even a header.
        if (!run)
            return;
        header(system + QStringLiteral(".header"), QStringLiteral("Setting up ") + system);
        for (const SetupRun::Stage &stage : run->stages) {
            // The system's name is part of the id, so a stage name used by two systems gives two
            // different rows, as in "OMP.connect".
            stages.append({system + QLatin1Char('.') + stage.stage,
                           {QStringLiteral("stage"), stage.label(), stage.status.rawValue(),
                            stage.status.detail.value_or(QString())}});
        }
        const QStringList issues = run->issues();
        if (issues.isEmpty())
            return;
        header(system + QStringLiteral(".issues"), system + QStringLiteral(" issues"));
        // An issue has no id of its own, so its text serves as one.
        for (const QString &line : issues)
            stages.append({system + QStringLiteral(".issue.") + line, {QStringLiteral("issue"), line, QString(), QString()}});
    };
    addRun(QStringLiteral("Hermes"), m_hermes->run());
    addRun(QStringLiteral("OpenClaw"), m_openClaw->run());
    addRun(QStringLiteral("OMP"), m_omp->run());
    m_stageRows->setRows(stages);
}

void AddBotFlow::startPresenceCheck()
{
    // The note exists for Hermes only; with another focus an earlier one is cleared.
    if (!(m_mode.focus == BackendKind::hermes())) {
        m_presenceNote.reset();
        return;
    }
    // The discovery service is captured by reference and must outlive the check, while the flow
    // may go away during it.
    auto check = [flow = QPointer<AddBotFlow>(this), &discovery = m_services.discovery](
                     CancellationToken token) -> QCoro::Task<> {
        const std::optional<QString> note = co_await discovery.hermesPresenceNote();
        // A cancelled check must not overwrite the note, even if its answer has arrived.
        if (!flow || token.isCancelled())
            co_return;
        flow->m_presenceNote = note;
        // The note is not part of the row models, so signalling is enough and the rows are not
        // rebuilt.
        Q_EMIT flow->changed();
    };
    m_presenceTask = startTask(std::move(check));
}

} // namespace nemba
