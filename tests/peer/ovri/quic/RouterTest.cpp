#include "QuicFixture.h"
#include "Recorders.h"

#include <QSet>

namespace nemba::ovri {
namespace {

using namespace testing;

class RecordingHandler final : public ProtocolHandler
{
public:
    QCoro::Task<> accept(std::shared_ptr<Connection> conn) override
    {
        alpns << conn->alpn();
        // Kept, so that the peer's handshake completes whatever the call does.
        kept << conn;
        co_await behaviour.run();
    }
    QCoro::Task<> shutdown() override
    {
        ++shutdowns;
        co_return;
    }

    Behaviour behaviour;
    QList<QByteArray> alpns;
    QList<std::shared_ptr<Connection>> kept;
    int shutdowns = 0;
};

class FixedCreator final : public ProtocolCreator
{
public:
    explicit FixedCreator(std::shared_ptr<ProtocolHandler> handler)
        : m_handler(std::move(handler))
    {
    }
    std::shared_ptr<ProtocolHandler> create(std::shared_ptr<Endpoint> endpoint) override
    {
        ++creates;
        endpoints << endpoint.get();
        return m_handler;
    }

    int creates = 0;
    QList<const Endpoint *> endpoints;

private:
    std::shared_ptr<ProtocolHandler> m_handler;
};

using Protocols = QMap<QByteArray, std::shared_ptr<ProtocolCreator>>;

std::shared_ptr<Endpoint> bindServing(Protocols protocols, QList<QByteArray> alpns = {alpnA})
{
    EndpointOptions options;
    options.preset = std::make_shared<TestPreset>(quic::TestSettings{});
    options.bind_addr = QStringLiteral("127.0.0.1:0");
    options.alpns = alpns;
    options.protocols = std::move(protocols);
    return wait(Endpoint::bind(options));
}

QCoro::Task<std::shared_ptr<Connection>> dial(std::shared_ptr<Endpoint> client, std::shared_ptr<Endpoint> server,
                                              QByteArray alpn)
{
    co_return co_await client->connect(addrOf(server), std::move(alpn));
}

TEST(RouterTest, HandlersReplaceTheAdvertisedAlpnsAndReceiveTheirConnections)
{
    // Handlers that keep their connections open while the test looks.
    auto forB = std::make_shared<RecordingHandler>();
    auto forAB = std::make_shared<RecordingHandler>();
    forB->behaviour.hold();
    forAB->behaviour.hold();
    auto creatorB = std::make_shared<FixedCreator>(forB);
    auto creatorAB = std::make_shared<FixedCreator>(forAB);
    auto server = bindServing({{"b", creatorB}, {"ab", creatorAB}}, {"a"});

    // Byte order: a key that starts another comes first.
    EXPECT_EQ(server->test_alpns(), (QList<QByteArray>{"ab", "b"}));
    EXPECT_EQ(creatorB->creates, 1);
    EXPECT_EQ(creatorAB->creates, 1);
    // Each creator got an object of its own, not the one bind returned.
    ASSERT_EQ(creatorB->endpoints.size(), 1);
    EXPECT_NE(creatorB->endpoints.first(), creatorAB->endpoints.first());
    EXPECT_NE(creatorB->endpoints.first(), server.get());

    auto client = bindLocal({.alpns = {"a"}});
    auto connB = wait(dial(client, server, "b"));
    auto connAB = wait(dial(client, server, "ab"));
    ASSERT_TRUE(test::waitUntil([&] { return forB->alpns.size() == 1 && forAB->alpns.size() == 1; }));
    EXPECT_EQ(forB->alpns, QList<QByteArray>{"b"});
    EXPECT_EQ(forAB->alpns, QList<QByteArray>{"ab"});

    // The ALPN from `alpns` is no longer accepted: the handshake fails.
    const OvriError refused = failureOf(dial(client, server, "a"));
    EXPECT_EQ(refused.kind(), OvriErrorKind::Connect);
    EXPECT_EQ(forB->behaviour.calls() + forAB->behaviour.calls(), 2);
    wait(server->close());
}

TEST(RouterTest, AnEmptyProtocolMapStartsNoRouter)
{
    auto server = bindServing({}, {alpnA});
    EXPECT_EQ(server->test_alpns(), QList<QByteArray>{alpnA});
    auto client = bindLocal();
    // Nobody else takes the attempt: it reaches accept_next.
    auto pair = wait(connectPairTask(server, client, alpnA));
    EXPECT_EQ(pair.serverConn->alpn(), alpnA);
}

TEST(RouterTest, AFailingHandlerIsLoggedAndServesTheNextConnection)
{
    LogCapture log;
    auto handler = std::make_shared<RecordingHandler>();
    handler->behaviour.throwFromCall(1);
    auto server = bindServing({{alpnA, std::make_shared<FixedCreator>(handler)}});
    auto client = bindLocal();

    auto first = wait(dial(client, server, alpnA));
    ASSERT_TRUE(test::waitUntil([&] { return !log.warnings().isEmpty(); }));
    EXPECT_EQ(log.warnings(), QStringList{"Handling incoming connection ended with error: Error"});

    auto second = wait(dial(client, server, alpnA));
    ASSERT_TRUE(test::waitUntil([&] { return handler->behaviour.calls() == 2; }));
    wait(server->close());
    EXPECT_EQ(log.warnings().size(), 1);
}

TEST(RouterTest, CloseShutsDownEveryEntryAndAbandonsRunningAccepts)
{
    // One handler for two ALPNs, holding every connection it gets.
    auto handler = std::make_shared<RecordingHandler>();
    handler->behaviour.hold();
    auto creator = std::make_shared<FixedCreator>(handler);
    auto server = bindServing({{alpnA, creator}, {alpnB, creator}});
    auto client = bindLocal();

    auto one = wait(dial(client, server, alpnA));
    auto two = wait(dial(client, server, alpnA));
    // Both connections are handled at once on the one handler.
    ASSERT_TRUE(test::waitUntil([&] { return handler->behaviour.running() == 2; }));

    EXPECT_FALSE(server->is_closed());
    wait(server->close());
    EXPECT_TRUE(server->is_closed());
    EXPECT_EQ(handler->shutdowns, 2);
    // The abandoned calls see their cancellation.
    ASSERT_TRUE(test::waitUntil([&] { return handler->behaviour.cancelled() == 2; }));

    // A second close returns at once and calls nothing again.
    wait(server->close());
    EXPECT_EQ(handler->shutdowns, 2);
    EXPECT_EQ(wait(server->accept_next()), nullptr);
}

TEST(RouterTest, AcceptNextBesideTheRouterGetsOnlyTheRest)
{
    auto handler = std::make_shared<RecordingHandler>();
    handler->behaviour.hold();
    auto server = bindServing({{alpnA, std::make_shared<FixedCreator>(handler)}});
    auto client = bindLocal();

    QList<std::shared_ptr<Connection>> mine;
    auto taking = [](std::shared_ptr<Endpoint> server, QList<std::shared_ptr<Connection>> &mine) -> QCoro::Task<> {
        while (auto incoming = co_await server->accept_next()) {
            auto accepting = co_await incoming->accept();
            mine << co_await accepting->connect();
        }
    }(server, mine);

    constexpr int attempts = 6;
    QList<std::shared_ptr<Connection>> conns;
    for (int i = 0; i < attempts; ++i)
        conns << wait(dial(client, server, alpnA));
    // Every attempt went to exactly one of the two.
    ASSERT_TRUE(test::waitUntil([&] { return handler->behaviour.calls() + mine.size() == attempts; }));
    wait(server->close());
    wait(std::move(taking));
    EXPECT_EQ(handler->behaviour.calls() + mine.size(), attempts);
}

TEST(RouterTest, ReleasingTheEndpointShutsTheRouterDown)
{
    auto handler = std::make_shared<RecordingHandler>();
    auto server = bindServing({{alpnA, std::make_shared<FixedCreator>(handler)}});
    server.reset();
    ASSERT_TRUE(test::waitUntil([&] { return handler->shutdowns == 1; }));
    // The router let go of the handler once done.
    ASSERT_TRUE(test::waitUntil([&] { return handler.use_count() == 1; }));
}

} // namespace
} // namespace nemba::ovri
