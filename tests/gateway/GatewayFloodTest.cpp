/*
 * Puts the gateway under load from devices that are not paired and checks that they are limited
 * and let go while a paired device is still served. The first test floods it with connections and
 * half-sent headers on the real deadline clock and watches the process's descriptors. The others
 * step the manual clock just short of a limit and then past it. The paired device is always seeded
 * before the service loads and dials before the strangers do.
 */
#include "GatewayFixture.h"

#include "GatewayLog.h"

#include "SystemClock.h"

#include "Connection.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTimer>

namespace nemba::test {
namespace {

using FloodRequest = GatewayRequestType;
using FloodStatus = GatewayAdmissionStatus;

// Paired devices get in with it whatever it holds; from a stranger it fails as a wrong proof.
const QByteArray floodProof(32, '\0');

int openDescriptors()
{
    // Linux lists a process's open descriptors here. QDir::System brings in sockets and pipes,
    // which Files alone would leave out. The number covers the whole process, so only the
    // difference between two readings means something.
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

// The longest gap between ticks of a timer on this thread while it runs.
class Heartbeat
{
public:
    Heartbeat()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            // restart() returns the time since the last tick, so a blocked event loop shows up as
            // one long gap at the next tick. An idle thread gives about the 5 ms interval.
            m_longest = std::max(m_longest, m_since.restart());
        });
        m_since.start();
        m_timer.start();
    }

    [[nodiscard]] qint64 longestGapMs() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};

class GatewayFlood : public GatewayFixture
{
protected:
    void SetUp() override
    {
        roster.list = {ManifestAgent{QStringLiteral("a1"), QStringLiteral("hermes"), QStringLiteral("Ada"), QString(),
                                     QStringLiteral("mem-a")}};
    }

    // Devices waiting for approval count as well, since they are neither paired nor admitted yet.
    [[nodiscard]] int unpairedConnections() const
    {
        const auto &live = service->run()->connections();
        return int(std::count_if(live.cbegin(), live.cend(), [](const GatewayRun::Live &entry) {
            return entry.unpairedFrom.has_value() && !entry.isAdmitted;
        }));
    }
};

// Strangers that open as many connections and streams as they may, each
// stream waiting for a header that never comes: on the real clock (whose
// timers once took a descriptor each) the gateway's descriptors stay put, the
// connections beyond the limit are refused (each of the others has proved the
// pairing secret, so none gives way), and a paired device is answered all
// along.
TEST_F(GatewayFlood, StrangersCannotUseUpDescriptorsOrCrowdOutAPairedDevice)
{
    TestDevice paired;
    seedPaired({pairedPhone(paired.nodeID())});
    auto deps = dependencies();
    // On this clock the ten-second header deadline passes in real time. The streams below have to
    // be opened and counted within it, or the first ones would already be gone.
    deps.deadlineClock = std::make_shared<SystemClock>();
    service = std::make_unique<GatewayService>(std::move(deps));
    wait(service->initialLoad());
    // Finds the service already made, so it only starts it, with the clock chosen above.
    startServing();
    dial(paired);
    ASSERT_EQ(ask(paired, floodProof, FloodRequest::listAgentsWithStatus).bytes.left(1), statusByte(FloodStatus::admitted));

    // Four more than one address may have, so exactly four must be refused.
    constexpr int strangers = GatewayRun::unpairedPerAddressLimit + 4;
    std::vector<std::unique_ptr<TestDevice>> flood;
    int refusedAtDial = 0;
    for (int i = 0; i < strangers; ++i) {
        flood.push_back(std::make_unique<TestDevice>());
        // A refusal can show in two ways: dialling fails, or it succeeds and the connection is
        // closed right after. The first is counted here, the second by refused() below.
        try {
            dial(*flood.back());
        } catch (const ovri::OvriError &error) {
            // Refused before the handshake was over on this side.
            EXPECT_TRUE(error.message().contains(QStringLiteral("busy"))) << error.message().toStdString();
            ++refusedAtDial;
            continue;
        }
        // Each stranger within the limit proves the secret before the next one dials, so the
        // places are firmly held when the surplus arrives.
        if (i < GatewayRun::unpairedPerAddressLimit) {
            ASSERT_EQ(ask(*flood.back(), validProof(*flood.back()), FloodRequest::listAgentsWithStatus).bytes,
                      statusByte(FloodStatus::pendingApproval));
        }
    }
    // All of them come from 127.0.0.1: the limit for one address holds.
    const auto refused = [&] {
        return refusedAtDial + int(std::count_if(flood.cbegin(), flood.cend(), [](const auto &device) {
                   return device->connection() && device->connection()->close_reason() == closedBy(QStringLiteral("busy"));
               }));
    };
    // The close may reach a device some time after its dial, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return refused() == strangers - GatewayRun::unpairedPerAddressLimit; }));
    EXPECT_EQ(unpairedConnections(), GatewayRun::unpairedPerAddressLimit);
    const QStringList lines = log.lines();
    EXPECT_EQ(std::count_if(lines.cbegin(), lines.cend(),
                            [](const QString &line) {
                                return line.endsWith(QStringLiteral(" refused: too many from 127.0.0.1 or in all"));
                            }),
              strangers - GatewayRun::unpairedPerAddressLimit);

    // Read once the connections have settled, so that the waiting streams are what makes the
    // difference.
    const int before = openDescriptors();
    Heartbeat heartbeat;
    QElapsedTimer took;
    took.start();
    constexpr int streamsEach = 100;
    // Holds the streams until the test ends, so that none goes away early with its handle.
    std::vector<std::shared_ptr<ovri::BiStream>> waiting;
    int answeredDuringFlood = 0;
    for (const auto &device : flood) {
        // Passes over the refused devices, which leaves as many as the limit allows.
        if (!device->connection() || device->connection()->close_reason())
            continue;
        // Ten bytes are not even a whole proof, and the stream is left unfinished, so the gateway
        // has to go on waiting.
        for (int i = 0; i < streamsEach; ++i)
            waiting.push_back(wait(device->open(floodProof.left(10), false)));
        // Asked after each stranger's hundred streams, so the paired device is tested as the load
        // grows and must be answered every time.
        const StreamAnswer answer = ask(paired, floodProof, FloodRequest::listAgentsWithStatus);
        if (answer.finished && answer.bytes.left(1) == statusByte(FloodStatus::admitted))
            ++answeredDuringFlood;
    }
    // Every waiting stream and every connection is a task of the run.
    const qsizetype connections = GatewayRun::unpairedPerAddressLimit + 1;
    // At least, not exactly, because the run may have other tasks as well.
    ASSERT_TRUE(waitUntil([&] { return service->run()->taskCount() >= qsizetype(waiting.size()) + connections; }));
    const int during = openDescriptors();
    const qint64 floodMs = took.elapsed();
    std::printf("descriptors before the flood %d, with %zu streams waiting %d; flood %lld ms, longest main-thread gap %lld ms\n",
                before, waiting.size(), during, static_cast<long long>(floodMs),
                static_cast<long long>(heartbeat.longestGapMs()));

    EXPECT_EQ(waiting.size(), std::size_t(GatewayRun::unpairedPerAddressLimit * streamsEach));
    // Leaves room for a few unrelated descriptors, yet far less than one stranger's hundred
    // streams would take at one each.
    EXPECT_LE(during, before + 8) << "no descriptor per waiting stream";
    EXPECT_EQ(answeredDuringFlood, GatewayRun::unpairedPerAddressLimit);
    const StreamAnswer after = ask(paired, floodProof, FloodRequest::listAgents);
    EXPECT_TRUE(after.finished);
    EXPECT_EQ(manifestOf(after).agents, roster.list);
}

