/*
 * Pins the JSON form of the Responses records: items, input items, stream events, create requests
 * and whole responses. Decoding puts known keys into members and, for items, input items and
 * events, the rest into a fields map; encoding merges the two again with keys in sorted order.
 * Because records nest, an error deep inside one surfaces from the outermost decode with the path
 * to the bad value. The tests therefore compare exact bytes on the way out, and the kind, path and
 * sometimes the text of failures on the way in.
 */
#include "records/OpenResponse.h"
#include "records/ResponseCreate.h"
#include "records/ResponseInputItem.h"
#include "records/ResponseItem.h"
#include "records/ResponseStreamEvent.h"

#include "DecodingFailure.h"

#include <gtest/gtest.h>

#include <limits>

using namespace nemba;
using nemba::test::decodingFailure;

namespace {

using ResponseRecordsKind = DecodingError::Kind;

// Gives tests a loose JSON value to place in a fields map, for shapes that no record would
// produce.
JSONValue responseRecordsParsed(const char *json)
{
    return decodeJson<JSONValue>(QByteArray(json));
}

// The failure's kind, path and text.
template<typename T>
void expectFailure(const char *json, ResponseRecordsKind kind, const char *path, const char *text = nullptr)
{
    const auto error = decodingFailure<T>(QByteArray(json));
    // The checks below read the error, so they are left out when there is none.
    if (!error)
        return;
    EXPECT_EQ(error->kind(), kind) << json;
    EXPECT_EQ(error->pathText(), QString::fromUtf8(path)) << json;
    // Text is compared only where a record words its own message; other callers leave it null and
    // rely on kind and path.
    if (text) {
        EXPECT_EQ(error->debugDescription(), QString::fromUtf8(text)) << json;
    }
}

} // namespace

TEST(ResponseItem, KeepsEveryKeyItDoesNotModel)
{
    // Keys are written in sorted order at both levels, as the encoder writes them. Otherwise the
    // byte comparison below would fail on order alone.
    const QByteArray json =
        R"({"content":[{"text":"Hi","type":"output_text"}],"id":"m1","role":"assistant","status":"completed","type":"message","x_extra":{"n":2}})";
    const auto item = decodeJson<ResponseItem>(json);
    EXPECT_EQ(item.id, QStringLiteral("m1"));
    EXPECT_EQ(item.type, QStringLiteral("message"));
    EXPECT_EQ(item.status, QStringLiteral("completed"));
    // The three modelled keys are taken out of the map, so no value is held in two places that
    // could disagree.
    EXPECT_EQ(item.fields.keys(), (QStringList{QStringLiteral("content"), QStringLiteral("role"), QStringLiteral("x_extra")}));
    EXPECT_EQ(encodeJson(item), json);
    // Key order on the wire plays no part.
    EXPECT_EQ(decodeJson<ResponseItem>(R"({"type":"message","status":"completed","x_extra":{"n":2},"role":"assistant","id":"m1","content":[{"type":"output_text","text":"Hi"}]})"),
              item);
}

TEST(ResponseItem, ModelledValuesWinOverFields)
{
    // Such a clash cannot come from decoding, only from code that fills the map by hand.
    ResponseItem item{QStringLiteral("i"), QStringLiteral("message"), QStringLiteral("completed"),
                      {{QStringLiteral("status"), JSONValue::string(QStringLiteral("draft"))}}};
    // The member's "completed" replaces "draft", and the key is written once.
    EXPECT_EQ(encodeJson(item), QByteArray(R"({"id":"i","status":"completed","type":"message"})"));
}

