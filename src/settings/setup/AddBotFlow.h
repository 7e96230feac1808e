#pragma once

#include "AgentSetupSelection.h"
#include "BackendKind.h"
#include "BotSetupServices.h"
#include "KeyedRowModel.h"
#include "LocalAgentDiscovery.h"
#include "NembaBotForm.h"

#include "foundation/async/TaskHandle.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace nemba {

class NembaProviderRowModel;

// The add-bot sheet's state: choose what to add, configure the built-in bot,
// watch the setup; the buttons of each step, the first scan, the quiet
// refresh while the choose step is idle, and the setup task. It also works
// out what the choose step shows.
class AddBotFlow : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString step READ stepRaw NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString confirmLabel READ confirmLabel NOTIFY changed)
    Q_PROPERTY(bool isConfirmEnabled READ isConfirmEnabled NOTIFY changed)
    Q_PROPERTY(QString cancelLabel READ cancelLabel NOTIFY changed)
    Q_PROPERTY(bool hasCancel READ hasCancel NOTIFY changed)
    Q_PROPERTY(bool isWorking READ isWorking NOTIFY changed)
    Q_PROPERTY(nemba::NembaBotForm *nembaForm READ nembaForm CONSTANT)
    Q_PROPERTY(QString disclosedProvider READ disclosedProviderID NOTIFY changed)
    // The disclosed provider's row (a NembaProviderRowModel), or null.
    Q_PROPERTY(QObject *nembaProviderRow READ nembaProviderRow NOTIFY changed)
    // The choose step.
    Q_PROPERTY(QString mainSection READ mainSectionRaw NOTIFY changed)
    Q_PROPERTY(nemba::KeyedRowModel *foundRows READ foundRows CONSTANT)
    Q_PROPERTY(QString foundFooter READ foundFooter NOTIFY changed)
    Q_PROPERTY(bool showsFolderRow READ showsFolderRow NOTIFY changed)
    Q_PROPERTY(QString folderText READ folderText NOTIFY changed)
    Q_PROPERTY(bool stepScanning READ stepScanning NOTIFY changed)
    Q_PROPERTY(QString focusSummary READ focusSummary CONSTANT)
    Q_PROPERTY(QString focusInformation READ focusInformation CONSTANT)
    Q_PROPERTY(QString focusWebsite READ focusWebsite CONSTANT)
    Q_PROPERTY(QString focusIcon READ focusIcon CONSTANT)
    Q_PROPERTY(QString focusLinkTitle READ focusLinkTitle CONSTANT)
    Q_PROPERTY(QString focusFooter READ focusFooter NOTIFY changed)
    Q_PROPERTY(QString presenceNote READ presenceNote NOTIFY changed)
    Q_PROPERTY(QString otherFooter READ otherFooter CONSTANT)
    // The other-bots section's line once nothing is being looked for.
    Q_PROPERTY(QString nothingElseText READ nothingElseText NOTIFY changed)
    Q_PROPERTY(QStringList cantAdd READ cantAdd NOTIFY changed)
    // Where the folder picker opens.
    Q_PROPERTY(QUrl homeFolder READ homeFolder CONSTANT)
    // The setup step, one section per system: {rowKind ("header", "stage" or
    // "issue"), label, status, detail}.
    Q_PROPERTY(nemba::KeyedRowModel *stageRows READ stageRows CONSTANT)

