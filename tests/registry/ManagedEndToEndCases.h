#pragma once

// A bot managed on a paired computer through the whole chain: the registry,
// its supervised back end, the real factory and Responses back end, and
// whatever carries the managed operations to a gateway that plays the agent
// "writer" of the computer "n1":
//  - one session, "s-1" ("Plans");
//  - a turn that streams "Hi", the tool "t1" and the picture "file-1", and
//    ends with "Hi";
//  - a history of one turn: "Draw", the tool, "Done" and the picture;
//  - the picture's four bytes, "\x89PNG".
//
// A gateway type gives:
//  - void start(): brings the gateway up (may fail with gtest assertions);
//  - PairedComputer pairedComputer() const: the computer "n1" as an earlier run stored it;
//  - QString computerID() const: the id the registry keeps it under ("n1",
//    or the node id its ticket names);
//  - void wire(RegistryDependencies &, TestComputerTransport &): how the
//    registry reaches it;
//  - void checkStreams() const: what the gateway saw of the operations;
//  - void stop().
// Each carrier instantiates the suite with its own gateway type.
#include "RegistryTestSupport.h"

#include "backend/ResponsesBackendFactory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace nemba::test {

template<typename Gateway>
class ManagedEndToEnd : public RegistryFixture
{
protected:
    void SetUp() override
    {
        gateway.start();
        if (HasFatalFailure())
            return;
        seed({bot}, {gateway.pairedComputer()});
        RegistryDependencies deps = dependencies();
        deps.backendFactory = std::make_shared<ResponsesBackendFactory>();
        gateway.wire(deps, *transport);
        registry = std::make_unique<BackendRegistry>(std::move(deps), *defaults, supervisorFactory());
        supervised = registry->backend(BackendID::managed(gateway.computerID(), bot.agentID().value_or(QString())));
        ASSERT_TRUE(supervised);
    }

    void TearDown() override
    {
        supervised.reset();
        registry.reset();
        gateway.stop();
    }

    Gateway gateway;
    const BackendConfiguration bot = managedBot(QStringLiteral("n1"), QStringLiteral("writer"));
    std::unique_ptr<BackendRegistry> registry;
    std::shared_ptr<AgentBackend> supervised;
};

TYPED_TEST_SUITE_P(ManagedEndToEnd);

TYPED_TEST_P(ManagedEndToEnd, ATurnSessionsAHistoryAndAFileTravel)
{
    AgentBackend &agent = *this->supervised;
    const QList<BackendSession> sessions = runSync(agent.listSessions());
    ASSERT_EQ(sessions.size(), 1);
    EXPECT_EQ(sessions[0].id, QStringLiteral("s-1"));
    EXPECT_EQ(sessions[0].title, QStringLiteral("Plans"));

    QStringList updates;
    BackendUpdateSink sink = [&updates](BackendUpdate update) -> QCoro::Task<> {
        switch (update.kind()) {
        case BackendUpdate::Kind::delta:
            updates.append(QStringLiteral("delta:") + *update.asDelta());
            break;
        case BackendUpdate::Kind::tool:
            updates.append(QStringLiteral("tool:") + update.asTool()->id);
            break;
        case BackendUpdate::Kind::media:
            updates.append(QStringLiteral("media:") + update.asMedia()->id);
            break;
        default:
            break;
        }
        co_return;
    };
    BackendInput input;
    input.text = QStringLiteral("Draw");
    const BackendResult turn = runSync(agent.send(QStringLiteral("s-1"), input, sink));
    EXPECT_EQ(turn.text, QStringLiteral("Hi"));
    EXPECT_THAT(updates, ::testing::ElementsAre("delta:Hi", "tool:t1", "media:file-1"));

    const auto history = runSync(agent.history(QStringLiteral("s-1")));
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history[0].request, QStringLiteral("Draw"));
    EXPECT_EQ(history[0].text, QStringLiteral("Done"));
    ASSERT_EQ(history[0].tools.size(), 1);
    EXPECT_EQ(history[0].tools[0].id, QStringLiteral("t1"));
    ASSERT_EQ(history[0].media.size(), 1);
    EXPECT_EQ(history[0].media[0].id, QStringLiteral("file-1"));
    const std::optional<BackendFileHandle> handle = history[0].media[0].content.handle();
    ASSERT_TRUE(handle);
    EXPECT_EQ(runSync(agent.loadFile(*handle, QStringLiteral("s-1"))), QByteArray("\x89PNG"));

    this->gateway.checkStreams();
}

REGISTER_TYPED_TEST_SUITE_P(ManagedEndToEnd, ATurnSessionsAHistoryAndAFileTravel);

} // namespace nemba::test
