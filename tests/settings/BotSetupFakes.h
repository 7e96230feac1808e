/*
 * In-memory fakes for what bot setup talks to: the agent roster, the discovery models and the
 * built-in bot's forms, gathered in BotSetupRig with a manual clock. A test writes the results it
 * wants into public fields, and the fakes note the calls they get in counters and lists. An
 * optional gate holds a scan, a setup or a save at a fixed point, after the call was counted and
 * before its result is set, until the test resolves it. Discovery models and forms are handed over
 * to the caller, and the raw pointers kept for the test are valid only as long as that owner keeps
 * the object.
 */
#pragma once

#include "BotSetupServices.h"
#include "GatewayAgentRoster.h"
#include "InMemoryCredentialStore.h"
#include "LocalAgentDiscovery.h"
#include "NembaBotForm.h"
#include "NembaProviderStore.h"

#include "foundation/async/AsyncResult.h"
#include "foundation/time/ManualClock.h"

#include <QSet>
#include <QTemporaryDir>
#include <QStringList>

#include <memory>

namespace nemba::test {

// A roster in memory that behaves as the real one: updates replace by id and
// store a given key, removals drop the agent and its key, and a built-in bot
// whose data cannot be moved stays with a failure text.
class FakeGatewayAgentRoster final : public GatewayAgentRoster
{
public:
    QList<GatewayAgent> stored;
    QStringList restarted;
    // Makes remove refuse built-in agents; other agents can still be removed.
    bool trashFails = false;
    InMemoryCredentialStore store;

    QList<GatewayAgent> agents() const override { return stored; }
    void add(const GatewayAgent &agent, const QString &key) override
    {
        // Agent and key are both stored before the signal, so a slot that reads the roster back
        // finds the two together. The id is not looked up first, so callers bring a new one.
        stored.append(agent);
        store.write(key, keyAccount(agent.id));
        Q_EMIT agentsChanged();
    }
    // Without a key the stored one stays as it is. An id that is not in the roster changes nothing
    // and sends no signal.
    void update(const GatewayAgent &agent, const std::optional<QString> &key) override
    {
        for (GatewayAgent &existing : stored) {
            if (existing.id != agent.id)
                continue;
            existing = agent;
            if (key)
                store.write(*key, keyAccount(agent.id));
            Q_EMIT agentsChanged();
            // Leaves the loop right after the signal, because a slot may have changed the list and
            // the loop's iterators would then no longer hold.
            return;
        }
    }
    void remove(const QString &id) override
    {
        const std::optional<GatewayAgent> found = agent(id);
        if (!found)
            return;
        // Reached only for an id that exists, so removing an unknown id leaves the last failure
        // text in place.
        m_failure.reset();
        // The refusal comes before any change: agent and key stay and agentsChanged is not sent,
        // so the caller has to ask removalFailure for the outcome.
        if (found->isBuiltIn() && trashFails) {
            m_failure = QStringLiteral("Nemba could not move \u201C") + found->name
                        + QStringLiteral("\u201D data to the Trash. Nothing was removed.");
            return;
        }
        stored.removeIf([&id](const GatewayAgent &agent) { return agent.id == id; });
        store.delete_(keyAccount(id));
        Q_EMIT agentsChanged();
    }
    std::optional<QString> removalFailure() const override { return m_failure; }
    void restartManagedAgent(const QString &id) override { restarted.append(id); }
    CredentialStore &credentials() override { return store; }

private:
    std::optional<QString> m_failure;
};

// What a fake discovery model does on scan and setup: it publishes what the
// test put in `next*` and counts the scans; a gate holds a scan open.
struct ScanRecord
{
    int visible = 0;
    int quiet = 0;
    // Without a gate the scan runs through without suspending.
    std::optional<AsyncResult<void>> gate;
};

// Base has to offer setScanning, setSettingUp and the changed signal. They are reached through
// this-> because names in a base that depends on a template parameter are not found otherwise.
template<typename Base>
class FakeDiscoveryBase : public Base
{
public:
    ScanRecord scans;
    int setUps = 0;
    std::optional<AsyncResult<void>> setUpGate;

    ~FakeDiscoveryBase() override
    {
        if (scans.gate)
            scans.gate->resolve();
        if (setUpGate)
            setUpGate->resolve();
    }

    // Only a visible scan raises the scanning flag, and it stays up while the gate holds. Results
    // are in place before the flag drops and changed is sent, so a listener never reads the old
    // lists. The token is ignored.
    QCoro::Task<> scan(bool quietly, CancellationToken) override
    {
        // The conditional yields one of the two counters itself, not a copy, so scan(true) raises
        // quiet and scan(false) raises visible.
        ++(quietly ? scans.quiet : scans.visible);
        if (!quietly)
            this->setScanning(true);
        if (scans.gate) {
            // The copy lives in the coroutine, so the wait does not depend on the member, which a
            // test may reset or replace meanwhile.
            const AsyncResult<void> gate = *scans.gate;
            co_await gate.task();
        }
        // The next* fields are read after the gate, so a test can still fill them while the scan
        // is held.
        publishFound();
        if (!quietly)
            this->setScanning(false);
        Q_EMIT this->changed();
    }

protected:
    // Copies the next* fields to what the getters return. It needs no signal of its own, since
    // scan sends changed afterwards.
    virtual void publishFound() = 0;

