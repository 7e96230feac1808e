/*
 * Runs one complete turn from the chat side's transport through the local Responses service and an
 * OpenClaw backend to a fake gateway, and back. The constructor writes a workspace file and
 * scripts the gateway's replies; the test then reads capabilities, creates a session, sends a
 * message and downloads the file the agent named. The ids link the steps: the key from
 * sessions.create becomes the session id and must return as sessionKey in the agent call, and the
 * turn id must return as the idempotency key.
 */
#include "OpenClawBackend.h"
#include "OpenClawTestSupport.h"

#include "AgentBackendFactory.h"
#include "GatewayAgentStore.h"
#include "InMemoryCredentialStore.h"
#include "NembaResponsesService.h"
#include "ScopedResponsesTransport.h"

#include "platform/UserDefaults.h"
#include "records/ResponseCreate.h"
#include "records/ResponseFields.h"
#include "records/ResponseInputItem.h"
#include "records/ResponseStreamEvent.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

using namespace nemba;
using namespace nemba::test;

namespace {

// A roster agent at the fake gateway, served by the local Responses service
// to this computer's chat side, its back end made by the factory.
class OpenClawHostTest : public ::testing::Test
{
protected:
    // Members are initialised in declaration order, not in the order written here, so previousHome
    // is read before the body changes HOME. The lambda keeps a pointer to this fixture and uses
    // factory and roster, which are both declared before the service.
    OpenClawHostTest()
        : previousHome(qgetenv("HOME"))
        , service(GatewayInbox(dir.filePath(QStringLiteral("Inbox"))),
                  [this](QString id) { return factory.makeAgentBackend(std::move(id), roster, {}); }, clock)
        , transport(&service, agentID, QStringLiteral("local"))
    {
        qputenv("HOME", home.path().toUtf8());
        qunsetenv("OPENCLAW_STATE_DIR");
        QDir(home.path()).mkpath(QStringLiteral(".openclaw/workspace"));
        QFile out(home.filePath(QStringLiteral(".openclaw/workspace/out.png")));
        out.open(QIODevice::WriteOnly);
        out.write("png bytes");
        out.close();

        // The gateway and the roster entry are given the same token, so the credentials the
        // backend presents match what the gateway holds.
        gateway.token = QStringLiteral("gateway-token");
        roster.add(GatewayAgent{agentID, QStringLiteral("openclaw"), QStringLiteral("Claw"), gateway.endpoint(), QString(),
                                QString(), QStringLiteral("main"), std::nullopt},
                   gateway.token);
        // The provider and id of this model, joined by a slash, form the default model id that the
        // test expects from the capabilities.
        gateway.on(QStringLiteral("models.list"), [](const FakeOpenClawCall &call) {
            call.ok(json(R"({"models":[{"id":"claw-large","provider":"anthropic","name":"Claw Large"}]})"));
        });
        gateway.on(QStringLiteral("agents.list"), [](const FakeOpenClawCall &call) { call.ok(json(R"({"agents":[{"id":"main"}]})")); });
        gateway.on(QStringLiteral("commands.list"), [](const FakeOpenClawCall &call) { call.ok(QJsonObject{}); });
        gateway.on(QStringLiteral("sessions.create"), [](const FakeOpenClawCall &call) { call.ok(json(R"({"key":"agent:main:s1"})")); });
        gateway.on(QStringLiteral("tools.effective"), [](const FakeOpenClawCall &call) {
            call.ok(json(R"({"groups":[{"tools":[{"id":"read"},{"id":"write"}]}]})"));
        });
        gateway.on(QStringLiteral("sessions.messages.subscribe"), [](const FakeOpenClawCall &call) { call.ok(); });
        gateway.on(QStringLiteral("question.list"), [](const FakeOpenClawCall &call) { call.ok(json(R"({"questions":[]})")); });
        // The run is accepted first, so its id r1 is known before events carrying it arrive. The
        // file is named in the closing result alone, which comes after the chat event with state
        // "final"; a turn that ended at that event would have no file.
        gateway.on(QStringLiteral("agent"), [this](const FakeOpenClawCall &call) {
            call.accepted(json(R"({"runId":"r1"})"));
            event(R"({"runId":"r1","stream":"thinking","data":{"delta":"Looking"}})");
            event(R"({"runId":"r1","stream":"tool","data":{"phase":"start","toolCallId":"t1","name":"read","args":{"path":"out.png"}}})");
            event(R"({"runId":"r1","stream":"tool","data":{"phase":"result","toolCallId":"t1","name":"read","result":"ok"}})");
            event(R"({"runId":"r1","stream":"assistant","data":{"text":"Here it is"}})");
            gateway.sendEvent(QStringLiteral("chat"), json(R"({"runId":"r1","sessionKey":"agent:main:s1","state":"final"})"));
            call.ok(json(R"({"result":{"payloads":[{"text":"Here it is","mediaUrls":["~/.openclaw/workspace/out.png"]}]}})"));
        });
    }

    // HOME is restored before the temporary folders are removed, since members are destroyed after
    // this body.
    ~OpenClawHostTest() override { qputenv("HOME", previousHome); }

    void event(const char *payload) { gateway.sendEvent(QStringLiteral("agent"), json(payload)); }

