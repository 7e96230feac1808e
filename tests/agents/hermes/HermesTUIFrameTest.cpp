/*
 * Checks both directions of a line-based JSON protocol: which HermesTUIFrame one incoming line
 * decodes to, and the exact bytes written for outgoing requests, results and errors. The helpers
 * build the expected frames, so each table row pairs raw input with a value that is compared
 * whole. A line that fits no frame shape is expected to decode to nullopt instead of a partly
 * filled frame. The writing tests compare complete strings, so key order, spacing and the closing
 * newline are part of what they hold fixed.
 */
#include "HermesTUIFrame.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace nemba;

namespace {

using Reply = HermesTUIFrame::Reply;
using Unattributed = HermesTUIFrame::Unattributed;

// An empty result stands for both a missing "result" and an explicit null, as the first two rows
// of the decode table show.
HermesTUIFrame reply(std::int64_t id, QByteArray result)
{
    return {Reply{id, std::move(result)}};
}

HermesTUIFrame failed(std::int64_t id, std::int64_t code, const char *message, QByteArray data = {})
{
    return {Reply{id, HermesTUIFailure(code, QString::fromUtf8(message), std::move(data))}};
}

HermesTUIFrame unattributed(std::int64_t code, const char *message)
{
    return {Unattributed{HermesTUIFailure(code, QString::fromUtf8(message), {})}};
}

HermesTUIFrame event(const char *type, const char *session, QByteArray payload)
{
    return {HermesTUIEvent{QString::fromUtf8(type), QString::fromUtf8(session), std::move(payload)}};
}

// Differs from event() only in the fourth member, the id. That id is what makes an event a request
// the gateway expects an answer to.
HermesTUIFrame request(const char *method, const char *session, QByteArray params, QJsonValue id)
{
    return {HermesTUIEvent{QString::fromUtf8(method), QString::fromUtf8(session), std::move(params), std::move(id)}};
}

} // namespace

// The rows that carry several keys at once fix the precedence. A usable "method" wins over id and
// result (ping, id 4), then an "error" object wins over "result" (code 1 beats result 2). A key of
// the wrong type is passed over: with "error":"bad" or "method":5 the line still decodes as a
// plain reply.
TEST(HermesTUIFrameTest, decodesLinesInRuleOrder)
{
    struct Case
    {
        const char *line;
        std::optional<HermesTUIFrame> frame;
    };
    // Ids must be whole numbers: 7.0 is accepted as 7, while 7.5 and "7" give no frame.
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so that row fails if the id ever
    // passes through one. Payloads come back compact with sorted keys, which is why
    // {"b":1,"a":[true]} is expected as {"a":[true],"b":1}.
    const Case cases[] = {
        {R"({"id":7,"result":null})", reply(7, {})},
        {R"({"id":7})", reply(7, {})},
        {R"({"id":7,"result":"ok"})", reply(7, R"("ok")")},
        {R"({"id":7.0,"result":{"b":1,"a":[true]}})", reply(7, R"({"a":[true],"b":1})")},
        {"{\"id\":7,\"result\":1}\r", reply(7, "1")},
        {R"({"id":9007199254740993,"result":1})", reply(9007199254740993, "1")},
        {R"({"id":7.5,"result":1})", std::nullopt},
        {R"({"id":"7","result":1})", std::nullopt},
        {R"({"id":7,"error":{"code":-32601,"message":"missing"}})", failed(7, -32601, "missing")},
        {R"({"id":7,"error":{"code":1,"data":{"x":1}},"result":2})", failed(7, 1, "", R"({"x":1})")},
        {R"({"id":7,"error":{"code":1.5,"message":3}})", failed(7, 0, "")},
        {R"({"id":null,"error":{"code":-32700,"message":"parse"}})", unattributed(-32700, "parse")},
        {R"({"error":{}})", unattributed(0, "")},
        {R"({"id":3,"error":"bad","result":4})", reply(3, "4")},
        {R"({"method":"event","params":{"type":"message.delta","payload":{"text":"hi"}}})",
         event("message.delta", "", R"({"text":"hi"})")},
        {R"({"method":"event","params":{"type":"gateway.ready","session_id":"s1","payload":"x"}})",
         event("gateway.ready", "s1", R"("x")")},
        {R"({"method":"event","params":{"type":"t","session_id":5,"payload":null}})", event("t", "", {})},
        {R"({"method":"event","params":{"payload":{}}})", std::nullopt},
        {R"({"method":"event","params":"x"})", std::nullopt},
        {R"({"method":"ping","id":4,"result":1})", request("ping", "", {}, 4)},
        {R"({"jsonrpc":"2.0","id":"srq-1","method":"clarify","params":{"session_id":"h1","questions":[]}})",
         request("clarify", "h1", R"({"questions":[],"session_id":"h1"})", QStringLiteral("srq-1"))},
        {R"({"id":"srq-2","method":"sudo","params":null})", request("sudo", "", {}, QStringLiteral("srq-2"))},
        {R"({"method":"approval","params":{"session_id":"h1"}})", std::nullopt},
        {R"({"id":"","method":"approval"})", std::nullopt},
        {R"({"id":1.5,"method":"approval"})", std::nullopt},
        {R"({"id":"srq-3","method":"approval","params":"x"})", std::nullopt},
        {R"({"id":"srq-3","method":""})", std::nullopt},
        {R"({"method":5,"id":3,"result":1})", reply(3, "1")},
        {R"({"result":1})", std::nullopt},
        {R"([{"id":1}])", std::nullopt},
        {R"("text")", std::nullopt},
        {"{not json", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(HermesTUIFrame::decode(c.line), c.frame) << c.line;
}

TEST(HermesTUIFrameTest, writesCompactRequestLines)
{
    // QJsonObject keeps its keys sorted, so "id" comes before "jsonrpc" whatever the order of
    // insertion. The newline is what ends a message on the wire.
    EXPECT_EQ(hermesTUIRequestLine(1, QStringLiteral("setup.status"), HermesTUINoParams().toJson()),
              "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"setup.status\",\"params\":{}}\n");
    EXPECT_EQ(hermesTUIRequestLine(12, QStringLiteral("prompt.submit"), QJsonObject{{QStringLiteral("text"), QStringLiteral("a b")}}),
              "{\"id\":12,\"jsonrpc\":\"2.0\",\"method\":\"prompt.submit\",\"params\":{\"text\":\"a b\"}}\n");
}

TEST(HermesTUIFrameTest, answersTheGatewaysRequestsUnderTheirOwnIDs)
{
    // The id goes back in the type it arrived in: "srq-1" stays quoted and 7 stays a bare number,
    // so the gateway can match the answer to its request.
    EXPECT_EQ(hermesTUIResultLine(QStringLiteral("srq-1"), QJsonObject{{QStringLiteral("choice"), QStringLiteral("once")}}),
              "{\"id\":\"srq-1\",\"jsonrpc\":\"2.0\",\"result\":{\"choice\":\"once\"}}\n");
    EXPECT_EQ(hermesTUIErrorLine(7, -32601, QStringLiteral("Method not found: sudo")),
              "{\"error\":{\"code\":-32601,\"message\":\"Method not found: sudo\"},\"id\":7,\"jsonrpc\":\"2.0\"}\n");
    // The card of a request is named by its id as text.
    EXPECT_EQ((HermesTUIEvent{QStringLiteral("clarify"), {}, {}, 12}.requestKey()), QStringLiteral("12"));
    // With no id given, the event is a mere notification and nothing may be sent back for it.
    EXPECT_FALSE((HermesTUIEvent{QStringLiteral("message.delta"), {}, {}}.isRequest()));
}
