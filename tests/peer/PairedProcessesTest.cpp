// A device and a gateway as two processes of their own (the pair program),
// pairing over QUIC: on loopback, and across two network namespaces when the
// test may make them.
#include "NetworkNamespaces.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace nemba::test {
namespace {

using namespace std::chrono_literals;

// One child process: lines go to its stdin, its stdout lines are kept.
class PeerProcess
{
public:
    PeerProcess(const QStringList &prefix, const QString &mode, bool anyAddress,
                const QHash<QString, QString> &variables = {})
    {
        QStringList command = prefix;
        command << QStringLiteral(NEMBA_PAIR_PEER) << mode;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (anyAddress)
            environment.insert(QStringLiteral("NEMBA_PAIR_ANY_ADDRESS"), QStringLiteral("1"));
        for (auto it = variables.cbegin(); it != variables.cend(); ++it)
            environment.insert(it.key(), it.value());
        m_process.setProcessEnvironment(environment);
        // Its "log" lines on stdout say what the tests need; the console log stays out of the way.
        m_process.setStandardErrorFile(QProcess::nullDevice());
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine())
                m_lines.append(QString::fromUtf8(m_process.readLine()).chopped(1));
        });
        m_process.start(command.takeFirst(), command);
    }
    ~PeerProcess()
    {
        send(QStringLiteral("quit"));
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(1000);
    }
    PeerProcess(const PeerProcess &) = delete;
    PeerProcess &operator=(const PeerProcess &) = delete;

    void send(const QString &line) { m_process.write(line.toUtf8() + '\n'); }

    // The first line from the start that matches, waiting for it; empty match when none came.
    QRegularExpressionMatch waitFor(const QString &pattern, std::chrono::milliseconds limit = 20s)
    {
        const QRegularExpression expression(QStringLiteral("^") + pattern + QStringLiteral("$"));
        QRegularExpressionMatch found;
        const bool matched = waitUntil(
            [&] {
                for (const QString &line : std::as_const(m_lines)) {
                    found = expression.match(line);
                    if (found.hasMatch())
                        return true;
                }
                return false;
            },
            limit);
        if (!matched)
            ADD_FAILURE() << "no line matched " << pattern.toStdString() << "; lines:\n"
                          << m_lines.join(QLatin1Char('\n')).toStdString();
        return found;
    }

    [[nodiscard]] const QStringList &lines() const { return m_lines; }
    // Forgets the lines so far: the next waitFor sees only what comes after.
    void clearLines() { m_lines.clear(); }

private:
    QProcess m_process;
    QStringList m_lines;
};

// The gateway's end of the pair and the device's, on a subnet of their own.
class PairNamespaces : public TwoNamespaces
{
public:
    PairNamespaces()
        : TwoNamespaces(QStringLiteral("pair"), {QStringList{QStringLiteral("10.67.0.1/24")},
                                                  QStringList{QStringLiteral("10.67.0.2/24")}})
    {
    }
};

// The device adds the computer from its code, waits for approval and gets the
// computer's agent as a bot; its id, empty on failure.
QString pairAndFindTheBot(PeerProcess &gateway, PeerProcess &device)
{
    const QString code = gateway.waitFor(QStringLiteral("code (nemba-pair:.+)")).captured(1);
    if (code.isEmpty())
        return {};
    device.send(QStringLiteral("add ") + code);
    const QString computerID = device.waitFor(QStringLiteral("added (\\S+)")).captured(1);
    if (computerID.isEmpty())
        return {};
    device.waitFor(QStringLiteral("computer offline Approve this connection on your computer\u2026"));
    gateway.send(QStringLiteral("approve"));
    gateway.waitFor(QStringLiteral("approved 1"));
    device.waitFor(QStringLiteral("computer connected"), 30s);
    return device.waitFor(QStringLiteral("bot (\\S+) %1 Writer").arg(computerID)).captured(1);
}

