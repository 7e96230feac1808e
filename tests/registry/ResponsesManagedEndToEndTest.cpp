// The managed end-to-end cases over in-memory peer streams to a gateway that
// answers each operation from a script.
#include "ManagedEndToEndCases.h"

#include "transport/ManagedResponsesTransport.h"

#include "InMemoryDuplexStream.h"

using namespace nemba;
using namespace nemba::test;

namespace {

using Kind = ResponsesOperationReply::Kind;

// Parses a literal into the value type that replies carry, so the scripts below can be written as
// plain JSON.
JSONValue jsonOf(const QByteArray &json)
{
    return JSONValue::fromJson(JsonNode(parseJson(json)));
}

// A reply for a whole operation. The session id is left unset for operations that do not belong to
// one session, such as capabilities.
ResponsesOperationReply result(const QByteArray &body, std::optional<QString> sessionID = {})
{
    ResponsesOperationReply reply;
    reply.kind = Kind::result;
    reply.body = jsonOf(body);
    reply.sessionID = std::move(sessionID);
    return reply;
}

// Built as a result and then changed to an event, so both kinds fill the body in the same way.
// Events here are tied to session "s-1".
ResponsesOperationReply event(const QByteArray &body)
{
    ResponsesOperationReply reply = result(body, QStringLiteral("s-1"));
    reply.kind = Kind::event;
    return reply;
}

// The agent id "writer" is also the name that checkStreams expects each stream to be opened for.
const QByteArray capabilitiesJson = R"({"object":"nemba:capabilities","agent_id":"writer","models":[{"id":"m-1","name":"M"}],)"
                                    R"("features":{},"limits":{},"endpoints":{}})";
const QByteArray sessionJson = R"({"id":"s-1","agent_id":"writer","title":"Plans"})";
const QByteArray toolItem = R"({"id":"t1","type":"nemba:agent_tool_call","status":"completed","name":"run","output":"ok"})";
const QByteArray responsesManagedEndToEndFileItem
    = R"({"id":"fi","type":"nemba:file","status":"completed","file_id":"file-1","mime_type":"image/png","filename":"a.png"})";

// The gateway's side of each operation.
QCoro::Task<> serve(std::shared_ptr<GatewayEnd> end)
{
    // The header comes first on a stream and decides the whole script. One stream carries one
    // operation, and the finish() after the switch closes it for every case.
    const ResponsesOperationHeader header = co_await end->readHeader();
    switch (header.operation) {
    case ResponsesOperation::capabilities:
        co_await end->reply(result(capabilitiesJson));
        break;
    case ResponsesOperation::listSessions:
        co_await end->reply(result("[" + sessionJson + "]"));
        break;
    case ResponsesOperation::createResponse:
        // Four events numbered 0 to 3 come first, then a reply of kind result that ends the
        // operation. The tool and the file appear in the events alone; the final output holds just
        // the message.
        co_await end->reply(event(R"({"type":"response.created","sequence_number":0,"response":{"id":"resp-1","status":"in_progress","model":"m-1","output":[],"metadata":{}}})"));
        co_await end->reply(event(R"({"type":"response.output_text.delta","sequence_number":1,"delta":"Hi"})"));
        co_await end->reply(event(R"({"type":"response.output_item.done","sequence_number":2,"item":)" + toolItem + "}"));
        co_await end->reply(event(R"({"type":"response.output_item.done","sequence_number":3,"item":)" + responsesManagedEndToEndFileItem + "}"));
        co_await end->reply(result(R"({"id":"resp-1","status":"completed","model":"m-1","metadata":{},"output":[)"
                                   R"({"id":"m","type":"message","status":"completed","role":"assistant","content":[{"type":"output_text","text":"Hi"}]}]})",
                                   QStringLiteral("s-1")));
        break;
    case ResponsesOperation::sessionItems:
        // A stored conversation in order: the question, the tool call, the answer and the file.
        // The answer points back at the call through "tool_ids":["t1"], so that id must match the
        // one in toolItem.
        co_await end->reply(result(
            R"([{"id":"u","type":"message","status":"completed","role":"user","content":[{"type":"input_text","text":"Draw"}]},)"
            + toolItem
            + R"(,{"id":"a","type":"message","status":"completed","role":"assistant","tool_ids":["t1"],"content":[{"type":"output_text","text":"Done"}]},)"
            + responsesManagedEndToEndFileItem + "]"));
        break;
    case ResponsesOperation::downloadFile: {
        ResponsesOperationReply file;
        file.kind = Kind::file;
        // Must equal the number of raw bytes that follow the reply. The escape \x89 stops before
        // P, which is not a hex digit, so the literal is 1 + 3 = 4 bytes.
        file.byteCount = 4;
        co_await end->reply(file);
        co_await end->writeRaw("\x89PNG");
        break;
    }
    // An operation without a script is refused with an error reply and the stream is still
    // finished, so the caller gets an answer instead of waiting.
    default: {
        ResponsesOperationReply refusal;
        refusal.kind = Kind::error;
        co_await end->reply(refusal);
    }
    }
    co_await end->finish();
}

// The scripted gateway at the far end of in-memory peer streams.
class InMemoryGateway
{
public:
    // Until this is called the gateway has no script from here, so it belongs before the first
    // operation.
    void start() { m_gateway->script = serve; }
    [[nodiscard]] PairedComputer pairedComputer() const
    {
        return computer(QStringLiteral("n1"), QStringLiteral("Studio"), QStringLiteral("t1"));
    }
    [[nodiscard]] QString computerID() const { return QStringLiteral("n1"); }
    // Each transport made here shares ownership of the gateway, so it can outlive this object. The
    // computer id is ignored because there is one gateway; the agent id is passed on and ends up
    // in the list that checkStreams reads.
    void wire(RegistryDependencies &, TestComputerTransport &transport)
    {
        transport.responsesTransportMaker = [gateway = m_gateway](const QString &, const QString &agentID) {
            return std::make_shared<ManagedResponsesTransport>(gateway, agentID);
        };
    }
    // Every operation had a stream of its own, named for the bot's agent, and none was abandoned.
    void checkStreams() const
    {
        // `serve` scripts five operations, and at least that many streams are expected. Comparing
        // the count of "writer" with the full size proves that no stream was opened under another
        // name.
        EXPECT_GE(m_gateway->agentIDs.size(), 5);
        EXPECT_EQ(m_gateway->agentIDs.count(QStringLiteral("writer")), m_gateway->agentIDs.size());
        for (const auto &client : m_gateway->clients)
            EXPECT_FALSE(client->wasClosed());
    }
    // Nothing runs outside the process's memory, so there is nothing to shut down.
    void stop() {}

private:
    std::shared_ptr<ScriptedResponsesGateway> m_gateway = std::make_shared<ScriptedResponsesGateway>();
};

} // namespace

namespace nemba::test {
// Runs the shared cases against this gateway under the prefix InMemory, which keeps their names
// apart from other instantiations of the same suite.
INSTANTIATE_TYPED_TEST_SUITE_P(InMemory, ManagedEndToEnd, InMemoryGateway);
} // namespace nemba::test
