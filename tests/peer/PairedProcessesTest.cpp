// A device and a gateway as two processes of their own (the pair program),
// pairing over QUIC: on loopback, and across two network namespaces when the
// test may make them.
#include "TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <unistd.h>

namespace nemba::test {
namespace {

using namespace std::chrono_literals;

// One child process: lines go to its stdin, its stdout lines are kept.
class PeerProcess
{
public:
    PeerProcess(const QStringList &prefix, const QString &mode, bool anyAddress)
    {
        QStringList command = prefix;
        command << QStringLiteral(NEMBA_PAIR_PEER) << mode;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (anyAddress)
            environment.insert(QStringLiteral("NEMBA_PAIR_ANY_ADDRESS"), QStringLiteral("1"));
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
        waitUntil(
            [&] {
                for (const QString &line : std::as_const(m_lines)) {
                    found = expression.match(line);
                    if (found.hasMatch())
                        return true;
                }
                return false;
            },
            limit);
        if (!found.hasMatch())
            ADD_FAILURE() << "no line matched " << pattern.toStdString() << "; lines:\n"
                          << m_lines.join(QLatin1Char('\n')).toStdString();
        return found;
    }

    [[nodiscard]] const QStringList &lines() const { return m_lines; }

private:
    QProcess m_process;
    QStringList m_lines;
};

bool runIp(const QStringList &arguments)
{
    QProcess ip;
    ip.start(QStringLiteral("ip"), arguments);
    return ip.waitForFinished(10000) && ip.exitStatus() == QProcess::NormalExit && ip.exitCode() == 0;
}

// Two network namespaces joined by a veth pair, removed with the object.
class TwoNamespaces
{
public:
    TwoNamespaces()
    {
        const QString tag = QString::number(getpid() % 100000);
        m_names = {QStringLiteral("nemba-pair-a-") + tag, QStringLiteral("nemba-pair-b-") + tag};
        const QStringList veths{QStringLiteral("npa") + tag, QStringLiteral("npb") + tag};
        m_ready = runIp({QStringLiteral("netns"), QStringLiteral("add"), m_names[0]})
            && runIp({QStringLiteral("netns"), QStringLiteral("add"), m_names[1]})
            && runIp({QStringLiteral("link"), QStringLiteral("add"), veths[0], QStringLiteral("type"), QStringLiteral("veth"),
                      QStringLiteral("peer"), QStringLiteral("name"), veths[1]});
        for (int i = 0; m_ready && i < 2; ++i) {
            const QStringList in{QStringLiteral("-n"), m_names[i]};
            m_ready = runIp({QStringLiteral("link"), QStringLiteral("set"), veths[i], QStringLiteral("netns"), m_names[i]})
                && runIp(in + QStringList{QStringLiteral("addr"), QStringLiteral("add"),
                                          QStringLiteral("10.67.0.%1/24").arg(i + 1), QStringLiteral("dev"), veths[i]})
                && runIp(in + QStringList{QStringLiteral("link"), QStringLiteral("set"), veths[i], QStringLiteral("up")})
                && runIp(in + QStringList{QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")});
        }
    }
    ~TwoNamespaces()
    {
        for (const QString &name : m_names)
            runIp({QStringLiteral("netns"), QStringLiteral("del"), name});
    }
    TwoNamespaces(const TwoNamespaces &) = delete;
    TwoNamespaces &operator=(const TwoNamespaces &) = delete;

    [[nodiscard]] bool ready() const { return m_ready; }
    [[nodiscard]] QStringList prefix(int index) const
    {
        return {QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), m_names[index]};
    }

private:
    QStringList m_names;
    bool m_ready = false;
};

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
    TwoNamespaces namespaces;
    if (!namespaces.ready())
        GTEST_SKIP() << "ip netns and veth pairs are not available here";
    PeerProcess gateway(namespaces.prefix(0), QStringLiteral("gateway"), true);
    PeerProcess device(namespaces.prefix(1), QStringLiteral("device"), true);
    pairRunAndRemove(gateway, device);
}

} // namespace
} // namespace nemba::test