    // Shared end of the setUp overrides, which note their arguments first and pass this task on.
    // It leaves the found lists alone, so a test that expects new agents after a setup has to
    // arrange them itself.
    QCoro::Task<> runSetUp()
    {
        ++setUps;
        this->setSettingUp(true);
        if (setUpGate) {
            const AsyncResult<void> gate = *setUpGate;
            co_await gate.task();
        }
        this->setSettingUp(false);
    }
};

class FakeHermesDiscovery final : public FakeDiscoveryBase<HermesLaunchDiscovering>
{
public:
    // What the getters return now. A test can fill these directly to have results without a scan;
    // the next scan then overwrites them with the next* lists.
    QList<HermesTUIInstallation> launchable, withoutCommand;
    QList<HermesTUIInstallation> nextLaunchable, nextWithoutCommand;
    QList<HermesTUIInstallation> setUpWith;

    QList<HermesTUIInstallation> launchableInstallations() const override { return launchable; }
    QList<HermesTUIInstallation> installationsWithoutCommand() const override { return withoutCommand; }
    QCoro::Task<> setUp(QList<HermesTUIInstallation> installations, CancellationToken) override
    {
        setUpWith = installations;
        return runSetUp();
    }

protected:
    void publishFound() override
    {
        launchable = nextLaunchable;
        withoutCommand = nextWithoutCommand;
    }
};

class FakeOpenClawDiscovery final : public FakeDiscoveryBase<OpenClawDiscovering>
{
public:
    QList<OpenClawCandidate> found, nextFound;
    std::optional<OpenClawGateway> gateway, nextGateway;
    // A scan does not touch this, so it keeps what the test set.
    std::optional<QString> reason;
    QStringList setUpWith;

    QList<OpenClawCandidate> candidates() const override { return found; }
    std::optional<OpenClawGateway> currentGateway() const override { return gateway; }
    QSet<QString> adding() const override { return {}; }
    std::optional<QString> unavailableReason() const override { return reason; }
    QCoro::Task<> setUp(QStringList ids, CancellationToken) override
    {
        setUpWith = ids;
        return runSetUp();
    }

protected:
    void publishFound() override
    {
        found = nextFound;
        gateway = nextGateway;
    }
};

class FakeOmpDiscovery final : public FakeDiscoveryBase<OmpDiscovering>
{
public:
    // unanswered has no next* partner: a scan replaces usable and leaves it as the test set it.
    QList<OmpInstallation> usable, unanswered, nextUsable;
    QList<OmpInstallation> setUpWith;
    // Empty until setUp is called, which tells "not called" from any folder passed in.
    std::optional<QUrl> folder;

    QList<OmpInstallation> usableInstallations() const override { return usable; }
    QList<OmpInstallation> unansweredInstallations() const override { return unanswered; }
    QCoro::Task<> setUp(QList<OmpInstallation> installations, QUrl workingFolder, CancellationToken) override
    {
        setUpWith = installations;
        folder = workingFolder;
        return runSetUp();
    }

protected:
    void publishFound() override { usable = nextUsable; }
};

// Hands out the fake models it holds, once each, and remembers them for the test.
class FakeDiscovery final : public LocalAgentDiscovery
{
public:
    std::unique_ptr<FakeHermesDiscovery> hermesToGive = std::make_unique<FakeHermesDiscovery>();
    std::unique_ptr<FakeOpenClawDiscovery> openClawToGive = std::make_unique<FakeOpenClawDiscovery>();
    std::unique_ptr<FakeOmpDiscovery> ompToGive = std::make_unique<FakeOmpDiscovery>();
    // These rely on the declaration order: members are initialised from top to bottom, so the
    // owners above exist when get() is called. A test can use them to prepare a model before it is
    // handed out.
    FakeHermesDiscovery *hermes = hermesToGive.get();
    FakeOpenClawDiscovery *openClaw = openClawToGive.get();
    FakeOmpDiscovery *omp = ompToGive.get();
    std::optional<QString> presence;
    QHash<QString, OmpLaunch> launches;

