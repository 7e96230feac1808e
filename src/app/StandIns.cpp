/*
 * Chooses the registry the app starts with. The live one gets the peer transport, the keychain and
 * the telemetry recorder, and the test one gets collaborators that refuse or do nothing. The two
 * classes here serve the test registry only: a back-end factory that throws, and a supervisor that
 * holds a schedule without ever acting on it.
 */
#include "StandIns.h"

#include "Telemetry.h"

#include "BackendError.h"
#include "ConnectionSchedule.h"
#include "ConnectionSupervising.h"
#include "OvriComputerTransport.h"
#include "PushContent.h"
#include "SystemKeychain.h"
#include "UnreachableComputerTransport.h"
#include "backend/ResponsesBackendFactory.h"

#include <QPointer>

namespace nemba {

namespace {

// Throws instead of returning null, so that a caller receives an error with a readable text and
// never an empty back end.
class NoBackendFactory final : public BackendFactory
{
public:
    std::shared_ptr<AgentBackend> makeBackend(const BackendConfiguration &, const BackendTarget &,
                                              const std::optional<QString> &) override
    {
        throw BackendError::unsupported(QStringLiteral("This bot cannot be reached yet."));
    }
};

// Keeps the check records the registry edits and runs no check.
class IdleConnectionSupervisor final : public ConnectionSupervising
{
public:
    void attach(BackendRegistry *) override {}
    ConnectionSchedule &schedule() override { return m_schedule; }
    void startPass() override {}
    bool isPassRunning() const override { return false; }
    // This task and the one of `checkNow` are finished at once, so a caller that awaits them goes
    // on without any check having run.
    QCoro::Task<> waitForRunningPass() override { co_return; }
    QCoro::Task<> checkNow(QList<BackendID>) override { co_return; }
    void recordLiveSuccess(const BackendID &) override {}
    void recordLiveFailure(const BackendID &) override {}
    void scheduleNewTarget(const ConnectionTarget &) override {}
    void reconnect(const QString &) override {}
    void resetComputer(const QString &) override {}
    void recover(int) override {}
    bool enteredBackground() const override { return m_background; }
    void setEnteredBackground(bool entered) override { m_background = entered; }

private:
    // Handed out by reference, so the registry's edits stay readable here for as long as the
    // supervisor lives.
    ConnectionSchedule m_schedule;
    bool m_background = false;
};

} // namespace

std::unique_ptr<BackendRegistry> makeStartupRegistry(bool testHost)
{
    if (!testHost) {
        // The live registry, reaching paired computers over the peer transport,
        // its gauges going to the crash reporter.
        auto tagClient = [](const QByteArray &publicKey) { Telemetry::tagNode(publicKey, TelemetryNodeKind::client); };
        const std::shared_ptr<OvriComputerTransport> transport = OvriComputerTransport::makeLive(SystemKeychain::shared(), tagClient);
        std::unique_ptr<BackendRegistry> registry = BackendRegistry::initLive(
            transport, Telemetry::gaugeRecorder(),
            std::make_shared<RealNotificationKeyProvider>(std::shared_ptr<Keychain>(SystemKeychain::shared())));
        // Where a computer was found on the local network is kept with its pairing.
        transport->setAddressFoundHandler([registry = QPointer<BackendRegistry>(registry.get())](
                                              const QString &computerID, const QString &ticket) {
            // The handler is stored in the transport, which is shared and may outlive the
            // registry. The weak pointer turns an address found after the registry's end into a
            // no-op.
            if (registry)
                registry->notePairedComputerTicket(computerID, ticket);
        });
        return registry;
    }
    // Passed as a maker, not as a finished object: each call yields a new supervisor with its own
    // schedule, and the dependencies offered to it are ignored.
    auto supervisor = [](const RegistryDependencies &) -> std::unique_ptr<ConnectionSupervising> {
        return std::make_unique<IdleConnectionSupervisor>();
    };
    RegistryDependencies deps =
        RegistryDependencies::live(std::make_shared<NoBackendFactory>(), std::make_shared<UnreachableComputerTransport>(),
                                   std::make_shared<NoNotificationKeyProvider>());
    return BackendRegistry::testRegistry({}, QStringLiteral("local"), std::move(deps), supervisor);
}

} // namespace nemba
