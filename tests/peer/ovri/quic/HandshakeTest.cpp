#include "QuicFixture.h"

#include "SecretKey.h"

namespace nemba::ovri {
namespace {

using namespace testing;

TEST(HandshakeTest, BothSidesSeeTheOtherKeyTheirSideAndTheAlpn)
{
    LocalOptions serverOptions;
    serverOptions.alpns = {alpnB, alpnA};
    auto pair = connectPair(serverOptions, {});
    EXPECT_EQ(pair.clientConn->remote_id(), pair.server->id());
    EXPECT_EQ(pair.serverConn->remote_id(), pair.client->id());
    EXPECT_EQ(pair.clientConn->side(), Side::Client);
    EXPECT_EQ(pair.serverConn->side(), Side::Server);
    EXPECT_EQ(pair.clientConn->alpn(), alpnB);
    EXPECT_EQ(pair.serverConn->alpn(), alpnB);
    EXPECT_EQ(pair.clientConn->close_reason(), std::nullopt);
    EXPECT_NE(pair.clientConn->stable_id(), pair.serverConn->stable_id());
    ASSERT_EQ(pair.clientConn->paths().size(), 1);
    EXPECT_TRUE(pair.clientConn->paths().first().is_selected);
    EXPECT_EQ(pair.clientConn->paths().first().remote_addr, pair.server->bound_sockets().first());
    wait(pair.client->close());
    wait(pair.server->close());
}

// Each way a peer fails to prove the identity asked of it ends the handshake
// on both sides: the client's connect fails and the server hands out nothing.
struct Refusal
{
    const char *name;
    std::function<void(LocalOptions &server, LocalOptions &client, EndpointId &dialled)> arrange;
};

class HandshakeRefusalTest : public ::testing::TestWithParam<Refusal>
{
};

TEST_P(HandshakeRefusalTest, FailsOnBothSides)
{
    LocalOptions serverOptions;
    LocalOptions clientOptions;
    const SecretKey serverKey = SecretKey::generate();
    serverOptions.secret = serverKey.to_bytes();
    EndpointId dialled = serverKey.public_();
    GetParam().arrange(serverOptions, clientOptions, dialled);
    auto server = bindLocal(serverOptions);
    auto client = bindLocal(clientOptions);

    auto serverSide = [](std::shared_ptr<Endpoint> server) -> QCoro::Task<QString> {
        auto incoming = co_await server->accept_next();
        auto accepting = co_await incoming->accept();
        try {
            co_await accepting->connect();
        } catch (const OvriError &error) {
            co_return error.message();
        }
        co_return QStringLiteral("connected");
    }(server);
    const EndpointAddr target(dialled, std::nullopt, {server->bound_sockets().first()});
    const OvriError error = failureOf(client->connect(target, alpnA));
    EXPECT_EQ(error.kind(), OvriErrorKind::Connect) << error.description().toStdString();
    EXPECT_NE(wait(std::move(serverSide)), QStringLiteral("connected"));
    wait(client->close());
    wait(server->close());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandshakeRefusalTest,
    ::testing::Values(
        Refusal{"WrongDialledId",
                [](LocalOptions &, LocalOptions &, EndpointId &dialled) { dialled = SecretKey::generate().public_(); }},
        Refusal{"AlpnNotOffered",
                [](LocalOptions &server, LocalOptions &, EndpointId &) { server.alpns = {alpnB}; }},
        Refusal{"ClientWithoutKey",
                [](LocalOptions &, LocalOptions &client, EndpointId &) { client.test.presentNoCertificate = true; }},
        Refusal{"ServerShowsAnotherCertificate",
                [](LocalOptions &server, LocalOptions &, EndpointId &dialled) {
                    const SecretKey other = SecretKey::generate();
                    server.test.certificateOfSeed = other.to_bytes();
                    dialled = other.public_();
                }},
        Refusal{"ClientShowsAnotherCertificate",
                [](LocalOptions &, LocalOptions &client, EndpointId &) {
                    client.test.certificateOfSeed = SecretKey::generate().to_bytes();
                }}),
    [](const ::testing::TestParamInfo<Refusal> &info) { return std::string(info.param.name); });

} // namespace
} // namespace nemba::ovri