// A stranger told it is not paired is let go once the answer has arrived; one
// that asks nothing, or waits for approval, after a short while; a paired
// device never this way.
TEST_F(GatewayFlood, UnpairedConnectionsCloseOnceRefusedOrIdle)
{
    TestDevice paired;
    seedPaired({pairedPhone(paired.nodeID())});
    startServing();
    dial(paired);
    ASSERT_EQ(ask(paired, floodProof, FloodRequest::listAgentsWithStatus).bytes.left(1), statusByte(FloodStatus::admitted));

    TestDevice refused;
    dial(refused);
    const StreamAnswer answer = ask(refused, floodProof, FloodRequest::listAgentsWithStatus);
    EXPECT_EQ(answer.bytes, statusByte(FloodStatus::notPaired));
    EXPECT_TRUE(answer.finished) << "the answer arrives before the connection goes";
    // The clock has not been moved, so this close follows from the answer and not from a time
    // limit.
    EXPECT_EQ(wait(refused.closed()), closedBy(QStringLiteral("not paired")));

    TestDevice approving;
    dial(approving);
    EXPECT_EQ(ask(approving, validProof(approving), FloodRequest::listAgentsWithStatus).bytes,
              statusByte(FloodStatus::pendingApproval));
    TestDevice silent;
    dial(silent);
    // The refused device is gone by now, which leaves the one awaiting approval and the silent
    // one. Pumping events then lets their timers be set before the clock moves.
    ASSERT_TRUE(waitUntil([&] { return unpairedConnections() == 2; }));
    test::pumpEvents();

    // Stops 100 ms short of the limit, and the next step of 200 ms ends 100 ms past it. The clock
    // stood still while both devices dialled, so one step covers both.
    clock.advance(GatewayService::unpairedIdleLimit - std::chrono::milliseconds(100));
    test::pumpEvents();
    EXPECT_FALSE(silent.connection()->close_reason());
    EXPECT_FALSE(approving.connection()->close_reason());
    clock.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(wait(silent.closed()), closedBy(QStringLiteral("idle")));
    EXPECT_EQ(wait(approving.closed()), closedBy(QStringLiteral("idle")));
    EXPECT_EQ(log.count(QStringLiteral("closing idle connection from unpaired phone ") + shortID(silent.nodeID())), 1);

    // The paired device has been quiet just as long on the same clock, and must still be
    // connected.
    EXPECT_FALSE(paired.connection()->close_reason());
    EXPECT_EQ(ask(paired, floodProof, FloodRequest::listAgentsWithStatus).bytes.left(1), statusByte(FloodStatus::admitted));
    EXPECT_TRUE(waitUntil([&] { return unpairedConnections() == 0; }));
}