// The device adds the computer from its code, waits for approval, gets the
// computer's agent as a bot, runs a turn and a stopped turn, and removes the
// computer, which the gateway hears.
void pairRunAndRemove(PeerProcess &gateway, PeerProcess &device)
{
    const QString code = gateway.waitFor(QStringLiteral("code (nemba-pair:.+)")).captured(1);
    ASSERT_FALSE(code.isEmpty());
    device.send(QStringLiteral("add ") + code);
    const QString computerID = device.waitFor(QStringLiteral("added (\\S+)")).captured(1);
    ASSERT_FALSE(computerID.isEmpty());
    device.waitFor(QStringLiteral("computer offline Approve this connection on your computer\u2026"));
    const QString phone = gateway.waitFor(QStringLiteral("log phone (\\S+) proved the secret; awaiting approval")).captured(1);
    ASSERT_FALSE(phone.isEmpty());
    EXPECT_FALSE(device.lines().contains(QStringLiteral("computer connected")));

    gateway.send(QStringLiteral("approve"));
    gateway.waitFor(QStringLiteral("approved 1"));
    // The next check, a few seconds on, is admitted.
    device.waitFor(QStringLiteral("computer connected"), 30s);
    const QString bot = device.waitFor(QStringLiteral("bot (\\S+) %1 Writer").arg(computerID)).captured(1);
    ASSERT_FALSE(bot.isEmpty());

    device.send(QStringLiteral("turn %1 Hi").arg(bot));
    device.waitFor(QStringLiteral("result Hello there"));
    gateway.waitFor(QStringLiteral("agent send Hi"));
    const qsizetype first = device.lines().indexOf(QStringLiteral("delta Hello "));
    ASSERT_GE(first, 0);
    EXPECT_EQ(device.lines().mid(first, 3),
              (QStringList{QStringLiteral("delta Hello "), QStringLiteral("delta there"), QStringLiteral("result Hello there")}));

    device.send(QStringLiteral("turn %1 Go on").arg(bot));
    device.waitFor(QStringLiteral("delta Working"));
    device.send(QStringLiteral("stop"));
    device.waitFor(QStringLiteral("stopped"));
    gateway.waitFor(QStringLiteral("agent stopped"));

    device.send(QStringLiteral("remove"));
    gateway.waitFor(QStringLiteral("log phone %1 unpaired itself").arg(QRegularExpression::escape(phone)));
}

TEST(PairedProcessesTest, TwoProcessesPairRunATurnAndUnpairOnLoopback)
{
    PeerProcess gateway({}, QStringLiteral("gateway"), false);
    PeerProcess device({}, QStringLiteral("device"), false);
    pairRunAndRemove(gateway, device);
}

TEST(PairedProcessesTest, TwoProcessesPairAcrossNetworkNamespaces)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make network namespaces";
    PairNamespaces namespaces;
    if (!namespaces.ready())
        GTEST_SKIP() << "ip netns and veth pairs are not available here";
    PeerProcess gateway(namespaces.prefix(0), QStringLiteral("gateway"), true);
    PeerProcess device(namespaces.prefix(1), QStringLiteral("device"), true);
    pairRunAndRemove(gateway, device);
}