TEST(ResponseItem, IncompleteItemsFail)
{
    // An id, type or status that is missing, null or not a string gets this one message, with an
    // empty path because the item as a whole is at fault. A value that is no object at all is a
    // type mismatch instead.
    const char *incomplete = "Response item is incomplete.";
    expectFailure<ResponseItem>(R"({"id":"i","type":"message"})", ResponseRecordsKind::dataCorrupted, "", incomplete);
    expectFailure<ResponseItem>(R"({"id":3,"type":"message","status":"done"})", ResponseRecordsKind::dataCorrupted, "", incomplete);
    expectFailure<ResponseItem>(R"({"id":"i","type":null,"status":"done"})", ResponseRecordsKind::dataCorrupted, "", incomplete);
    expectFailure<ResponseItem>(R"("item")", ResponseRecordsKind::typeMismatch, "");
    // One bad item fails every record around it, at the item's path.
    expectFailure<OpenResponse>(
        R"({"id":"r","status":"completed","metadata":{},"output":[{"id":"a","type":"t","status":"s"},{"id":"b","type":"t"}]})",
        ResponseRecordsKind::dataCorrupted, "output.Index 1", incomplete);
    // The path grows by one step for each enclosing record: the item fails with an empty path, the
    // response adds "output.Index 0" and the event puts "response" in front. Indexes count from 0.
    expectFailure<ResponseStreamEvent>(
        R"({"type":"response.completed","sequence_number":4,"response":{"id":"r","status":"completed","metadata":{},"output":[{"id":"b"}]}})",
        ResponseRecordsKind::dataCorrupted, "response.output.Index 0", incomplete);
    expectFailure<ResponseStreamEvent>(R"({"type":"t","sequence_number":1,"item":{"type":"message"}})", ResponseRecordsKind::dataCorrupted,
                                       "item", incomplete);
}

TEST(ResponseItem, OutputTextJoinsOnlyOutputTextParts)
{
    // The item's own type is "reasoning", which shows that only the parts' types count. Refusals,
    // loose strings and output_text parts without a string text are skipped, leaving "Hel" + "lo".
    const auto item = decodeJson<ResponseItem>(
        R"({"id":"i","type":"reasoning","status":"s","content":[{"type":"output_text","text":"Hel"},{"type":"refusal","refusal":"no"},"loose",{"type":"output_text"},{"type":"output_text","text":7},{"type":"output_text","text":"lo"}]})");
    EXPECT_EQ(item.outputText(), QStringLiteral("Hello"));
    // Content that is missing or not an array gives an empty text rather than an error, so callers
    // may ask any item.
    EXPECT_EQ(decodeJson<ResponseItem>(R"({"id":"i","type":"message","status":"s"})").outputText(), QString());
    EXPECT_EQ(decodeJson<ResponseItem>(R"({"id":"i","type":"message","status":"s","content":"text"})").outputText(),
              QString());
}

TEST(ResponseInputItem, CodingAndFailures)
{
    const auto item = decodeJson<ResponseInputItem>(R"({"type":"message","role":"user","content":[]})");
    EXPECT_EQ(item.type, QStringLiteral("message"));
    EXPECT_EQ(item.fields.keys(), (QStringList{QStringLiteral("content"), QStringLiteral("role")}));
    // The same precedence as for output items: the number under "type" in the map loses to the
    // member.
    EXPECT_EQ(encodeJson(ResponseInputItem{QStringLiteral("message"), {{QStringLiteral("type"), JSONValue::number(1)}}}),
              QByteArray(R"({"type":"message"})"));
    // Unlike an output item, an input item needs only its type; it may lack an id and a status.
    const char *noType = "Input item has no type.";
    expectFailure<ResponseInputItem>(R"({"role":"user"})", ResponseRecordsKind::dataCorrupted, "", noType);
    expectFailure<ResponseInputItem>(R"({"type":3})", ResponseRecordsKind::dataCorrupted, "", noType);
    // The first input is valid and the second is not, so the path names index 1 and the whole
    // request is rejected.
    expectFailure<ResponseCreate>(
        R"({"model":"m","input":[{"type":"message"},{"role":"user"}],"stream":true,"background":false,"store":true,"metadata":{}})",
        ResponseRecordsKind::dataCorrupted, "input.Index 1", noType);
}