// A stranger that never proves the pairing secret is let go after a short
// while whatever it keeps sending; a device waiting for approval only once it
// goes quiet, and a paired device never.
TEST_F(GatewayFlood, AStrangerIsLetGoAfterAShortWhileWhateverItSends)
{
    TestDevice paired;
    seedPaired({pairedPhone(paired.nodeID())});
    startServing();
    dial(paired);
    struct Stranger
    {
        const char *what;
        QByteArray stream;
        // Whether the sending side is closed after the bytes. Left open, the gateway goes on
        // waiting for the rest.
        bool finish;
    };
    // Four ways to keep a connection busy without ever proving the secret.
    const Stranger kinds[] = {
        {"an unknown request type", TestDevice::header(floodProof, 0), true},
        {"a header never finished", floodProof.left(10), false},
        {"an unpair request", TestDevice::header(floodProof, std::uint8_t(FloodRequest::unpair)), true},
        {"a push registration", TestDevice::header(floodProof, std::uint8_t(FloodRequest::registerPushToken)), true},
    };
    std::vector<std::unique_ptr<TestDevice>> strangers;
    // All of them dial while the clock stands still, so their lifetimes begin at the same instant.
    for (std::size_t i = 0; i < std::size(kinds); ++i) {
        strangers.push_back(std::make_unique<TestDevice>());
        dial(*strangers.back());
    }
    TestDevice approving;
    dial(approving);
    ASSERT_TRUE(waitUntil([&] { return unpairedConnections() == int(std::size(kinds)) + 1; }));
    std::vector<std::shared_ptr<ovri::BiStream>> held;
    const auto everyoneSpeaks = [&] {
        for (std::size_t i = 0; i < std::size(kinds); ++i) {
            // By the last rounds the strangers have been closed, and opening a stream on a closed
            // connection would fail.
            if (!strangers[i]->connection()->close_reason())
                held.push_back(wait(strangers[i]->open(kinds[i].stream, kinds[i].finish)));
        }
        // Asking again is what keeps this device from counting as idle, so it has to happen in
        // every round.
        EXPECT_EQ(ask(approving, validProof(approving), FloodRequest::listAgentsWithStatus).bytes,
                  statusByte(FloodStatus::pendingApproval));
        EXPECT_EQ(ask(paired, floodProof, FloodRequest::listAgentsWithStatus).bytes.left(1),
                  statusByte(FloodStatus::admitted));
        test::pumpEvents();
    };
    const auto step = std::chrono::seconds(3);
    // With the ten seconds the log line below names, the rounds start at 0, 3 and 6 s and leave
    // the clock at 9 s, the last step before the limit.
    for (auto at = std::chrono::seconds(0); at + step < GatewayService::unpairedLifetime; at += step) {
        everyoneSpeaks();
        clock.advance(step);
        test::pumpEvents();
    }
    for (std::size_t i = 0; i < std::size(kinds); ++i)
        EXPECT_FALSE(strangers[i]->connection()->close_reason()) << kinds[i].what;
    everyoneSpeaks();
    // Adds what is left of the lifetime: 10 % 3 is 1 s, and with the extra 100 ms the clock stands
    // at 10.1 s. The sum works as long as the lifetime is no multiple of the step.
    clock.advance(GatewayService::unpairedLifetime % step + std::chrono::milliseconds(100));
    for (std::size_t i = 0; i < std::size(kinds); ++i) {
        EXPECT_EQ(wait(strangers[i]->closed()), closedBy(QStringLiteral("no pairing request"))) << kinds[i].what;
        EXPECT_EQ(log.count(QStringLiteral("closing connection from unpaired phone %1: no pairing request within 10.0 seconds")
                                .arg(shortID(strangers[i]->nodeID()))),
                  1)
            << kinds[i].what;
    }

    // Twelve more seconds, with a question after each step. The longest silence is the 1.1 s from
    // before plus the first step, 4.1 s, which must stay below the idle limit.
    for (int i = 0; i < 4; ++i) {
        clock.advance(step);
        everyoneSpeaks();
    }
    EXPECT_FALSE(approving.connection()->close_reason()) << "past the strangers' while, still asking";
    // Nobody speaks this time, so the silence alone outlasts the limit.
    clock.advance(GatewayService::unpairedIdleLimit + std::chrono::milliseconds(100));
    EXPECT_EQ(wait(approving.closed()), closedBy(QStringLiteral("idle")));
    EXPECT_FALSE(paired.connection()->close_reason());
    EXPECT_TRUE(waitUntil([&] { return unpairedConnections() == 0; }));
}

} // namespace
} // namespace nemba::test