TEST(PairedProcessesTest, AcrossNetworkNamespacesTheDeviceGetsBackInOnceTheGatewayRestarts)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make network namespaces";
    PairNamespaces namespaces;
    if (!namespaces.ready())
        GTEST_SKIP() << "ip netns and veth pairs are not available here";
    QTemporaryDir scratch;
    // The keyring items outlive the gateway process: its key, port and paired devices.
    const QHash<QString, QString> keychain{
        {QStringLiteral("NEMBA_PAIR_KEYCHAIN"), scratch.filePath(QStringLiteral("keychain.json"))}};
    auto gateway = std::make_unique<PeerProcess>(namespaces.prefix(0), QStringLiteral("gateway"), true, keychain);
    PeerProcess device(namespaces.prefix(1), QStringLiteral("device"), true);
    const QString bot = pairAndFindTheBot(*gateway, device);
    ASSERT_FALSE(bot.isEmpty());
    device.send(QStringLiteral("turn %1 Hi").arg(bot));
    device.waitFor(QStringLiteral("result Hello there"));

    // The computer quits: the device sees the link go and no longer shows it connected.
    device.clearLines();
    gateway.reset();
    device.waitFor(QStringLiteral("computer connecting"), 5s);

    gateway = std::make_unique<PeerProcess>(namespaces.prefix(0), QStringLiteral("gateway"), true, keychain);
    gateway->waitFor(QStringLiteral("code (nemba-pair:.+)"));
    QElapsedTimer back;
    back.start();
    device.send(QStringLiteral("turn %1 Still there").arg(bot));
    device.waitFor(QStringLiteral("result Hello there"), 10s);
    gateway->waitFor(QStringLiteral("agent send Still there"));
    EXPECT_LT(back.elapsed(), 5000) << "answered without pairing again, and soon";
    RecordProperty("restart_answer_ms", int(back.elapsed()));
}

TEST(PairedProcessesTest, AcrossNetworkNamespacesALinkCutOffIsNoticedAndTheDeviceGetsBackInOnceTheNetworkIsBack)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make network namespaces";
    PairNamespaces namespaces;
    if (!namespaces.ready())
        GTEST_SKIP() << "ip netns and veth pairs are not available here";
    PeerProcess gateway(namespaces.prefix(0), QStringLiteral("gateway"), true);
    // A silent link is given up after 1.5 s instead of 10 s.
    PeerProcess device(namespaces.prefix(1), QStringLiteral("device"), true,
                       {{QStringLiteral("NEMBA_PAIR_LINK_IDLE_MS"), QStringLiteral("1500")}});
    const QString bot = pairAndFindTheBot(gateway, device);
    ASSERT_FALSE(bot.isEmpty());
    device.send(QStringLiteral("turn %1 Hi").arg(bot));
    device.waitFor(QStringLiteral("result Hello there"));

    // The network between them goes: nothing is said, the idle link is noticed gone all the same.
    device.clearLines();
    QElapsedTimer cut;
    cut.start();
    ASSERT_TRUE(namespaces.setLinkUp(1, false));
    device.waitFor(QStringLiteral("computer connecting"), 4s);
    RecordProperty("outage_noticed_ms", int(cut.elapsed()));

    // Back: the next turn gets through at once (the agent's second turn streams "Working").
    ASSERT_TRUE(namespaces.setLinkUp(1, true));
    QElapsedTimer back;
    back.start();
    device.send(QStringLiteral("turn %1 Still there").arg(bot));
    device.waitFor(QStringLiteral("delta Working"), 10s);
    gateway.waitFor(QStringLiteral("agent send Still there"));
    EXPECT_LT(back.elapsed(), 5000);
    RecordProperty("outage_answer_ms", int(back.elapsed()));
    device.send(QStringLiteral("stop"));
    device.waitFor(QStringLiteral("stopped"));
}

// A gateway and a device in two network namespaces, paired, with the device's
// bot found. Its links are given up after 1.5 s of silence and its replies
// wait 8 s for the computer: a tenth or so of the 10 s and two minutes people
// get, with the cuts scaled alike.
class PairedAcrossNamespaces : public ::testing::Test
{
protected:
    static constexpr std::chrono::milliseconds patience{8000};

