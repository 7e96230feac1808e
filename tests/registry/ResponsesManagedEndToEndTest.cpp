// A bot managed on a paired computer through the whole chain: the registry,
// its supervised back end, the real factory and back end, and the managed
// transport over in-memory peer streams to a scripted gateway.
#include "RegistryTestSupport.h"

#include "backend/ResponsesBackendFactory.h"
#include "transport/ManagedResponsesTransport.h"

#include "InMemoryDuplexStream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;
using ::testing::ElementsAre;

namespace {

using Kind = ResponsesOperationReply::Kind;

JSONValue jsonOf(const QByteArray &json)
{
    return JSONValue::fromJson(JsonNode(parseJson(json)));
}

ResponsesOperationReply result(const QByteArray &body, std::optional<QString> sessionID = {})
{
    ResponsesOperationReply reply;
    reply.kind = Kind::result;
    reply.body = jsonOf(body);
    reply.sessionID = std::move(sessionID);
    return reply;
}

ResponsesOperationReply event(const QByteArray &body)
{
    ResponsesOperationReply reply = result(body, QStringLiteral("s-1"));
    reply.kind = Kind::event;
    return reply;
}

const QByteArray capabilitiesJson = R"({"object":"nemba:capabilities","agent_id":"writer","models":[{"id":"m-1","name":"M"}],)"
                                    R"("features":{},"limits":{},"endpoints":{}})";
const QByteArray sessionJson = R"({"id":"s-1","agent_id":"writer","title":"Plans"})";
const QByteArray toolItem = R"({"id":"t1","type":"nemba:agent_tool_call","status":"completed","name":"run","output":"ok"})";
const QByteArray fileItem
    = R"({"id":"fi","type":"nemba:file","status":"completed","file_id":"file-1","mime_type":"image/png","filename":"a.png"})";

// The gateway's side of each operation.
QCoro::Task<> serve(std::shared_ptr<GatewayEnd> end)
{
    const ResponsesOperationHeader header = co_await end->readHeader();
    switch (header.operation) {
    case ResponsesOperation::capabilities:
        co_await end->reply(result(capabilitiesJson));
        break;
    case ResponsesOperation::listSessions:
        co_await end->reply(result("[" + sessionJson + "]"));
        break;
    case ResponsesOperation::createResponse:
        co_await end->reply(event(R"({"type":"response.created","sequence_number":0,"response":{"id":"resp-1","status":"in_progress","model":"m-1","output":[],"metadata":{}}})"));
        co_await end->reply(event(R"({"type":"response.output_text.delta","sequence_number":1,"delta":"Hi"})"));
        co_await end->reply(event(R"({"type":"response.output_item.done","sequence_number":2,"item":)" + toolItem + "}"));
        co_await end->reply(event(R"({"type":"response.output_item.done","sequence_number":3,"item":)" + fileItem + "}"));
        co_await end->reply(result(R"({"id":"resp-1","status":"completed","model":"m-1","metadata":{},"output":[)"
                                   R"({"id":"m","type":"message","status":"completed","role":"assistant","content":[{"type":"output_text","text":"Hi"}]}]})",
                                   QStringLiteral("s-1")));
        break;
    case ResponsesOperation::sessionItems:
        co_await end->reply(result(
            R"([{"id":"u","type":"message","status":"completed","role":"user","content":[{"type":"input_text","text":"Draw"}]},)"
            + toolItem
            + R"(,{"id":"a","type":"message","status":"completed","role":"assistant","tool_ids":["t1"],"content":[{"type":"output_text","text":"Done"}]},)"
            + fileItem + "]"));
        break;
    case ResponsesOperation::downloadFile: {
        ResponsesOperationReply file;
        file.kind = Kind::file;
        file.byteCount = 4;
        co_await end->reply(file);
        co_await end->writeRaw("\x89PNG");
        break;
    }
    default: {
        ResponsesOperationReply refusal;
        refusal.kind = Kind::error;
        co_await end->reply(refusal);
    }
    }
    co_await end->finish();
}

class ResponsesManagedEndToEndTest : public RegistryFixture
{
protected:
    void SetUp() override
    {
        gateway->script = serve;
        transport->responsesTransportMaker = [this](const QString &, const QString &agentID) {
            return std::make_shared<ManagedResponsesTransport>(gateway, agentID);
        };
        seed({bot}, {computer(QStringLiteral("n1"), QStringLiteral("Studio"), QStringLiteral("t1"))});
        RegistryDependencies deps = dependencies();
        deps.backendFactory = std::make_shared<ResponsesBackendFactory>();
        registry = std::make_unique<BackendRegistry>(std::move(deps), *defaults, supervisorFactory());
        supervised = registry->backend(bot.id);
        ASSERT_TRUE(supervised);
    }

    std::shared_ptr<ScriptedResponsesGateway> gateway = std::make_shared<ScriptedResponsesGateway>();
    const BackendConfiguration bot = managedBot(QStringLiteral("n1"), QStringLiteral("writer"));
    std::unique_ptr<BackendRegistry> registry;
    std::shared_ptr<AgentBackend> supervised;
};

TEST_F(ResponsesManagedEndToEndTest, ATurnSessionsAHistoryAndAFileTravelOverPeerStreams)
{
    const QList<BackendSession> sessions = runSync(supervised->listSessions());
    ASSERT_EQ(sessions.size(), 1);
    EXPECT_EQ(sessions[0].id, QStringLiteral("s-1"));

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
    const BackendResult turn = runSync(supervised->send(QStringLiteral("s-1"), input, sink));
    EXPECT_EQ(turn.text, QStringLiteral("Hi"));
    EXPECT_THAT(updates, ElementsAre("delta:Hi", "tool:t1", "media:file-1"));

    const auto history = runSync(supervised->history(QStringLiteral("s-1")));
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history[0].request, QStringLiteral("Draw"));
    EXPECT_EQ(history[0].text, QStringLiteral("Done"));
    ASSERT_EQ(history[0].tools.size(), 1);
    ASSERT_EQ(history[0].media.size(), 1);
    const std::optional<BackendFileHandle> handle = history[0].media[0].content.handle();
    ASSERT_TRUE(handle);
    EXPECT_EQ(runSync(supervised->loadFile(*handle, QStringLiteral("s-1"))), QByteArray("\x89PNG"));

    // Every operation had a stream of its own, named for the bot's agent, and none was abandoned.
    EXPECT_GE(gateway->agentIDs.size(), 5);
    EXPECT_EQ(gateway->agentIDs.count(QStringLiteral("writer")), gateway->agentIDs.size());
    for (const auto &client : gateway->clients)
        EXPECT_FALSE(client->wasClosed());
}

} // namespace
