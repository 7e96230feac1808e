/*
 * Checks the OpenClaw wire format without a connection: JSON text goes in, and the tests compare
 * the decoded frame, the encoded bytes or the error that is thrown. Handshake cases pass through
 * two steps, because a frame must first decode before readHello can judge its content. Text that
 * is no usable frame ends in a DecodingError, while a well-formed frame with the wrong content
 * ends in an error whose description is compared word for word. The tests share no state.
 */
#include "OpenClawProtocol.h"

#include "BackendError.h"
#include "foundation/data/Json.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <limits>

using namespace nemba;
using namespace nemba::openclaw;

namespace {

Frame decode(const char *json)
{
    return decodeFrame(QByteArray(json));
}

// Gives the text of the refusal, or a null string when the hello is accepted, so a success cannot
// match an expected message. An exception outside the NembaError family leaves the helper and
// fails the test.
QString handshakeError(const char *json, const QString &connectID = QStringLiteral("C"))
{
    try {
        (void)readHello(decode(json), connectID);
    } catch (const NembaError &error) {
        return error.description();
    }
    return {};
}

} // namespace

TEST(OpenClawProtocol, RequestKeepsItsKeyOrderAndRefusesNonFiniteNumbers)
{
    // QJsonObject sorts its keys, so z and a come out as a and z, but the envelope has to stay in
    // the order type, id, method, params. An envelope built as a QJsonObject would start with id,
    // which the byte comparison would catch.
    const QByteArray frame = encodeRequest(QStringLiteral("ID"), QStringLiteral("chat.send"),
                                           QJsonObject{{QStringLiteral("z"), 1}, {QStringLiteral("a"), QStringLiteral("x/y")}});
    EXPECT_EQ(frame, QByteArray(R"({"type":"req","id":"ID","method":"chat.send","params":{"a":"x/y","z":1}})"));
    EXPECT_EQ(encodeRequest(QStringLiteral("ID"), QStringLiteral("m"), QJsonValue()),
              QByteArray(R"({"type":"req","id":"ID","method":"m","params":null})"));
    // The infinity sits in an array inside an object, so the check has to descend into nested
    // values. JSON cannot express it, and Qt would write null in its place.
    EXPECT_THROW((void)encodeRequest(QStringLiteral("ID"), QStringLiteral("m"),
                                     QJsonObject{{QStringLiteral("n"), QJsonArray{std::numeric_limits<double>::infinity()}}}),
                 EncodingError);
    // 36 characters make a UUID with its hyphens and without braces: 32 digits and 4 hyphens.
    const QString id = newRequestID();
    EXPECT_EQ(id, id.toUpper());
    EXPECT_EQ(id.size(), 36);
}

TEST(OpenClawProtocol, UndecodableFrames)
{
    // The first text is well formed but is a request, a kind that is sent and not read. The others
    // lack ok or type, carry a numeric id or a fractional seq, or are no JSON object.
    for (const char *json : {R"({"type":"req","id":"1","method":"x"})", R"({"type":"res","id":"1"})",
                             R"({"type":"res","id":1,"ok":true})", R"({"type":"event","event":"e","seq":1.5})",
                             R"({"id":"1"})", R"([1])", "not json"}) {
        EXPECT_THROW((void)decode(json), DecodingError) << json;
    }
    // An explicit null payload reads the same as an absent one.
    const Frame event = decode(R"({"type":"event","event":"e","payload":null,"seq":3})");
    ASSERT_TRUE(event.event);
    EXPECT_FALSE(event.event->payload);
    EXPECT_EQ(event.event->seq, 3);
}

TEST(OpenClawProtocol, WireErrorTextSortsDetailsAndKeepsSlashes)
{
    const Frame frame = decode(R"({"type":"res","id":"1","ok":false,"error":{"code":"E","message":"no","details":{"b":1,"a":"x/y"}}})");
    EXPECT_EQ(frame.response->error->description(),
              QStringLiteral("E: no\n\nDetails:\n{\n    \"a\": \"x/y\",\n    \"b\": 1\n}"));
    EXPECT_EQ(decode(R"({"type":"res","id":"1","ok":false,"error":{"code":"E","message":"no"}})").response->error->description(),
              QStringLiteral("E: no"));
}

