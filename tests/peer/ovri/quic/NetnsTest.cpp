#include "QuicFixture.h"

#include "EndpointTicket.h"

#include <QProcess>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace nemba::ovri {
namespace {

using namespace testing;

bool runIp(const QStringList &arguments)
{
    QProcess ip;
    ip.start(QStringLiteral("ip"), arguments);
    return ip.waitForFinished(10000) && ip.exitStatus() == QProcess::NormalExit && ip.exitCode() == 0;
}

// Two network namespaces joined by a veth pair: 10.66.0.1 and 10.66.0.2.
// Made by the test and removed with it.
class TwoNamespaces
{
public:
    TwoNamespaces()
    {
        const QString tag = QString::number(getpid() % 100000);
        m_names = {QStringLiteral("nemba-quic-a-") + tag, QStringLiteral("nemba-quic-b-") + tag};
        const QString vethA = QStringLiteral("nqa") + tag;
        const QString vethB = QStringLiteral("nqb") + tag;
        m_ready = runIp({QStringLiteral("netns"), QStringLiteral("add"), m_names[0]})
            && runIp({QStringLiteral("netns"), QStringLiteral("add"), m_names[1]})
            && runIp({QStringLiteral("link"), QStringLiteral("add"), vethA, QStringLiteral("type"), QStringLiteral("veth"),
                      QStringLiteral("peer"), QStringLiteral("name"), vethB})
            && runIp({QStringLiteral("link"), QStringLiteral("set"), vethA, QStringLiteral("netns"), m_names[0]})
            && runIp({QStringLiteral("link"), QStringLiteral("set"), vethB, QStringLiteral("netns"), m_names[1]});
        for (int i = 0; m_ready && i < 2; ++i) {
            const QString veth = i == 0 ? vethA : vethB;
            const QString address = i == 0 ? QStringLiteral("10.66.0.1/24") : QStringLiteral("10.66.0.2/24");
            const QStringList in{QStringLiteral("-n"), m_names[i]};
            m_ready = runIp(in + QStringList{QStringLiteral("addr"), QStringLiteral("add"), address,
                                             QStringLiteral("dev"), veth})
                && runIp(in + QStringList{QStringLiteral("link"), QStringLiteral("set"), veth, QStringLiteral("up")})
                && runIp(in + QStringList{QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
                                          QStringLiteral("up")});
        }
    }
    ~TwoNamespaces()
    {
        // Removing a namespace removes its end of the veth pair, and so the pair.
        for (const QString &name : m_names)
            runIp({QStringLiteral("netns"), QStringLiteral("del"), name});
    }
    TwoNamespaces(const TwoNamespaces &) = delete;
    TwoNamespaces &operator=(const TwoNamespaces &) = delete;

    [[nodiscard]] bool ready() const { return m_ready; }

    // Runs `work` on this thread inside namespace `index`; sockets made there
    // stay in it.
    template<typename F>
    auto inside(int index, F work)
    {
        const int home = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const QByteArray path = QStringLiteral("/var/run/netns/%1").arg(m_names[index]).toLocal8Bit();
        const int target = open(path.constData(), O_RDONLY | O_CLOEXEC);
        struct Back
        {
            int home;
            int target;
            ~Back()
            {
                setns(home, CLONE_NEWNET);
                close(home);
                close(target);
            }
        } back{home, target};
        if (setns(target, CLONE_NEWNET) != 0)
            throw std::runtime_error("setns failed");
        return work();
    }

private:
    QStringList m_names;
    bool m_ready = false;
};

TEST(NetnsTest, ADialByTicketCrossesNamespaces)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make network namespaces";
    TwoNamespaces namespaces;
    if (!namespaces.ready())
        GTEST_SKIP() << "ip netns and veth pairs are not available here";

    EndpointOptions options;
    options.preset = preset_minimal();
    options.alpns = QList<QByteArray>{alpnA};
    auto server = namespaces.inside(0, [&] { return wait(Endpoint::bind(options)); });
    auto client = namespaces.inside(1, [&] { return wait(Endpoint::bind(options)); });
    // The ticket lists the server's addresses as seen in its namespace,
    // its own loopback among them; only the veth address answers.
    const QString ticket = namespaces.inside(0, [&] { return EndpointTicket::from_addr(server->addr()).toString(); });
    const EndpointAddr target = EndpointTicket::from_string(ticket).endpoint_addr();
    EXPECT_TRUE(target.direct_addresses().contains(QStringLiteral("10.66.0.1:") + server->bound_sockets().first().section(QLatin1Char(':'), -1)));
    auto accepted = acceptOne(server);
    auto conn = wait(client->connect(target, alpnA));
    auto serverConn = wait(std::move(accepted));
    EXPECT_EQ(conn->remote_id(), server->id());
    EXPECT_EQ(serverConn->remote_id(), client->id());
    auto bi = wait(conn->open_bi());
    wait(bi->send()->write_all("across"));
    wait(bi->send()->finish());
    EXPECT_EQ(wait(wait(serverConn->accept_bi())->recv()->read_to_end(100)), QByteArray("across"));
    wait(client->close());
    wait(server->close());
}

TEST(NetnsTest, ADialByTicketOnLoopback)
{
    EndpointOptions options;
    options.preset = preset_minimal();
    options.alpns = QList<QByteArray>{alpnA};
    auto server = wait(Endpoint::bind(options));
    auto client = bindLocal();
    const EndpointAddr target = EndpointTicket::from_string(EndpointTicket::from_addr(server->addr()).toString()).endpoint_addr();
    auto accepted = acceptOne(server);
    auto conn = wait(client->connect(target, alpnA));
    auto serverConn = wait(std::move(accepted));
    EXPECT_EQ(conn->remote_id(), server->id());
    wait(client->close());
    wait(server->close());
}

} // namespace
} // namespace nemba::ovri