TEST(ResponseInputItem, UserMessage)
{
    struct Case
    {
        QString text;
        QStringList fileIDs;
        const char *json;
    };
    // The text part comes first, then one part per file in the given order. An empty text adds no
    // part, but a single space does, since the text is not trimmed. With neither text nor files
    // the content is an empty array, not a missing key.
    const Case cases[] = {
        {QString(), {QStringLiteral("f1"), QStringLiteral("f2")},
         R"({"content":[{"file_id":"f1","type":"input_file"},{"file_id":"f2","type":"input_file"}],"role":"user","type":"message"})"},
        {QStringLiteral("hi"), {}, R"({"content":[{"text":"hi","type":"input_text"}],"role":"user","type":"message"})"},
        {QStringLiteral(" "), {}, R"({"content":[{"text":" ","type":"input_text"}],"role":"user","type":"message"})"},
        {QString(), {}, R"({"content":[],"role":"user","type":"message"})"},
        {QStringLiteral("see"), {QStringLiteral("f1")},
         R"({"content":[{"text":"see","type":"input_text"},{"file_id":"f1","type":"input_file"}],"role":"user","type":"message"})"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(encodeJson(ResponseInputItem::userMessage(c.text, c.fileIDs)), QByteArray(c.json)) << c.json;
}

TEST(ResponseStreamEvent, FieldsAndModelledKeys)
{
    // A modelled key holding null is absent and does not land in the fields.
    const auto event = decodeJson<ResponseStreamEvent>(
        R"({"type":"response.output_text.delta","sequence_number":3,"delta":null,"output_index":2,"obfuscation":"xyz"})");
    // Were the null kept in the fields, encoding would send "delta":null back out; the expected
    // bytes below have no delta at all.
    EXPECT_EQ(event.delta, std::nullopt);
    EXPECT_EQ(event.outputIndex, 2);
    // The key the record does not model survives the round trip unchanged.
    EXPECT_EQ(event.fields.keys(), QStringList{QStringLiteral("obfuscation")});
    EXPECT_EQ(encodeJson(event),
              QByteArray(R"({"obfuscation":"xyz","output_index":2,"sequence_number":3,"type":"response.output_text.delta"})"));

    // An absent optional lets a fields entry of its key go out unchanged; a present one replaces it.
    ResponseStreamEvent built{QStringLiteral("t"), 1};
    // Both keys are modelled. Delta has no member value, so the "x" from the map is written; text
    // has one, so "new" wins over "old".
    built.fields = {{QStringLiteral("delta"), JSONValue::string(QStringLiteral("x"))},
                    {QStringLiteral("text"), JSONValue::string(QStringLiteral("old"))}};
    built.text = QStringLiteral("new");
    EXPECT_EQ(encodeJson(built), QByteArray(R"({"delta":"x","sequence_number":1,"text":"new","type":"t"})"));

    // Equality has to cover the fields map too, or events that differ only in keys held there
    // would pass as equal.
    ResponseStreamEvent other = built;
    other.fields.insert(QStringLiteral("delta"), JSONValue::string(QStringLiteral("y")));
    EXPECT_NE(other, built);
}

TEST(ResponseStreamEvent, RoundTripsEveryModelledKey)
{
    // Holds every modelled key in sorted order, so a key the decoder misses would show up in the
    // fields and one the encoder misses would change the bytes.
    const QByteArray json =
        R"({"content_index":0,"delta":"d","error":{"code":"c","message":"m"},"item":{"id":"i","status":"s","type":"message"},"item_id":"i","output_index":1,"response":{"id":"r","metadata":{"k":"v"},"model":"gpt","output":[],"status":"in_progress"},"sequence_number":9007199254740992,"text":"t","type":"x"})";
    const auto event = decodeJson<ResponseStreamEvent>(json);
    // This is 2^53, beyond which a double can no longer hold every whole number. It has to come
    // back exactly and be written as plain digits without an exponent.
    EXPECT_EQ(event.sequenceNumber, 9007199254740992);
    EXPECT_EQ(event.response->model, QStringLiteral("gpt"));
    EXPECT_EQ(event.item->id, QStringLiteral("i"));
    EXPECT_EQ(event.error, (ResponseError{QStringLiteral("c"), QStringLiteral("m")}));
    EXPECT_TRUE(event.fields.isEmpty());
    EXPECT_EQ(encodeJson(event), json);
}

// Plain servers number no events and leave out a response's metadata: both read as absent.
TEST(ResponseStreamEvent, ReadsEventsWithoutNumberOrMetadata)
{
    const auto event = decodeJson<ResponseStreamEvent>(
        R"({"type":"response.completed","response":{"id":"r","status":"completed","output":[]}})");
    EXPECT_EQ(event.sequenceNumber, std::nullopt);
    // The next line reads through the optional, so a missing response has to end the test here.
    ASSERT_TRUE(event.response);
    EXPECT_TRUE(event.response->metadata.isEmpty());
    // An absent number is left out when encoding, not written as null or 0.
    EXPECT_FALSE(encodeJson(event).contains("sequence_number"));
}

TEST(ResponseStreamEvent, Failures)
{
    // Only the type is required of an event; without it the path names the missing key.
    expectFailure<ResponseStreamEvent>(R"({"sequence_number":1})", ResponseRecordsKind::keyNotFound, "type");
    expectFailure<ResponseStreamEvent>(R"({"type":"t","sequence_number":1,"output_index":1.5})", ResponseRecordsKind::dataCorrupted,
                                       "output_index");
    // 1e19 is a whole number but above the largest signed 64-bit value, about 9.22e18. A number
    // that does not fit is corrupt data, like the fraction 1.5 above, whereas a number in place of
    // a string is a type mismatch.
    expectFailure<ResponseStreamEvent>(R"({"type":"t","sequence_number":1e19})", ResponseRecordsKind::dataCorrupted, "sequence_number");
    expectFailure<ResponseStreamEvent>(R"({"type":"t","sequence_number":1,"delta":4})", ResponseRecordsKind::typeMismatch, "delta");
    // An error that is present must be complete: a code without a message fails the event, with
    // the path leading into the error.
    expectFailure<ResponseStreamEvent>(R"({"type":"t","sequence_number":1,"error":{"code":"c"}})", ResponseRecordsKind::keyNotFound,
                                       "error.message");
}

TEST(ResponseStreamEvent, NotFiniteNumberInFieldsFailsToEncode)
{
    ResponseStreamEvent event{QStringLiteral("t"), 1};
    // JSON has no way to write infinity. Encoding must throw instead of sending something else in
    // its place, even for a value that sits only in the fields map.
    event.fields.insert(QStringLiteral("score"), JSONValue::number(std::numeric_limits<double>::infinity()));
    EXPECT_THROW((void)encodeJson(event), EncodingError);
}

TEST(ResponseCreate, GoldenJSON)
{
    // The first comparison fixes the defaults: flags, input and metadata are written even when
    // false or empty, while unset optionals are left out.
    ResponseCreate request{QStringLiteral("m"), {}};
    request.stream = true;
    EXPECT_EQ(encodeJson(request),
              QByteArray(R"({"background":false,"input":[],"metadata":{},"model":"m","store":false,"stream":true})"));

    request.input = {ResponseInputItem::userMessage(QStringLiteral("hi"), {})};
    request.instructions = QStringLiteral("Be brief.");
    request.reasoning = ResponseReasoning{QStringLiteral("high")};
    // A change that changes nothing is still present, so it goes out as an empty object; leaving
    // the optional unset would omit the key.
    request.configuration = BackendSessionConfigurationChange{};
    request.previousResponseID = QStringLiteral("r0");
    request.metadata = {{QStringLiteral("nemba:request_id"), QStringLiteral("q1")}};
    const QByteArray full = encodeJson(request);
    EXPECT_EQ(full,
              QByteArray(R"({"background":false,"input":[{"content":[{"text":"hi","type":"input_text"}],"role":"user","type":"message"}],"instructions":"Be brief.","metadata":{"nemba:request_id":"q1"},"model":"m","nemba_configuration":{},"previous_response_id":"r0","reasoning":{"effort":"high"},"store":false,"stream":true})"));
    // Decoding the full form has to restore every member, including the empty configuration
    // change.
    EXPECT_EQ(decodeJson<ResponseCreate>(full), request);

    // Each pass starts from the full request and removes one key. Encoding always writes these
    // four, so decoding does not fill in a default when one is missing.
    for (const char *key : {"stream", "background", "store", "metadata"}) {
        QJsonObject object = parseJson(full).toObject();
        object.remove(QString::fromLatin1(key));
        expectFailure<ResponseCreate>(serializeJson(object).constData(), ResponseRecordsKind::keyNotFound, key);
    }
}

TEST(OpenResponse, GoldenJSONAndFailures)
{
    const auto response = decodeJson<OpenResponse>(
        R"({"id":"r","status":"completed","model":null,"output":[],"metadata":{},"session_configuration":{"model":{"provenance":"known","value":"m1"}}})");
    // A null model reads the same as a missing one.
    EXPECT_EQ(response.model, std::nullopt);
    // The JSON key is "session_configuration", not the member's name; a wrong key would leave this
    // empty.
    ASSERT_TRUE(response.configuration);
    EXPECT_EQ(response.configuration->model, BackendConfiguredValue::known(QStringLiteral("m1")));
    EXPECT_EQ(decodeJson<OpenResponse>(R"({"id":"r","status":"s","output":[],"metadata":{}})").configuration,
              std::nullopt);
    // A failed response built by hand: its output and metadata are written although empty, while
    // the unset model and configuration leave no key.
    OpenResponse plain{QStringLiteral("r"), QStringLiteral("failed")};
    plain.error = ResponseError{QStringLiteral("server_error"), QStringLiteral("Boom.")};
    EXPECT_EQ(encodeJson(plain),
              QByteArray(R"({"error":{"code":"server_error","message":"Boom."},"id":"r","metadata":{},"output":[],"status":"failed"})"));
    // Output is required even though metadata may be left out, so a response without items has to
    // send an empty array.
    expectFailure<OpenResponse>(R"({"id":"r","status":"s","metadata":{}})", ResponseRecordsKind::keyNotFound, "output");
    // Metadata maps strings to strings. The number 1 is not converted, and the path names the
    // entry "n".
    expectFailure<OpenResponse>(R"({"id":"r","status":"s","output":[],"metadata":{"n":1}})", ResponseRecordsKind::typeMismatch,
                                "metadata.n");
}

TEST(InteractionItems, TypeDependsOnTheKindAlone)
{
    // Approvals get a type of their own; questions and unsupported kinds share the elicitation
    // type. The approval and question details are left empty because they have no say in it.
    EXPECT_EQ(ResponseItem::interactionItemType(BackendInteractionKind::approval({})),
              QStringLiteral("nemba:approval_request"));
    EXPECT_EQ(ResponseItem::interactionItemType(BackendInteractionKind::question({})),
              QStringLiteral("nemba:elicitation_request"));
    EXPECT_EQ(ResponseItem::interactionItemType(BackendInteractionKind::unsupported(QStringLiteral("form"))),
              QStringLiteral("nemba:elicitation_request"));
}

TEST(InteractionItems, ReadsTheInteractionUnderItsKey)
{
    BackendInteraction interaction;
    interaction.id = QStringLiteral("int-1");
    interaction.kind = BackendInteractionKind::unsupported(QStringLiteral("form"));
    interaction.createdAt = QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);
    // The type is deliberately meaningless: an interaction is found by its key in the fields, not
    // by the item's type.
    ResponseItem item{QStringLiteral("i"), QStringLiteral("anything"), QStringLiteral("completed"),
                      {{QStringLiteral("interaction"), jsonValue(interaction)}}};
    // Through the wire and back, dates as seconds since 2001.
    const auto read = decodeJson<ResponseItem>(encodeJson(item)).interaction();
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, interaction);

    // A string, a number, an object lacking most of an interaction and null all read as no
    // interaction. The call must not throw, since the item around it is still usable.
    for (const char *bad : {R"("text")", "4", R"({"id":"x"})", "null"}) {
        // Inserting under the same key replaces the previous value, so each pass sees just one bad
        // shape.
        item.fields.insert(QStringLiteral("interaction"), responseRecordsParsed(bad));
        EXPECT_EQ(item.interaction(), std::nullopt) << bad;
    }
    // The reverse of the first check: the approval type alone, with no interaction in the fields,
    // gives none.
    item.fields.clear();
    item.type = ResponseItem::approvalRequestType;
    EXPECT_EQ(item.interaction(), std::nullopt);
}
