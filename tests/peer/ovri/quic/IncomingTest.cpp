#include "QuicFixture.h"

namespace nemba::ovri {
namespace {

using namespace testing;

void expectConsumed(const OvriError &error, const char *object)
{
    EXPECT_EQ(error.kind(), OvriErrorKind::Internal);
    EXPECT_EQ(error.message(), QStringLiteral("%1 has already been consumed").arg(QLatin1String(object)));
}

struct Attempt
{
    std::shared_ptr<Endpoint> server;
    std::shared_ptr<Endpoint> client;
    QCoro::Task<std::shared_ptr<Connection>> dialling;
    std::shared_ptr<Incoming> incoming;
};

Attempt attempt(LocalOptions clientOptions = {})
{
    auto server = bindLocal();
    auto client = bindLocal(clientOptions);
    auto dialling = client->connect(addrOf(server), alpnA);
    auto incoming = wait(server->accept_next());
    return Attempt{server, client, std::move(dialling), incoming};
}

TEST(IncomingTest, AcceptTwiceConsumesOnce)
{
    auto a = attempt();
    auto accepting = wait(a.incoming->accept());
    expectConsumed(failureOf(a.incoming->accept()), "Incoming");
    expectConsumed(failureOf(a.incoming->remote_addr()), "Incoming");
    // The ALPN may be read again and again until the handshake is taken.
    EXPECT_EQ(wait(accepting->alpn()), alpnA);
    EXPECT_EQ(wait(accepting->alpn()), alpnA);
    auto conn = wait(accepting->connect());
    EXPECT_EQ(conn->side(), Side::Server);
    expectConsumed(failureOf(accepting->alpn()), "Accepting");
    expectConsumed(failureOf(accepting->connect()), "Accepting");
    EXPECT_EQ(wait(std::move(a.dialling))->side(), Side::Client);
}

TEST(IncomingTest, RefuseAfterLookingAtTheAddresses)
{
    auto a = attempt();
    const IncomingAddr remote = wait(a.incoming->remote_addr());
    ASSERT_TRUE(std::holds_alternative<IncomingAddr::Ip>(remote.value));
    EXPECT_EQ(std::get<IncomingAddr::Ip>(remote.value).addr, a.client->bound_sockets().first());
    const IncomingLocalAddr local = wait(a.incoming->local_addr());
    ASSERT_TRUE(std::holds_alternative<IncomingLocalAddr::Ip>(local.value));
    EXPECT_EQ(std::get<IncomingLocalAddr::Ip>(local.value).addr, QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(wait(a.incoming->remote_addr_validated()));
    wait(a.incoming->refuse());
    expectConsumed(failureOf(a.incoming->remote_addr()), "Incoming");
    expectConsumed(failureOf(a.incoming->local_addr()), "Incoming");
    const OvriError refused = failureOf(std::move(a.dialling));
    EXPECT_EQ(refused.kind(), OvriErrorKind::Connect);
    EXPECT_TRUE(refused.message().contains(QStringLiteral("CONNECTION_REFUSED"))) << refused.message().toStdString();
}

TEST(IncomingTest, DroppingAnUndecidedAttemptRefusesIt)
{
    auto a = attempt();
    a.incoming.reset();
    EXPECT_EQ(failureOf(std::move(a.dialling)).kind(), OvriErrorKind::Connect);
}

TEST(IncomingTest, RetryValidatesTheRepeatedAttempt)
{
    auto a = attempt();
    wait(a.incoming->retry());
    expectConsumed(failureOf(a.incoming->accept()), "Incoming");
    auto repeated = wait(a.server->accept_next());
    EXPECT_TRUE(wait(repeated->remote_addr_validated()));
    auto conn = wait(wait(repeated->accept())->connect());
    EXPECT_EQ(conn->remote_id(), a.client->id());
    EXPECT_EQ(wait(std::move(a.dialling))->remote_id(), a.server->id());
}

TEST(IncomingTest, RetryOfAValidatedAddressFailsAndRefuses)
{
    auto a = attempt();
    wait(a.incoming->retry());
    auto repeated = wait(a.server->accept_next());
    const OvriError error = failureOf(repeated->retry());
    EXPECT_EQ(error.kind(), OvriErrorKind::Internal);
    EXPECT_TRUE(error.message().startsWith(QStringLiteral("retry failed: "))) << error.message().toStdString();
    expectConsumed(failureOf(repeated->accept()), "Incoming");
    EXPECT_EQ(failureOf(std::move(a.dialling)).kind(), OvriErrorKind::Connect);
}

TEST(IncomingTest, ConcurrentAcceptAndRefuseActOnce)
{
    auto a = attempt();
    auto accepting = a.incoming->accept();
    auto refusing = a.incoming->refuse();
    auto accepted = wait(std::move(accepting));
    expectConsumed(failureOf(std::move(refusing)), "Incoming");
    auto serverConn = wait(accepted->connect());
    wait(std::move(a.dialling));
}

TEST(IncomingTest, IgnoredAttemptsGetNoAnswer)
{
    LocalOptions client;
    client.test.idleTimeoutMs = 300;
    auto a = attempt(client);
    wait(a.incoming->ignore());
    expectConsumed(failureOf(a.incoming->refuse()), "Incoming");
    const OvriError error = failureOf(std::move(a.dialling));
    EXPECT_EQ(error.kind(), OvriErrorKind::Connect);
    EXPECT_EQ(error.message(), QStringLiteral("TimedOut"));
}

TEST(IncomingTest, ConnectingAnswersItsTargetAtOnceAndIsTakenOnce)
{
    auto server = bindLocal();
    auto client = bindLocal();
    auto connecting = wait(client->connect_pending(addrOf(server), alpnA));
    EXPECT_EQ(wait(connecting->remote_id()), server->id());
    auto accepted = acceptOne(server);
    EXPECT_EQ(wait(connecting->alpn()), alpnA);
    EXPECT_EQ(wait(connecting->remote_id()), server->id());
    auto conn = wait(connecting->connect());
    EXPECT_EQ(conn->side(), Side::Client);
    EXPECT_EQ(wait(std::move(accepted))->side(), Side::Server);
    expectConsumed(failureOf(connecting->remote_id()), "Connecting");
    expectConsumed(failureOf(connecting->connect()), "Connecting");
}

TEST(IncomingTest, TwoEndpointsServeEachOtherAtOnce)
{
    // Several waits on one endpoint: each attempt reaches exactly one of them.
    auto server = bindLocal();
    auto first = bindLocal();
    auto second = bindLocal();
    auto one = acceptOne(server);
    auto two = acceptOne(server);
    auto a = wait(first->connect(addrOf(server), alpnA));
    auto b = wait(second->connect(addrOf(server), alpnA));
    auto x = wait(std::move(one));
    auto y = wait(std::move(two));
    EXPECT_NE(x->stable_id(), y->stable_id());
    EXPECT_NE(x->remote_id(), y->remote_id());
}

// Handshakes under way on a server are bounded: past the bound the oldest one
// ends, refused, whatever the others do, and a new attempt completes.
TEST(IncomingTest, PastTheBoundTheOldestHandshakeGivesWay)
{
    LocalOptions serverOptions;
    serverOptions.test.serverHandshakeLimit = 2;
    auto server = bindLocal(serverOptions);
    struct Outcome
    {
        bool done = false;
        std::optional<QString> failure;
    };
    const auto handshake = [](std::shared_ptr<Accepting> accepting, std::shared_ptr<Outcome> outcome) -> QCoro::Task<> {
        try {
            (void)co_await accepting->connect();
        } catch (const OvriError &error) {
            outcome->failure = error.message();
        }
        outcome->done = true;
    };
    // Clients that send their first flight, then hear and say nothing.
    LocalOptions silent;
    silent.test.idleTimeoutMs = 300;
    std::vector<std::shared_ptr<Endpoint>> clients;
    std::vector<QCoro::Task<std::shared_ptr<Connection>>> dials;
    std::vector<std::shared_ptr<Outcome>> outcomes;
    const auto stall = [&] {
        clients.push_back(bindLocal(silent));
        dials.push_back(clients.back()->connect(addrOf(server), alpnA));
        auto incoming = wait(server->accept_next());
        clients.back()->test_black_hole();
        outcomes.push_back(std::make_shared<Outcome>());
        (void)handshake(wait(incoming->accept()), outcomes.back());
    };
    for (int i = 0; i < 3; ++i)
        stall();
    ASSERT_TRUE(test::waitUntil([&] { return outcomes[0]->done; }));
    ASSERT_TRUE(outcomes[0]->failure);
    EXPECT_TRUE(outcomes[0]->failure->contains(QStringLiteral("CONNECTION_REFUSED"))) << outcomes[0]->failure->toStdString();
    test::pumpEvents();
    EXPECT_FALSE(outcomes[1]->done);
    EXPECT_FALSE(outcomes[2]->done);

    auto honest = bindLocal();
    auto accepted = acceptOne(server);
    auto conn = wait(honest->connect(addrOf(server), alpnA));
    EXPECT_EQ(wait(std::move(accepted))->remote_id(), honest->id());
    EXPECT_TRUE(outcomes[1]->done && outcomes[1]->failure) << "the oldest still under way made room";
    EXPECT_FALSE(outcomes[2]->done);
    EXPECT_EQ(server->stats().value(QStringLiteral("endpoint:refused")).value, 2u);
}

} // namespace
} // namespace nemba::ovri