public:
    enum class Step { choose, configureNemba, setUp };
    enum class MainSection { found, focused, other };

    // How the sheet was opened.
    struct Mode
    {
        bool isFirstRun = false;
        bool startsWithNemba = false;
        std::optional<BackendKind> focus;

        [[nodiscard]] static Mode firstRun() { return {true, true, {}}; }
        [[nodiscard]] static Mode createNemba() { return {false, true, {}}; }
        [[nodiscard]] static Mode discover(std::optional<BackendKind> focus) { return {false, false, std::move(focus)}; }
        // "firstRun", "createNemba", or "discover." + the focus kind or "all".
        [[nodiscard]] QString identity() const;
    };

    using Services = BotSetupServices;

    struct Callbacks
    {
        std::function<void(const std::optional<QString> &agentID)> firstRunFinished;
        // Whether any bot at all is configured; this computer's roster alone when not given.
        std::function<bool()> hasAnyBot;
        std::function<void()> saved;
        std::function<void()> dismiss;
    };

    // The background refresh's period while the choose step is idle.
    static constexpr std::chrono::seconds refreshPeriod{25};

    AddBotFlow(Services services, Mode mode, Callbacks callbacks, QObject *parent = nullptr);
    // Closing the sheet cancels its keyed tasks and the setup; Look Again scans run on.
    ~AddBotFlow() override;

    [[nodiscard]] Step step() const { return m_step; }
    [[nodiscard]] QString stepRaw() const;
    [[nodiscard]] const Mode &mode() const { return m_mode; }
    [[nodiscard]] QString title() const;
    [[nodiscard]] QString confirmLabel() const;
    [[nodiscard]] bool isConfirmEnabled() const;
    [[nodiscard]] QString cancelLabel() const;
    [[nodiscard]] bool hasCancel() const;
    [[nodiscard]] bool isWorking() const { return m_isWorking; }
    [[nodiscard]] bool hasScanned() const { return m_hasScanned; }
    [[nodiscard]] bool isNembaSelected() const { return m_isNembaSelected; }
    [[nodiscard]] const AgentSetupSelection &selection() const { return m_selection; }
    [[nodiscard]] const std::optional<QUrl> &ompDirectory() const { return m_ompDirectory; }
    [[nodiscard]] NembaBotForm *nembaForm() const { return m_nemba.get(); }
    [[nodiscard]] std::optional<NembaProviderChoice> disclosedProvider() const { return m_disclosedProvider; }
    [[nodiscard]] QString disclosedProviderID() const;
    [[nodiscard]] QObject *nembaProviderRow() const;
    [[nodiscard]] HermesLaunchDiscovering &hermes() const { return *m_hermes; }
    [[nodiscard]] OpenClawDiscovering &openClaw() const { return *m_openClaw; }
    [[nodiscard]] OmpDiscovering &omp() const { return *m_omp; }
    // The sheet's own tests.
    [[nodiscard]] bool anyScanning() const;
    [[nodiscard]] bool anyBusy() const;
    [[nodiscard]] bool shouldRefresh() const;
    [[nodiscard]] bool includes(const BackendKind &kind) const;

    // The choose step's content.
    [[nodiscard]] MainSection mainSection() const;
    [[nodiscard]] QString mainSectionRaw() const;
    [[nodiscard]] KeyedRowModel *foundRows() const { return m_foundRows; }
    [[nodiscard]] QString foundFooter() const;
    [[nodiscard]] bool showsFolderRow() const;
    [[nodiscard]] QString folderText() const;
    // The step's own scanning test: omp counts only while its setup is on.
    [[nodiscard]] bool stepScanning() const;
    [[nodiscard]] QString focusSummary() const;
    [[nodiscard]] QString focusInformation() const;
    [[nodiscard]] QString focusWebsite() const;
    [[nodiscard]] QString focusIcon() const;
    [[nodiscard]] QString focusLinkTitle() const;
    [[nodiscard]] QString focusFooter() const;
    [[nodiscard]] QString presenceNote() const { return m_presenceNote.value_or(QString()); }
    [[nodiscard]] QString otherFooter() const;
    [[nodiscard]] QString nothingElseText() const;
    [[nodiscard]] QStringList cantAdd() const;
    [[nodiscard]] KeyedRowModel *stageRows() const { return m_stageRows; }
    [[nodiscard]] static QUrl homeFolder();

    Q_INVOKABLE void confirm();
    Q_INVOKABLE void cancel();
    // The choose step's actions.
    Q_INVOKABLE void toggleFound(const QString &rowID);
    Q_INVOKABLE void toggleFoundAt(int row);
    void toggleProfile(const QUrl &home);
    void toggleOpenClawAgent(const QString &id);
    void toggleOmpExecutable(const QString &path);
    Q_INVOKABLE void lookAgain();
    Q_INVOKABLE void setOmpDirectory(const QUrl &folder);
    // The built-in form's model picker: -1 for none, else the table index.
    Q_INVOKABLE void chooseModel(int index);

Q_SIGNALS:
    void changed();

private:
    struct Models
    {
        std::shared_ptr<HermesLaunchDiscovering> hermes;
        std::shared_ptr<OpenClawDiscovering> openClaw;
        std::shared_ptr<OmpDiscovering> omp;
    };
    struct Found
    {
        QList<HermesTUIInstallation> homes;
        QList<OpenClawCandidate> openClaw;
        QList<OmpInstallation> omp;
    };

    static QCoro::Task<> scanAndPreselect(QPointer<AddBotFlow> flow, Models models, bool hermes, bool openClaw,
                                          bool omp, CancellationToken token);
    static QCoro::Task<> refreshWhileChoosing(QPointer<AddBotFlow> flow, Models models, Clock &clock,
                                              CancellationToken token);
    static QCoro::Task<> setUpSelected(QPointer<AddBotFlow> flow, Models models, std::shared_ptr<NembaBotForm> nemba,
                                       Found found, std::optional<QUrl> folder, CancellationToken token);
    [[nodiscard]] Models models() const { return {m_hermes, m_openClaw, m_omp}; }
    void setStep(Step step);
    void startSetUp();
    void finish();
    void preselectEverything();
    void pruneSelection();
    void setSelection(AgentSetupSelection selection);
    // Restarts the tasks keyed by the step and by shouldRefresh() when their key changed.
    void updateKeyedTasks();
    void refreshContent();
    void startPresenceCheck();

    Services m_services;
    Mode m_mode;
    Callbacks m_callbacks;
    std::shared_ptr<HermesLaunchDiscovering> m_hermes;
    std::shared_ptr<OpenClawDiscovering> m_openClaw;
    std::shared_ptr<OmpDiscovering> m_omp;
    std::shared_ptr<NembaBotForm> m_nemba;
    Step m_step = Step::choose;
    AgentSetupSelection m_selection;
    std::optional<QUrl> m_ompDirectory;
    bool m_isNembaSelected = false;
    bool m_isWorking = false;
    bool m_hasScanned = false;
    std::optional<NembaProviderChoice> m_disclosedProvider;
    QPointer<NembaProviderRowModel> m_nembaProviderRow;
    std::optional<QString> m_presenceNote;
    std::optional<TaskHandle<void>> m_checkTask;
    std::optional<TaskHandle<void>> m_stepTask;
    std::optional<TaskHandle<void>> m_refreshTask;
    std::optional<TaskHandle<void>> m_presenceTask;
    std::optional<Step> m_stepTaskKey;
    std::optional<bool> m_refreshTaskKey;
    KeyedRowModel *m_foundRows = nullptr;
    KeyedRowModel *m_stageRows = nullptr;
    bool m_seenFoundSection = false;
    bool m_seenFocusedSection = false;
    // Which setup task is current; an older one ending leaves isWorking alone.
    int m_setupGeneration = 0;
    QStringList m_ompSeen;
};

} // namespace nemba
