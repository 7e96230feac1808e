/*
 * Gives registry tests a fixture in which storage, credentials, back ends, transport and time are
 * all under the test's control. A test usually calls seed() to write what an earlier run left,
 * then makeRegistry() to load it, and afterwards acts on the registry and inspects the shared
 * fakes. reload() builds a second registry over the same storage to show what would survive a
 * restart. The free functions build sample records and turn results into values that are easy to
 * compare.
 */
#pragma once

#include "BackendRegistry.h"
#include "BackendStore.h"

#include "fakes/FaultyCredentialStore.h"
#include "fakes/TestAgentBackend.h"
#include "fakes/TestBackendFactory.h"
#include "fakes/TestComputerTransport.h"
#include "fakes/TestConnectionSupervisor.h"

#include "TestSupport.h"
#include "foundation/time/ManualClock.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// Readable failures: texts print as text.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace nemba::test {

// A registry over an in-memory defaults suite, in-memory credentials, a fake
// factory, transport and connection supervisor, and a manual clock.
class RegistryFixture : public ::testing::Test
{
protected:
    // Registries receive this by reference, so it must outlive each of them. A registry held in a
    // test body or a derived fixture is destroyed before these members.
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<FaultyCredentialStore> credentials = std::make_shared<FaultyCredentialStore>();
    std::shared_ptr<TestBackendFactory> factory = std::make_shared<TestBackendFactory>();
    std::shared_ptr<TestComputerTransport> transport = std::make_shared<TestComputerTransport>();
    ManualClock clock;
    // Owned by the registry; valid while it lives.
    TestConnectionSupervisor *connections = nullptr;
    QStringList gauges; // "<name>[ kind=<kind>]=<value>"

    // Hands out the fixture's own fakes, so registries made in one test share credentials and
    // transport. The time callback holds `this`, and network monitoring is off so that the host's
    // network can't affect a test.
    [[nodiscard]] RegistryDependencies dependencies()
    {
        RegistryDependencies deps;
        deps.credentials = credentials;
        deps.backendFactory = factory;
        deps.computerTransport = transport;
        deps.monitorsNetwork = false;
        deps.now = [this] { return clock.now(); };
        return deps;
    }

    [[nodiscard]] BackendRegistry::ConnectionSupervisorFactory supervisorFactory()
    {
        return [this](const RegistryDependencies &) {
            auto supervisor = std::make_unique<TestConnectionSupervisor>();
            // The plain pointer is taken before ownership passes to the registry. Each new
            // registry redirects it to its own supervisor.
            connections = supervisor.get();
            return supervisor;
        };
    }

    [[nodiscard]] std::unique_ptr<BackendRegistry> makeRegistry()
    {
        // Only the newest registry's gauges are kept; reload() saves and restores the list for
        // this reason.
        gauges.clear();
        return std::make_unique<BackendRegistry>(
            dependencies(), *defaults, supervisorFactory(),
            [this](const QString &name, double value, const QMap<QString, QString> &attributes) {
                QString line = name;
                // QMap iterates in key order, so the text is stable: a gauge "g" with kind "a" and
                // value 2 becomes "g kind=a=2".
                for (auto it = attributes.constBegin(); it != attributes.constEnd(); ++it)
                    line += QStringLiteral(" %1=%2").arg(it.key(), it.value());
                gauges.append(line + QStringLiteral("=") + QString::number(value));
            });
    }

    struct Reloaded
    {
        QList<BackendConfiguration> configurations;
        QList<PairedComputer> pairedComputers;
    };

    // The lists a new launch loads, leaving the registry under test and its fakes alone.
    [[nodiscard]] Reloaded reload()
    {
        // Saved before makeRegistry(), which clears the gauges and redirects the supervisor
        // pointer.
        TestConnectionSupervisor *const current = connections;
        const QStringList currentGauges = gauges;
        Reloaded result;
        {
            // The inner scope ends the second registry before the saved values return, so
            // `connections` is not left pointing at its destroyed supervisor, and gauges it
            // reports while closing are discarded.
            const auto again = makeRegistry();
            result = Reloaded{again->configurations(), again->pairedComputers()};
        }
        connections = current;
        gauges = currentGauges;
        return result;
    }