TEST(OpenClawProtocol, AcceptedIsInterimOnlyForAnObjectWithThatStatus)
{
    EXPECT_TRUE(isAcceptedReply(*decode(R"({"type":"res","id":"1","ok":true,"payload":{"status":"accepted"}})").response));
    // The payload alone does not decide: the same status on a reply with ok false is not an
    // interim answer.
    EXPECT_FALSE(isAcceptedReply(*decode(R"({"type":"res","id":"1","ok":false,"payload":{"status":"accepted"}})").response));
    EXPECT_FALSE(isAcceptedReply(*decode(R"({"type":"res","id":"1","ok":true,"payload":{"status":"done"}})").response));
}

TEST(OpenClawProtocol, Challenge)
{
    // The nonce comes back with its spaces. Trimming may only serve to detect a blank one, as in
    // the first text of the loop below.
    EXPECT_EQ(challengeNonce(decode(R"({"type":"event","event":"connect.challenge","payload":{"nonce":" n "}})")),
              QStringLiteral(" n "));
    for (const char *json : {R"({"type":"event","event":"connect.challenge","payload":{"nonce":" \n"}})",
                             R"({"type":"event","event":"connect.challenge","payload":{}})",
                             R"({"type":"event","event":"connect.challenge","payload":{"nonce":5}})",
                             R"({"type":"event","event":"tick","payload":{"nonce":"n"}})",
                             R"({"type":"res","id":"1","ok":true})"}) {
        try {
            (void)challengeNonce(decode(json));
            // Reached when nothing was thrown; without it, a wrongly accepted frame would pass
            // unnoticed.
            ADD_FAILURE() << json;
        } catch (const BackendError &error) {
            EXPECT_EQ(error.description(), QStringLiteral("OpenClaw did not send a connection challenge.")) << json;
        }
    }
}

TEST(OpenClawProtocol, Hello)
{
    const QString rejected = QStringLiteral("OpenClaw rejected the protocol-v4 handshake.");
    // The payload is a hello, but the reply answers request X while the connection asked as C.
    EXPECT_EQ(handshakeError(R"({"type":"res","id":"X","ok":true,"payload":{"type":"hello-ok"}})"), rejected);
    EXPECT_EQ(handshakeError(R"({"type":"res","id":"C","ok":false})"), rejected);
    EXPECT_EQ(handshakeError(R"({"type":"event","event":"tick"})"), rejected);
    EXPECT_EQ(handshakeError(R"({"type":"res","id":"C","ok":false,"error":{"code":"UNAUTHORIZED","message":"bad token"}})"),
              QStringLiteral("UNAUTHORIZED: bad token"));
    // With no features in the payload each required method counts as missing, so the message names
    // them all in the order of requiredMethods().
    EXPECT_EQ(handshakeError(R"({"type":"res","id":"C","ok":true,"payload":{"type":"hello-ok"}})"),
              QStringLiteral("Nemba requires OpenClaw 2026.7.1 or later. This gateway is missing: ") + requiredMethods().join(QStringLiteral(", ")));

    QJsonArray methods = QJsonArray::fromStringList(requiredMethods());
    // A number is no method name and has to be skipped, which is why the size checked below does
    // not grow by one.
    methods.append(7);
    auto hello = [&](const QJsonObject &policy) {
        const QJsonObject frame{{QStringLiteral("type"), QStringLiteral("res")},
                                {QStringLiteral("id"), QStringLiteral("C")},
                                {QStringLiteral("ok"), true},
                                {QStringLiteral("payload"),
                                 QJsonObject{{QStringLiteral("type"), QStringLiteral("hello-ok")},
                                             {QStringLiteral("features"), QJsonObject{{QStringLiteral("methods"), methods}}},
                                             {QStringLiteral("policy"), policy}}}};
        return readHello(decodeFrame(QJsonDocument(frame).toJson()), QStringLiteral("C"));
    };
    EXPECT_EQ(hello({}).methods.size(), requiredMethods().size());
    // 1.5 is not whole and 1e20 lies beyond the 64-bit integer range of about 9.2e18, so both read
    // as no limit instead of a rounded or cut-off one.
    EXPECT_FALSE(hello({{QStringLiteral("maxPayload"), 1.5}}).maxPayload);
    EXPECT_FALSE(hello({{QStringLiteral("maxPayload"), 1e20}}).maxPayload);
    const Hello limits = hello({{QStringLiteral("maxPayload"), 1000},
                                {QStringLiteral("attachments"), QJsonObject{{QStringLiteral("maxBytes"), 10}}}});
    EXPECT_EQ(limits.maxPayload, 1000);
    EXPECT_EQ(limits.maxAttachmentBytes, 10);
    // A limit that the policy leaves out stays unset even though its neighbour maxBytes is given.
    EXPECT_FALSE(limits.maxImageBytes);
}
