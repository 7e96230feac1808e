/*
 * Checks which back end the factory builds for a configuration and a target, and which pairs it
 * refuses. A managed bot must run on the transport handed in, while a direct bot gets a new one
 * from the maker function. The fixture passes a maker that records its arguments, so a test can
 * see both what was asked for and that nothing was. Refusals are compared by kind and message.
 */
#include "backend/ResponsesBackend.h"
#include "backend/ResponsesBackendFactory.h"

#include "ScriptedResponsesTransport.h"

#include "BackendError.h"
#include "foundation/time/ManualClock.h"

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

struct FactoryFixture : ::testing::Test
{
    // The arguments of one call to the maker.
    struct Made
    {
        QUrl endpoint;
        QString apiKey;
        BackendKind kind;
    };
    QList<Made> made;
    ManualClock clock;
    // The factory takes the clock and a maker that writes to "made", so it is declared after both.
    ResponsesBackendFactory factory{[this](const QUrl &endpoint, const QString &apiKey, const BackendKind &kind) {
                                        made.append({endpoint, apiKey, kind});
                                        return std::make_shared<ScriptedResponsesTransport>();
                                    },
                                    clock};

    // The managed configuration carries its own name and strengths, which must show up again in
    // the descriptor.
    const BackendConfiguration managed = BackendConfiguration::managed(
        QStringLiteral("computer"), QStringLiteral("writer"), BackendKind::hermes(), QStringLiteral("Writer"),
        QString(), QStringLiteral("Prose"));
    const BackendConfiguration direct = BackendConfiguration::direct(
        BackendID{QStringLiteral("direct-1")}, BackendKind::responses(), QStringLiteral("Direct"), QString(), QString(),
        QStringLiteral("https://bot.example"));

    static BackendTarget transportTarget(std::shared_ptr<ResponsesTransportHandle> transport)
    {
        return BackendTarget::responses(ResponsesTransportTarget(std::move(transport)));
    }

    // A back end of another type gives null and a recorded failure, but the test runs on. Callers
    // have to assert the result before they use it.
    static std::shared_ptr<ResponsesBackend> asResponses(const std::shared_ptr<AgentBackend> &backend)
    {
        auto responses = std::dynamic_pointer_cast<ResponsesBackend>(backend);
        EXPECT_TRUE(responses);
        return responses;
    }
};

// A carrier that does not speak the Responses operations.
class ForeignHandle final : public ResponsesTransportHandle
{
};

// Catches back-end errors and lets other exceptions through to the test framework. If the call
// succeeds, the failure is recorded and a placeholder error returned, so that the caller's loop
// can go on to the next case.
BackendError failureOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const BackendError &error) {
        return error;
    }
    ADD_FAILURE() << "no back-end error";
    return BackendError::server(QString());
}

} // namespace

TEST_F(FactoryFixture, AManagedBotRunsOnTheGivenTransport)
{
    auto transport = std::make_shared<ScriptedResponsesTransport>();
    const auto backend = asResponses(factory.makeBackend(managed, transportTarget(transport), QStringLiteral("key")));
    ASSERT_TRUE(backend);
    // Compares pointers: the back end must hold this very transport, not another one like it.
    EXPECT_EQ(backend->transport(), transport);
    EXPECT_EQ(backend->agentID(), QStringLiteral("writer"));
    EXPECT_EQ(backend->id(), managed.id);
    EXPECT_EQ(backend->descriptor().name, QStringLiteral("Writer"));
    EXPECT_EQ(backend->descriptor().strengths, QStringLiteral("Prose"));
    // The maker was not used, since the transport came with the target.
    EXPECT_TRUE(made.isEmpty());
}

TEST_F(FactoryFixture, ADirectBotGetsATransportToItsEndpoint)
{
    const BackendTarget target = BackendTarget::direct(QUrl(QStringLiteral("https://bot.example/v1")));
    const auto first = asResponses(factory.makeBackend(direct, target, QStringLiteral("sk-1")));
    const auto second = asResponses(factory.makeBackend(direct, target, std::nullopt));
    ASSERT_TRUE(first && second);
    // The direct configuration names no agent here, so the id comes from the factory.
    EXPECT_EQ(first->agentID(), QStringLiteral("responses"));
    ASSERT_EQ(made.size(), 2);
    EXPECT_EQ(made[0].endpoint, QUrl(QStringLiteral("https://bot.example/v1")));
    EXPECT_EQ(made[0].apiKey, QStringLiteral("sk-1"));
    EXPECT_EQ(made[0].kind, BackendKind::responses());
    // A missing key reaches the maker as an empty string.
    EXPECT_EQ(made[1].apiKey, QString());
    // Independent back ends, each with its own transport and change stream.
    EXPECT_NE(first->transport(), second->transport());
    // Finishing one stream must leave the other open, which would fail if the two back ends shared
    // it.
    first->capabilityChanges().finish();
    EXPECT_FALSE(second->capabilityChanges().isFinished());
}

TEST_F(FactoryFixture, TargetsThatDoNotFitTheLocationFail)
{
    struct Case
    {
        std::function<void()> call;
        BackendError::Kind kind;
        QString message;
    };
    // The first case gives a direct bot a ready transport, the second a managed bot a bare
    // endpoint. The last two give a managed bot a handle of the wrong type and a null one. The
    // calls capture by reference and run within this test.
    const Case cases[] = {
        {[&] { (void)factory.makeBackend(direct, transportTarget(std::make_shared<ScriptedResponsesTransport>()), {}); },
         BackendError::Kind::badResponse, QStringLiteral("The managed bot has no gateway id.")},
        {[&] { (void)factory.makeBackend(managed, BackendTarget::direct(QUrl(QStringLiteral("https://x.example"))), {}); },
         BackendError::Kind::unsupported, QStringLiteral("Nemba does not support this bot type.")},
        {[&] { (void)factory.makeBackend(managed, transportTarget(std::make_shared<ForeignHandle>()), {}); },
         BackendError::Kind::unsupported, QStringLiteral("Nemba does not support this bot type.")},
        {[&] { (void)factory.makeBackend(managed, transportTarget(nullptr), {}); }, BackendError::Kind::unsupported,
         QStringLiteral("Nemba does not support this bot type.")},
    };
    for (const Case &c : cases) {
        const BackendError error = failureOf(c.call);
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.payload(), c.message);
    }
    // Each refusal came before the maker was asked for a transport.
    EXPECT_TRUE(made.isEmpty());
}