    // What an earlier run left behind; the credential store's counters start afresh.
    void seed(const QList<BackendConfiguration> &bots, const QList<PairedComputer> &computers = {})
    {
        // Both saves get the whole list, so one call can mix managed and direct bots. Call this
        // before makeRegistry(), as a registry already made has loaded its lists.
        BackendStore earlier(*defaults, credentials);
        earlier.saveManagedConfigurations(bots);
        earlier.saveDirectConfigurations(bots);
        earlier.savePairedComputers(computers);
        // Later counts and delete checks then cover only what the registry under test does.
        credentials->writes.clear();
        credentials->deletes.clear();
    }

    // Makes the factory build a new TestAgentBackend per call, kept in `instances`.
    void buildFreshInstances()
    {
        // The test keeps a share of each instance, so it can set a failure on one after the
        // registry has built it. Call this before a back end is first used.
        factory->make = [this](const BackendConfiguration &configuration) {
            auto instance = std::make_shared<TestAgentBackend>(configuration.id, configuration.name);
            instances.append(instance);
            return std::shared_ptr<AgentBackend>(instance);
        };
    }

    // In build order, so last() is the newest. The shares keep instances alive even after the
    // registry drops them.
    QList<std::shared_ptr<TestAgentBackend>> instances;

    // Lets queued coroutine resumptions run.
    static void settle() { pumpEvents(); }
};

// No id is passed; a managed bot is identified by its computer and agent ids.
inline BackendConfiguration managedBot(const QString &computerID, const QString &agentID,
                                       const QString &name = QStringLiteral("Ada"))
{
    return BackendConfiguration::managed(computerID, agentID, BackendKind::hermes(), name, QStringLiteral("ns"),
                                         QStringLiteral("s"));
}

inline BackendConfiguration directBot(const QString &id, const QString &endpoint = QStringLiteral("https://bot.example"),
                                      const QString &name = QStringLiteral("Web"))
{
    return BackendConfiguration::direct(BackendID{id}, BackendKind::responses(), name, QStringLiteral("ns"),
                                        QStringLiteral("s"), endpoint);
}

inline PairedComputer computer(const QString &id, const QString &name, const QString &ticket,
                               const QByteArray &secret = QByteArrayLiteral("secret"))
{
    return PairedComputer{id, name, ticket, secret, std::nullopt};
}

// Adds nothing to its base, so two of these differ only by address.
class TestResponsesTransport final : public ResponsesTransportHandle
{
};

// A local transport provider that makes a new transport per call.
inline BackendRegistry::LocalTransportProvider localTransports()
{
    // The argument is ignored, so asking twice with the same text still gives two distinct
    // transports.
    return [](const QString &) { return std::make_shared<TestResponsesTransport>(); };
}

inline QStringList idsOf(const QList<BackendConfiguration> &bots)
{
    // Order and duplicates are kept, so a comparison also checks the order of the list.
    QStringList result;
    for (const BackendConfiguration &bot : bots)
        result.append(bot.id.rawValue);
    return result;
}

inline QStringList idsOf(const QList<PairedComputer> &computers)
{
    QStringList result;
    for (const PairedComputer &computer : computers)
        result.append(computer.id);
    return result;
}

inline BackendID botID(const QString &text)
{
    return BackendID{text};
}

inline QString keyAccount(const QString &botID)
{
    // Built by the same function that names a bot's credential account, so a test can plant a key
    // or make it unwritable by bot id alone.
    return BackendID::credentialAccount(BackendID{botID});
}

// Runs a task to its end and gives its error, or null.
template<typename T>
std::exception_ptr failureOf(QCoro::Task<T> task)
{
    try {
        // The value of a task that succeeds is dropped; only its failure matters here.
        runSync(std::move(task));
    } catch (...) {
        // The pointer keeps the exception alive after the handler ends, so the caller can describe
        // or rethrow it.
        return std::current_exception();
    }
    return nullptr;
}

// The user-facing sentence of an error; "" for none.
inline QString sentenceOf(std::exception_ptr error)
{
    return error ? describeError(error) : QString();
}

} // namespace nemba::test