    std::unique_ptr<PairNamespaces> namespaces;
    std::unique_ptr<PeerProcess> gateway;
    std::unique_ptr<PeerProcess> device;
    QTemporaryDir scratch;
    QString bot;

    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to make network namespaces";
        namespaces = std::make_unique<PairNamespaces>();
        if (!namespaces->ready())
            GTEST_SKIP() << "ip netns and veth pairs are not available here";
    }

    void start(const QString &turns, std::chrono::milliseconds devicePatience = patience)
    {
        startGateway(turns);
        device = std::make_unique<PeerProcess>(
            namespaces->prefix(1), QStringLiteral("device"), true,
            QHash<QString, QString>{{QStringLiteral("NEMBA_PAIR_LINK_IDLE_MS"), QStringLiteral("1500")},
                                    {QStringLiteral("NEMBA_PAIR_PATIENCE_MS"), QString::number(devicePatience.count())}});
        bot = pairAndFindTheBot(*gateway, *device);
        ASSERT_FALSE(bot.isEmpty());
    }

    void startGateway(const QString &turns)
    {
        gateway = std::make_unique<PeerProcess>(
            namespaces->prefix(0), QStringLiteral("gateway"), true,
            QHash<QString, QString>{{QStringLiteral("NEMBA_PAIR_TURNS"), turns},
                                    {QStringLiteral("NEMBA_PAIR_KEYCHAIN"), scratch.filePath(QStringLiteral("keychain.json"))}});
    }

    void cut() { ASSERT_TRUE(namespaces->setLinkUp(1, false)); }
    void reconnect() { ASSERT_TRUE(namespaces->setLinkUp(1, true)); }

    // Lets `span` pass with both processes heard.
    static void hold(std::chrono::milliseconds span)
    {
        runEventsFor(span);
    }

    [[nodiscard]] QStringList deviceLines(const QString &prefix) const
    {
        QStringList found;
        for (const QString &line : device->lines()) {
            if (line.startsWith(prefix))
                found.append(line);
        }
        return found;
    }
};

TEST_F(PairedAcrossNamespaces, AReplyOutlivesCutsOfTheNetworkMidReplyWholeInOrderAndOnce)
{
    start(QStringLiteral("words:4,words:4"));
    // Past the link's idle limit, and most of the reply's patience.
    for (const std::chrono::milliseconds span : {std::chrono::milliseconds(2500), std::chrono::milliseconds(6000)}) {
        SCOPED_TRACE(span.count());
        device->clearLines();
        device->send(QStringLiteral("turn %1 Write").arg(bot));
        device->waitFor(QStringLiteral("delta w1 "));
        cut();
        // The agent goes on while the device is away.
        gateway->send(QStringLiteral("next"));
        gateway->send(QStringLiteral("next"));
        hold(span);
        EXPECT_TRUE(deviceLines(QStringLiteral("failed")).isEmpty());
        reconnect();
        QElapsedTimer back;
        back.start();
        device->waitFor(QStringLiteral("delta w2 "), 10s);
        RecordProperty("cut_" + std::to_string(span.count()) + "_next_word_ms", int(back.elapsed()));
        device->waitFor(QStringLiteral("delta w3 "));
        gateway->send(QStringLiteral("next"));
        device->waitFor(QStringLiteral("result w1 w2 w3 w4 "));
        EXPECT_EQ(deviceLines(QStringLiteral("delta")),
                  (QStringList{QStringLiteral("delta w1 "), QStringLiteral("delta w2 "), QStringLiteral("delta w3 "),
                               QStringLiteral("delta w4 ")}));
    }
}