    // The prepared model first, then fresh ones; the pointers follow the last one given.
    std::unique_ptr<HermesLaunchDiscovering> makeHermes(GatewayAgentRoster &) override
    {
        return handOut(hermesToGive, hermes);
    }
    std::unique_ptr<OpenClawDiscovering> makeOpenClaw(GatewayAgentRoster &) override
    {
        return handOut(openClawToGive, openClaw);
    }
    std::unique_ptr<OmpDiscovering> makeOmp(GatewayAgentRoster &) override { return handOut(ompToGive, omp); }
    // A copy: QCoro moves from a returned member.
    QCoro::Task<std::optional<QString>> hermesPresenceNote() override { co_return std::optional<QString>(presence); }
    std::optional<OmpLaunch> ompLaunch(const QString &id) const override
    {
        // The key is checked first because value() gives a default-built launch for a missing id,
        // which would look like a real one.
        return launches.contains(id) ? std::optional(launches.value(id)) : std::nullopt;
    }

private:
    // T is the concrete fake, so the test's pointer keeps its full type while the callers return
    // it as the interface. The first call gives the prepared model and leaves prepared null, so a
    // second call builds a fresh one.
    template<typename T>
    static std::unique_ptr<T> handOut(std::unique_ptr<T> &prepared, T *&current)
    {
        if (!prepared)
            prepared = std::make_unique<T>();
        // Has to come before the move, after which prepared.get() would be null.
        current = prepared.get();
        return std::move(prepared);
    }
};

// A built-in bot form whose providers are ready as the test says and whose
// save, held by a gate while it runs, ends as the test says.
class FakeNembaBotForm final : public NembaBotForm
{
public:
    // A reference, so the set must outlive the form, and a provider added to it later counts as
    // ready at once.
    QSet<NembaProviderChoice> &ready;
    bool saveSucceeds = true;
    std::optional<AsyncResult<void>> saveGate;
    int saves = 0;
    bool lastSaveCancelled = false;

    // The memory size is shifted as a 64-bit value because 32 << 30 is 2^35, which does not fit an
    // int.
    FakeNembaBotForm(QString id, QString name, QSet<NembaProviderChoice> &readyProviders)
        : NembaBotForm(std::move(id), std::move(name), std::uint64_t{32} << 30)
        , ready(readyProviders)
    {
    }
    ~FakeNembaBotForm() override
    {
        if (saveGate)
            saveGate->resolve();
    }

    bool isReady(NembaProviderChoice provider) const override { return ready.contains(provider); }
    QCoro::Task<bool> save(CancellationToken token) override
    {
        // A save that cannot start is not counted and leaves no failure text.
        if (!canSave())
            co_return false;
        ++saves;
        setPreparing(true);
        if (saveGate) {
            const AsyncResult<void> gate = *saveGate;
            co_await gate.task();
        }
        setPreparing(false);
        // Read after the gate, so a cancellation that comes while the save is held is noticed. A
        // cancelled save ends with the same failure text as a failed one, and this flag tells them
        // apart.
        lastSaveCancelled = token.isCancelled();
        if (saveSucceeds && !token.isCancelled()) {
            setHasSaved(true);
            co_return true;
        }
        setFailureMessage(QStringLiteral("Nemba could not save this bot's configuration."));
        co_return false;
    }
};

class FakeNembaBotSetup final : public NembaBotSetup
{
public:
    // Every form made here refers to this set, so this object must outlive its forms.
    QSet<NembaProviderChoice> readyProviders;
    // What an edit form finds stored.
    std::optional<NembaModelChoice> storedModel;
    // Not owned, and replaced by the next form made.
    FakeNembaBotForm *lastForm = nullptr;

    bool isReady(const QString &id, bool) const override
    {
        const std::optional<NembaProviderChoice> provider = providerFromID(id);
        // An id that names no provider counts as not ready.
        return provider && readyProviders.contains(*provider);
    }
    std::unique_ptr<NembaBotForm> makeSetupForm(const QString &id, GatewayAgentRoster &) override
    {
        auto form = std::make_unique<FakeNembaBotForm>(id, QStringLiteral("Nemba"), readyProviders);
        lastForm = form.get();
        return form;
    }
    std::unique_ptr<NembaBotForm> makeEditForm(const GatewayAgent &agent, GatewayAgentRoster &) override
    {
        auto form = std::make_unique<FakeNembaBotForm>(agent.id, agent.name, readyProviders);
        // The stored model is set directly and no file is read, so no repair message can appear on
        // this path.
        form->setModel(storedModel);
        lastForm = form.get();
        return form;
    }
    bool ollamaIsInstalled() const override { return false; }
    // Null until useProviderStore has been called.
    NembaProviderStore *providerStore() const override { return providers.get(); }
    std::optional<QString> helperProblem() const override { return missingHelper; }

    std::optional<QString> missingHelper;

    // A real provider store in a temporary folder, for the forms' provider rows.
    void useProviderStore()
    {
        providersFolder = std::make_unique<QTemporaryDir>();
        providers = std::make_unique<NembaProviderStore>(providersFolder->path(),
                                                         std::make_shared<InMemoryCredentialStore>());
    }

    // Declared before the store so that it is destroyed after it: the folder is deleted only once
    // the store is gone.
    std::unique_ptr<QTemporaryDir> providersFolder;
    std::unique_ptr<NembaProviderStore> providers;
};

// Everything bot setup needs, faked, over a manual clock.
struct BotSetupRig
{
    FakeGatewayAgentRoster roster;
    FakeDiscovery discovery;
    FakeNembaBotSetup nembaSetup;
    ManualClock clock;

    // Built from the rig's own members, so the rig must outlive whatever uses the services.
    [[nodiscard]] BotSetupServices services(bool ompSetupEnabled = false)
    {
        return {roster, discovery, nembaSetup, clock, ompSetupEnabled};
    }
};

} // namespace nemba::test
