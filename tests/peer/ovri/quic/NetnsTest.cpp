#include "QuicFixture.h"

#include "EndpointTicket.h"
#include "NetworkNamespaces.h"

namespace nemba::ovri {
namespace {

using namespace testing;

TEST(NetnsTest, ADialByTicketCrossesNamespaces)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make network namespaces";
    // 10.66.0.1 and 10.66.0.2.
    const test::TwoNamespaces namespaces(QStringLiteral("quic"), {QStringList{QStringLiteral("10.66.0.1/24")},
                                                                    QStringList{QStringLiteral("10.66.0.2/24")}});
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
