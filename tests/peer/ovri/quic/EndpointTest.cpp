#include "QuicFixture.h"

#include "SecretKey.h"

namespace nemba::ovri {
namespace {

using namespace testing;

constexpr std::uint64_t endpointTwoTo62 = std::uint64_t(1) << 62;

TEST(EndpointTest, DefaultBindListsEveryInterfaceWithTheBoundPort)
{
    EndpointOptions options;
    options.alpns = QList<QByteArray>{alpnA};
    auto endpoint = wait(Endpoint::bind(options));
    const QStringList sockets = endpoint->bound_sockets();
    ASSERT_FALSE(sockets.isEmpty());
    EXPECT_TRUE(sockets.first().startsWith(QStringLiteral("0.0.0.0:")));
    const QString port = sockets.first().section(QLatin1Char(':'), -1);
    // Both families on one port, though none was asked for.
    for (const QString &socket : sockets.mid(1))
        EXPECT_EQ(socket, QStringLiteral("[::]:") + port);
    const EndpointAddr addr = endpoint->addr();
    EXPECT_EQ(addr.id(), endpoint->id());
    EXPECT_EQ(endpoint->secret_key().public_(), endpoint->id());
    EXPECT_TRUE(addr.direct_addresses().contains(QStringLiteral("127.0.0.1:") + port));
    EXPECT_FALSE(endpoint->is_closed());
    // The address as published reaches it from another endpoint.
    auto client = bindLocal();
    auto accepted = acceptOne(endpoint);
    auto conn = wait(client->connect(addr, alpnA));
    EXPECT_EQ(conn->remote_id(), endpoint->id());
    auto serverConn = wait(std::move(accepted));
    // What the client learned of the server.
    const auto known = wait(client->remote_addr(endpoint->id()));
    ASSERT_TRUE(known.has_value());
    EXPECT_FALSE(known->direct_addresses().isEmpty());
    EXPECT_EQ(wait(client->remote_addr(SecretKey::generate().public_())), std::nullopt);
    const auto stats = endpoint->stats();
    EXPECT_GT(stats.value(QStringLiteral("endpoint:accepted")).value, 0u);
    EXPECT_GT(stats.value(QStringLiteral("socket:recv_ipv4")).value, 0u);
    for (auto it = stats.begin(); it != stats.end(); ++it)
        EXPECT_TRUE(it.key().contains(QLatin1Char(':'))) << it.key().toStdString();
    wait(endpoint->close());
    EXPECT_EQ(wait(client->remote_addr(endpoint->id())).has_value(), true);
    wait(client->close());
    EXPECT_EQ(wait(client->remote_addr(endpoint->id())), std::nullopt);
}

TEST(EndpointTest, SecretKeyLengthIsChecked)
{
    for (int length : {31, 33}) {
        EndpointBuilder builder;
        const OvriError error = failureOf([&] { builder.secret_key(QByteArray(length, 'k')); });
        EXPECT_EQ(error.kind(), OvriErrorKind::InvalidInput);
        EXPECT_EQ(error.message(), QStringLiteral("invalid secret key length: %1").arg(length));
        EXPECT_EQ(error.debug_message(), error.message());
        builder.secret_key(QByteArray(32, 'k'));
    }
}

TEST(EndpointTest, TheStagingSwitchPicksTheProductionRelays)
{
    struct Case
    {
        const char *value; // null: unset
        RelayMode::Kind production;
    };
    const Case cases[] = {
        {nullptr, RelayMode::Kind::default_},
        {"1", RelayMode::Kind::staging},
        {"0", RelayMode::Kind::default_},
        {"false", RelayMode::Kind::default_},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        if (c.value)
            qputenv(stagingSwitchVariable, c.value);
        else
            qunsetenv(stagingSwitchVariable);
        EndpointBuilder production;
        production.apply_production();
        EXPECT_EQ(production.take().relayMode->kind(), c.production);
        // Relays stay off where the preset turns them off.
        EndpointBuilder disabled;
        disabled.apply_production_disable_relay();
        EXPECT_EQ(disabled.take().relayMode->kind(), RelayMode::Kind::disabled);
    }
    qunsetenv(stagingSwitchVariable);
}

TEST(EndpointTest, BindAddressesOnePerFamily)
{
    EndpointBuilder builder;
    EXPECT_EQ(failureOf([&] { builder.bind_addr(QStringLiteral("localhost:80")); }).message(),
              QStringLiteral("invalid socket address syntax"));
    builder.bind_addr(QStringLiteral("127.0.0.1:0"));
    EXPECT_EQ(failureOf([&] { builder.bind_addr(QStringLiteral("127.0.0.2:0")); }).kind(), OvriErrorKind::Internal);
    builder.bind_addr(QStringLiteral("[::1]:0"));
}

TEST(EndpointTest, ABuilderIsUsedOnce)
{
    // Nothing installed a crypto provider.
    EXPECT_EQ(failureOf(EndpointBuilder().bind()).kind(), OvriErrorKind::Internal);

    EndpointBuilder builder;
    builder.apply_minimal();
    builder.bind_addr(QStringLiteral("127.0.0.1:0"));
    auto endpoint = wait(builder.bind());
    EXPECT_EQ(failureOf(builder.bind()).message(), QStringLiteral("EndpointBuilder already consumed"));
    EXPECT_EQ(failureOf([&] { builder.bind_addr(QStringLiteral("127.0.0.1:0")); }).message(),
              QStringLiteral("EndpointBuilder already consumed"));
    EXPECT_THROW(builder.relay_mode(RelayMode::disabled()), BindingInternalError);
    wait(endpoint->close());

    // A preset that binds the builder itself leaves nothing to bind.
    class Greedy final : public Preset
    {
    public:
        void apply(std::shared_ptr<EndpointBuilder> builder) override
        {
            builder->apply_minimal();
            bound = wait(builder->bind());
        }
        std::shared_ptr<Endpoint> bound;
    };
    auto greedy = std::make_shared<Greedy>();
    EndpointOptions options;
    options.preset = greedy;
    options.bind_addr = QStringLiteral("127.0.0.1:0");
    EXPECT_EQ(failureOf(Endpoint::bind(options)).message(), QStringLiteral("EndpointBuilder already consumed"));
    wait(greedy->bound->close());
}

TEST(EndpointTest, ExternalAddressesAndRelays)
{
    auto endpoint = bindLocal();
    wait(endpoint->add_external_addr(QStringLiteral("192.0.2.7:9000")));
    EXPECT_TRUE(endpoint->addr().direct_addresses().contains(QStringLiteral("192.0.2.7:9000")));
    EXPECT_TRUE(wait(endpoint->remove_external_addr(QStringLiteral("192.0.2.7:9000"))));
    EXPECT_FALSE(wait(endpoint->remove_external_addr(QStringLiteral("192.0.2.7:9000"))));
    EXPECT_FALSE(wait(endpoint->remove_external_addr(QStringLiteral("192.0.2.8:9000"))));
    EXPECT_FALSE(endpoint->addr().direct_addresses().contains(QStringLiteral("192.0.2.7:9000")));
    for (const char *bad : {"localhost:80", "1.2.3.4"})
        EXPECT_EQ(failureOf(endpoint->add_external_addr(QString::fromLatin1(bad))).kind(), OvriErrorKind::Internal);
    wait(endpoint->insert_relay(RelayConfig{QStringLiteral("https://relay.example/"), 7842, std::nullopt}));
    wait(endpoint->insert_relay(RelayConfig{QStringLiteral("https://relay.example/"), std::nullopt, std::nullopt}));
    EXPECT_FALSE(wait(endpoint->remove_relay(QStringLiteral("https://other.example/"))));
    EXPECT_TRUE(wait(endpoint->remove_relay(QStringLiteral("https://relay.example/"))));
    EXPECT_EQ(failureOf(endpoint->remove_relay(QStringLiteral("no url"))).kind(), OvriErrorKind::Internal);
    wait(endpoint->close());
    // A closed endpoint changes nothing and still parses.
    wait(endpoint->add_external_addr(QStringLiteral("192.0.2.7:9000")));
    EXPECT_FALSE(wait(endpoint->remove_external_addr(QStringLiteral("192.0.2.7:9000"))));
    EXPECT_EQ(failureOf(endpoint->add_external_addr(QStringLiteral("1.2.3.4"))).kind(), OvriErrorKind::Internal);
}

TEST(EndpointTest, DialFailures)
{
    auto server = bindLocal();
    auto client = bindLocal();
    // An address that does not parse fails before anything is sent.
    const EndpointAddr noPort(server->id(), std::nullopt, {QStringLiteral("1.2.3.4")});
    const OvriError parse = failureOf(client->connect(noPort, alpnA));
    EXPECT_EQ(parse.kind(), OvriErrorKind::Internal);
    EXPECT_EQ(parse.message(), QStringLiteral("invalid socket address syntax"));
    const EndpointAddr badRelay(server->id(), QStringLiteral("not a url"), {});
    EXPECT_EQ(failureOf(client->connect(badRelay, alpnA)).kind(), OvriErrorKind::Internal);
    // No relays and no address lookup here: an id alone cannot be dialled.
    const EndpointAddr idOnly(server->id(), std::nullopt, {});
    EXPECT_EQ(failureOf(client->connect(idOnly, alpnA)).kind(), OvriErrorKind::Connect);
    EXPECT_EQ(failureOf(client->connect_pending(idOnly, alpnA)).kind(), OvriErrorKind::Internal);
    // A dead first address does not stop the dial: the next one answers.
    auto accepted = acceptOne(server);
    const EndpointAddr twoWays(server->id(), std::nullopt,
                               {QStringLiteral("127.0.0.1:9"), server->bound_sockets().first()});
    auto conn = wait(client->connect(twoWays, alpnA));
    EXPECT_EQ(conn->remote_id(), server->id());
    auto serverConn = wait(std::move(accepted));
}

TEST(EndpointTest, AlpnChangesApplyToLaterHandshakes)
{
    auto pair = connectPair();
    pair.server->set_alpns({alpnB});
    EXPECT_EQ(pair.clientConn->alpn(), alpnA);
    auto accepted = acceptOne(pair.server);
    auto conn = wait(pair.client->connect(addrOf(pair.server), alpnB));
    EXPECT_EQ(conn->alpn(), alpnB);
    auto serverConn = wait(std::move(accepted));
    EXPECT_EQ(failureOf(pair.client->connect(addrOf(pair.server), alpnA)).kind(), OvriErrorKind::Connect);
}

TEST(EndpointTest, ConnectionNumbersAndLimits)
{
    auto pair = connectPair();
    auto stream = wait(pair.clientConn->open_uni());
    wait(stream->write_all("hello"));
    wait(stream->finish());
    auto received = wait(pair.serverConn->accept_uni());
    EXPECT_EQ(wait(received->read_to_end(100)), QByteArray("hello"));
    const ConnectionStats client = pair.clientConn->stats();
    const ConnectionStats server = pair.serverConn->stats();
    EXPECT_GT(client.udp_tx_datagrams, 0);
    EXPECT_GT(client.udp_tx_bytes, client.udp_tx_datagrams);
    EXPECT_GT(server.udp_rx_datagrams, 0);
    EXPECT_EQ(client.lost_packets, 0);
    const QList<PathSnapshot> paths = pair.clientConn->paths();
    ASSERT_EQ(paths.size(), 1);
    EXPECT_EQ(paths.first().id, QStringLiteral("0"));
    EXPECT_TRUE(paths.first().is_ip);
    EXPECT_FALSE(paths.first().is_relay);
    EXPECT_GT(paths.first().stats.cwnd, 0u);
    EXPECT_GE(paths.first().stats.current_mtu, 1200u);
    EXPECT_TRUE(pair.clientConn->rtt().has_value());

    for (auto set : {&Connection::set_max_concurrent_bi_streams, &Connection::set_max_concurrent_uni_streams,
                     &Connection::set_receive_window}) {
        const OvriError error = failureOf([&] { (pair.serverConn.get()->*set)(endpointTwoTo62); });
        EXPECT_EQ(error.kind(), OvriErrorKind::InvalidInput);
        EXPECT_EQ(error.message(), QStringLiteral("VarIntBoundsExceeded"));
        (pair.serverConn.get()->*set)(endpointTwoTo62 - 1);
    }
    pair.serverConn->set_max_concurrent_bi_streams(0);
    pair.serverConn->set_receive_window(1 << 20);
}

TEST(EndpointTest, OpeningWaitsForThePeersStreamLimit)
{
    auto pair = connectPair();
    // The peer allows 100 at once; each finished and fully read stream gives one back.
    std::vector<std::shared_ptr<SendStream>> open;
    for (int i = 0; i < 100; ++i) {
        open.push_back(wait(pair.clientConn->open_uni()));
        wait(open.back()->write_all("x"));
        wait(open.back()->finish());
    }
    bool opened = false;
    auto extra = [](std::shared_ptr<Connection> conn, bool &opened) -> QCoro::Task<std::shared_ptr<SendStream>> {
        auto stream = co_await conn->open_uni();
        opened = true;
        co_return stream;
    }(pair.clientConn, opened);
    test::pumpEvents();
    EXPECT_FALSE(opened);
    auto first = wait(pair.serverConn->accept_uni());
    EXPECT_EQ(wait(first->read_to_end(10)), QByteArray("x"));
    auto stream = wait(std::move(extra));
    EXPECT_EQ(wait(stream->id()), QStringLiteral("client unidirectional stream 100"));
}

} // namespace
} // namespace nemba::ovri