    // Shared by the test and the running coroutine. A failure sets error and done but leaves
    // response empty, so done alone does not mean success.
    struct Call
    {
        QList<ResponseStreamEvent> events;
        std::optional<OpenResponse> response;
        std::exception_ptr error;
        bool done = false;
    };

    // The parameters other than transport are taken by value because the coroutine can outlive the
    // caller's temporaries. The transport is a reference and must live until done is set; here it
    // is a fixture member.
    static QCoro::Task<> respond(ScopedResponsesTransport &transport, ResponseCreate create, QString sessionID,
                                 std::shared_ptr<Call> call)
    {
        // The handler appends and returns without awaiting anything, so the events stay in the
        // order in which they were delivered.
        ResponseEventHandler collect = [call](ResponseStreamEvent event) -> QCoro::Task<> {
            call->events.append(std::move(event));
            co_return;
        };
        try {
            QCoro::Task<OpenResponse> creating =
                transport.createResponse(std::move(create), sessionID, QStringLiteral("turn-1"), std::move(collect));
            call->response = co_await std::move(creating);
        } catch (...) {
            // The test drops the returned task, so an exception would go unseen there. Storing it
            // lets the test print it, and done is still set, so the wait ends at once.
            call->error = std::current_exception();
        }
        call->done = true;
    }

    // The declaration order is needed: agentID is used to build transport, roster is built on
    // defaults, factory takes the clock's address, and transport points to service. Destruction
    // runs the other way, so users go before what they use.
    const QString agentID = QStringLiteral("claw");
    QTemporaryDir home;
    QTemporaryDir dir;
    QByteArray previousHome;
    ManualClock clock;
    FakeOpenClawGateway gateway;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    GatewayAgentStore roster{*defaults, std::make_shared<InMemoryCredentialStore>()};
    AgentBackendFactory factory{AgentBackendFactory::Context{{}, nullptr, fixedIdentity(), &clock}};
    NembaResponsesService service;
    ScopedResponsesTransport transport;
};

} // namespace

TEST_F(OpenClawHostTest, ATurnWithAnOpenClawAgentThroughTheLocalService)
{
    const NembaCapabilities capabilities = runSync(transport.capabilities(agentID));
    EXPECT_EQ(capabilities.defaultModelID, QStringLiteral("anthropic/claw-large"));
    const NembaSession session =
        runSync(transport.createSession(NembaSessionCreate{agentID, QStringLiteral("Plans"), std::nullopt}, QStringLiteral("create-1")));
    EXPECT_EQ(session.id, QStringLiteral("agent:main:s1"));

    ResponseCreate create;
    create.model = QStringLiteral("anthropic/claw-large");
    create.input = {ResponseInputItem::userMessage(QStringLiteral("Show me"), {})};
    create.configuration = BackendSessionConfigurationChange();
    auto call = std::make_shared<Call>();
    respond(transport, std::move(create), session.id, call);
    // The wait is on done and not on response, so a failed turn ends it too, and the next line
    // reports the stored error.
    ASSERT_TRUE(waitUntil([&] { return call->done; }));
    ASSERT_TRUE(call->response) << errorText(call->error).toStdString();

    EXPECT_EQ(call->response->output.first().outputText(), QStringLiteral("Here it is"));
    QStringList items;
    QString fileID;
    for (const ResponseStreamEvent &event : call->events) {
        if (event.type == QLatin1String("response.output_item.done") && event.item) {
            const QJsonObject fields = response_fields::written(event.item->fields);
            // File items carry a filename and tool items a name. The inner value is the fallback,
            // so one list holds both "out.png" and "read".
            items.append(fields.value(QStringLiteral("filename")).toString(fields.value(QStringLiteral("name")).toString()));
            if (fields.value(QStringLiteral("filename")) == QJsonValue(QStringLiteral("out.png")))
                fileID = fields.value(QStringLiteral("file_id")).toString();
        }
    }
    EXPECT_TRUE(items.contains(QStringLiteral("read"))) << items.join(u',').toStdString();
    // The agent's file from its workspace, which the factory let it hand out, reads back through the service.
    ASSERT_FALSE(fileID.isEmpty()) << items.join(u',').toStdString();
    // The qualified name selects the base class's one-argument downloadFile and turns off virtual
    // dispatch for this call.
    EXPECT_EQ(runSync(transport.ResponsesTransport::downloadFile(fileID)), QByteArray("png bytes"));

    // The gateway has also recorded the setup calls, so the list is searched by method, keeping
    // the last "agent" call.
    const FakeOpenClawCall *agentCall = nullptr;
    for (const FakeOpenClawCall &each : gateway.calls()) {
        if (each.method == QLatin1String("agent"))
            agentCall = &each;
    }
    ASSERT_TRUE(agentCall);
    EXPECT_EQ(agentCall->params.toObject().value(QStringLiteral("sessionKey")), QJsonValue(QStringLiteral("agent:main:s1")));
    EXPECT_EQ(agentCall->params.toObject().value(QStringLiteral("message")), QJsonValue(QStringLiteral("Show me")));
    // "turn-1" is the turn id that respond passed to createResponse, so it has come through the
    // service and the backend unchanged.
    EXPECT_EQ(agentCall->params.toObject().value(QStringLiteral("idempotencyKey")), QJsonValue(QStringLiteral("turn-1")));
}
