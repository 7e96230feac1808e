#pragma once

#include "GatewayService.h"
#include "KeychainPairingStorage.h"
#include "TestDevice.h"

#include "GatewayFrames.h"
#include "NembaWire.h"
#include "RecvStream.h"
#include "SendStream.h"
#include "TestSupport.h"
#include "fakes/TestDeadlineClock.h"
#include "fakes/TestKeychain.h"

#include "foundation/system/Log.h"
#include "foundation/time/ManualClock.h"

#include <QMutex>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace nemba::test {

// This computer's roster as the gateway sees it.
class FakeRoster final : public AgentRoster
{
public:
    QList<ManifestAgent> list;
    // What each agent's back end is built from, by id.
    QHash<QString, QString> fingerprints;
    bool complete = true;

    [[nodiscard]] QList<ManifestAgent> agents() const override { return list; }
    // An unknown ID gives an empty string.
    [[nodiscard]] QString buildFingerprint(const QString &agentID) const override { return fingerprints.value(agentID); }
    [[nodiscard]] bool isComplete() const override { return complete; }
    [[nodiscard]] int builtInAgentCount() const override { return 0; }

    // The list is in place before the signal goes out, so a slot that reads agents() sees the new
    // one. Assigning `list` directly tells nobody.
    void replace(QList<ManifestAgent> agents)
    {
        list = std::move(agents);
        Q_EMIT agentsChanged();
    }
};

// A network that never changes unless a test says so.
class StillMonitor final : public NetworkPathMonitor
{
public:
    // Drops the handler, so no path change is ever reported.
    void start(PathHandler) override {}
    [[nodiscard]] std::optional<NetworkPathFingerprint> currentPath() const override { return std::nullopt; }
};

// Every line the log facade forwards, info included.
class AllLines
{
public:
    AllLines()
    {
        // The handler holds `this`, which is why the object cannot be copied and takes the handler
        // out again when destroyed. The lock covers lines logged from other threads.
        LogForwarding::install([this](LogLevel, const char *, const QString &message) {
            QMutexLocker lock(&m_mutex);
            m_lines.append(message);
        });
    }
    ~AllLines() { LogForwarding::install({}); }
    AllLines(const AllLines &) = delete;
    AllLines &operator=(const AllLines &) = delete;

    [[nodiscard]] QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    // Counts lines equal to the whole text; a line that merely contains it does not count.
    [[nodiscard]] int count(const QString &line) const { return int(lines().count(line)); }

private:
    mutable QMutex m_mutex;
    QStringList m_lines;
};

// Blocks until the task is done. A task's exception comes out here, so tests can catch OvriError
// around the call.
template<typename T>
T wait(QCoro::Task<T> task)
{
    return runSync(std::move(task));
}

// How a device reads the gateway's close of its connection.
inline QString closedBy(const QString &reason)
{
    return QStringLiteral("closed by peer: %1 (code 0)").arg(reason);
}

inline QByteArray statusByte(GatewayAdmissionStatus status)
{
    return QByteArray(1, char(status));
}

// The order of the fields matters: the service points to the roster and the clock, so it is
// declared last and destroyed first.
class GatewayFixture : public ::testing::Test
{
protected:
    using Storage = KeychainPairingStorage;

    ManualClock clock;
    // Built on `clock`, so advancing that one also moves the deadlines.
    std::shared_ptr<TestDeadlineClock> deadlines = std::make_shared<TestDeadlineClock>(clock);
    FakeRoster roster;
    std::shared_ptr<TestKeychain> keychain = std::make_shared<TestKeychain>();
    std::shared_ptr<GatewayPairingStorage> storage = std::make_shared<Storage>(keychain);
    QTemporaryDir caches;
    AllLines log;
    std::unique_ptr<GatewayService> service;

    void TearDown() override
    {
        // Waits for the run to end before the service is freed. A test that never made a service
        // has nothing to stop.
        if (service)
            wait(service->stopRun(QStringLiteral("test over")));
        service.reset();
    }

    void seedPaired(const QList<PairedPhone> &phones)
    {
        // Call this before make() or startServing(), where the service loads its pairings.
        keychain->items.insert({Storage::service, Storage::phonesAccount}, encodePairedPhones(phones));
    }

    [[nodiscard]] QList<PairedPhone> storedPhones() const
    {
        return decodePairedPhones(keychain->items.value({Storage::service, Storage::phonesAccount}));
    }

    // Gives a fresh set each time, so a test can swap a part, such as the deadline clock, before
    // building the service itself.
    GatewayService::Dependencies dependencies()
    {
        GatewayService::Dependencies deps;
        deps.roster = &roster;
        deps.inboxFolder = caches.path() + QStringLiteral("/Inbox");
        deps.storage = storage;
        deps.buildBackend = [](QString agentID) -> QCoro::Task<std::shared_ptr<AgentBackend>> {
            throw std::runtime_error("no back end for " + agentID.toStdString());
            // Never reached, but it makes the lambda a coroutine, so the error arises in the task
            // and not at the call.
            co_return std::shared_ptr<AgentBackend>();
        };
        deps.clock = &clock;
        deps.deadlineClock = deadlines;
        deps.pathMonitor = [] { return std::make_unique<StillMonitor>(); };
        deps.computerName = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("Desk"); };
        deps.tuneEndpoint = tuneForLoopback;
        return deps;
    }

    void make()
    {
        service = std::make_unique<GatewayService>(dependencies());
        wait(service->initialLoad());
    }

    void startServing()
    {
        // Keeps a service the test has built with its own dependencies.
        if (!service)
            make();
        service->start();
        // On failure this ASSERT leaves only this method; the test that called it goes on.
        ASSERT_TRUE(waitUntil([&] { return service->state() == GatewayServicing::State::running; }));
    }

    [[nodiscard]] ovri::EndpointAddr gatewayAddr() const
    {
        // Needs a running gateway, as the endpoint belongs to the run.
        const auto &endpoint = service->run()->endpoint();
        return ovri::EndpointAddr(endpoint->id(), std::nullopt, {endpoint->bound_sockets().constFirst()});
    }

    void dial(TestDevice &device, QByteArray alpn = {}) { wait(device.connect(gatewayAddr(), std::move(alpn))); }

    [[nodiscard]] QByteArray validProof(const TestDevice &device) const
    {
        return device.proofFor(service->pairingSecret(), service->gatewayNodeID());
    }

    StreamAnswer ask(TestDevice &device, const QByteArray &proof, GatewayRequestType type,
                     const std::optional<QByteArray> &descriptor = std::nullopt)
    {
        return wait(device.request(TestDevice::header(proof, std::uint8_t(type), descriptor)));
    }

    // The manifest frame of an answer, after `skip` leading bytes.
    static GatewayManifest manifestOf(const StreamAnswer &answer, qsizetype skip = 0)
    {
        const QByteArray frame = answer.bytes.mid(skip);
        // A function with a return value cannot use ASSERT. A frame that is too short is reported
        // here, and the decoding then gets an empty array.
        EXPECT_GE(frame.size(), 4);
        return decodeJson<GatewayManifest>(frame.mid(4));
    }
};

} // namespace nemba::test