TEST_F(PairedAcrossNamespaces, AnApprovalOutlivesACutAnsweredOnceTheNetworkIsBackOrWhileItIsDown)
{
    start(QStringLiteral("ask,ask"));
    for (const bool answerDuringTheCut : {false, true}) {
        SCOPED_TRACE(answerDuringTheCut);
        device->clearLines();
        gateway->clearLines();
        device->send(QStringLiteral("turn %1 Clean").arg(bot));
        device->waitFor(QStringLiteral("interaction cleanup"));
        cut();
        if (answerDuringTheCut)
            device->send(QStringLiteral("answer cleanup allow"));
        hold(std::chrono::milliseconds(4000));
        EXPECT_TRUE(deviceLines(QStringLiteral("failed")).isEmpty());
        EXPECT_TRUE(deviceLines(QStringLiteral("answer")).isEmpty()) << "nothing is answered while the network is down";
        reconnect();
        if (!answerDuringTheCut)
            device->send(QStringLiteral("answer cleanup allow"));
        device->waitFor(QStringLiteral("answered cleanup"), 10s);
        gateway->waitFor(QStringLiteral("agent answered allow"));
        device->waitFor(QStringLiteral("result Checking Cleaned up."));
        EXPECT_EQ(deviceLines(QStringLiteral("delta")),
                  (QStringList{QStringLiteral("delta Checking "), QStringLiteral("delta Cleaned up.")}));
        EXPECT_EQ(gateway->lines().count(QStringLiteral("agent answered allow")), 1);
    }
}

TEST_F(PairedAcrossNamespaces, ACutLongerThanTheReplysPatienceFailsTheTurnSayingSo)
{
    start(QStringLiteral("words:3"), std::chrono::milliseconds(3000));
    device->send(QStringLiteral("turn %1 Write").arg(bot));
    device->waitFor(QStringLiteral("delta w1 "));
    QElapsedTimer down;
    down.start();
    cut();
    device->waitFor(QStringLiteral("failed Not connected. It may be off, or unreachable right now."), 15s);
    // The drop is noticed after about the idle limit; the patience runs from there.
    EXPECT_GE(down.elapsed(), 3000);
    reconnect();
}

TEST_F(PairedAcrossNamespaces, AComputerRestartedMidTurnSaysTheTurnWentWithIt)
{
    start(QStringLiteral("words:3"));
    device->send(QStringLiteral("turn %1 Write").arg(bot));
    device->waitFor(QStringLiteral("delta w1 "));
    gateway.reset();
    startGateway(QStringLiteral("words:3"));
    gateway->waitFor(QStringLiteral("code (nemba-pair:.+)"));
    device->waitFor(QStringLiteral("failed The computer no longer has this reply: Nemba may have restarted there while it ran."),
                    15s);
    EXPECT_FALSE(gateway->lines().contains(QStringLiteral("agent send Write"))) << "the turn is not run again";
}

TEST_F(PairedAcrossNamespaces, AForgottenDeviceSaysItIsNoLongerPairedAndAsksTheComputerNothingMore)
{
    start(QStringLiteral("words:3,words:3,words:3"));
    device->send(QStringLiteral("turn %1 Write").arg(bot));
    device->waitFor(QStringLiteral("delta w1 "));
    gateway->send(QStringLiteral("forget"));
    const QString notPaired
        = QStringLiteral("This device is no longer paired. Scan a new pairing code from that computer to connect again.");
    device->waitFor(QStringLiteral("failed ") + QRegularExpression::escape(notPaired), 15s);
    device->waitFor(QStringLiteral("bot status ") + QRegularExpression::escape(notPaired), 15s);
    gateway->waitFor(QStringLiteral("agent stopped"));

    // Whatever the device does from now on, the computer hears nothing of it.
    hold(std::chrono::milliseconds(1000));
    gateway->clearLines();
    for (int attempt = 0; attempt < 2; ++attempt) {
        device->clearLines();
        device->send(QStringLiteral("turn %1 Again").arg(bot));
        device->waitFor(QStringLiteral("failed ") + QRegularExpression::escape(notPaired));
    }
    hold(std::chrono::milliseconds(5000));
    QStringList heard;
    for (const QString &line : gateway->lines()) {
        if (line.startsWith(QLatin1String("log accepted connection")) || line.startsWith(QLatin1String("log auth failed"))
            || line.startsWith(QLatin1String("log stream refused")) || line.startsWith(QLatin1String("agent send")))
            heard.append(line);
    }
    EXPECT_TRUE(heard.isEmpty()) << heard.join(u'\n').toStdString();
}

} // namespace
} // namespace nemba::test
