/*
 * Pins the JSON form of the agent API records and their conversion to the backend's own types.
 * Golden texts are decoded, compared and encoded again byte for byte, so key order and omitted
 * keys are part of what is checked. Tables of broken documents go through expectFailures, which
 * ties each one to an error kind and to the path of the offending value. The conversion tests then
 * fix the fallbacks used when a record leaves something out.
 */
#include "records/NembaCapabilities.h"
#include "records/NembaList.h"
#include "records/NembaSession.h"
#include "records/NembaSessionCreate.h"
#include "records/ResponseItem.h"

#include "NembaFile.h"

#include "DecodingFailure.h"

#include <gtest/gtest.h>

using namespace nemba;
using nemba::test::expectFailures;
using nemba::test::FailureCase;

namespace {

using Kind = DecodingError::Kind;

NembaCapabilities capabilitiesOf(const char *json)
{
    return decodeJson<NembaCapabilities>(QByteArray(json));
}

} // namespace

TEST(NembaFile, GoldenJSON)
{
    const NembaFile file{QStringLiteral("file-1"), QStringLiteral("a.png"), QStringLiteral("image/png"), 1234};
    // The keys stand in alphabetical order, not in the order of the record's fields: mime_type
    // comes before name. The comparison is of bytes, so a change in order or spacing fails it.
    const QByteArray json = R"({"id":"file-1","mime_type":"image/png","name":"a.png","size":1234})";
    EXPECT_EQ(encodeJson(file), json);
    EXPECT_EQ(decodeJson<NembaFile>(json), file);
    // Three kinds of fault are kept apart: an absent key is keyNotFound, a null for a required
    // value is valueNotFound, and a value of another type is typeMismatch. The text "1" is not
    // converted to a number for size.
    const FailureCase failures[] = {
        {R"({"id":"f","name":"n","mime_type":"text/plain"})", Kind::keyNotFound, "size"},
        {R"({"id":"f","name":"n","size":1})", Kind::keyNotFound, "mime_type"},
        {R"({"id":"f","name":"n","mime_type":"text/plain","size":"1"})", Kind::typeMismatch, "size"},
        {R"({"id":null,"name":"n","mime_type":"text/plain","size":1})", Kind::valueNotFound, "id"},
    };
    expectFailures<NembaFile>(failures);
    EXPECT_TRUE(file.isImage());
    // The match is on a case-sensitive prefix: "Image/png" fails for its capital letter, and
    // "text/image/" because image/ is not at its start.
    EXPECT_FALSE((NembaFile{QString(), QString(), QStringLiteral("Image/png"), 0}).isImage());
    EXPECT_FALSE((NembaFile{QString(), QString(), QStringLiteral("text/image/"), 0}).isImage());
}

TEST(NembaModel, DefaultsReadAndAlwaysWritten)
{
    // An explicit null and an absent key both lead to the default here: reasoning_efforts is null,
    // available is not there at all.
    const auto model = decodeJson<NembaModel>(R"({"id":"m","name":"M","reasoning_efforts":null})");
    EXPECT_TRUE(model.available);
    EXPECT_TRUE(model.reasoningEfforts.isEmpty());
    EXPECT_FALSE(model.reasoningEffortsAreExact);
    // Three keys were read and five are written. The defaults appear in full, while provider,
    // which has no value, is left out instead of being written as null.
    EXPECT_EQ(encodeJson(model),
              QByteArray(R"({"available":true,"id":"m","name":"M","reasoning_efforts":[],"reasoning_efforts_are_exact":false})"));
    // A default covers a missing value, not a wrong one: the text "true" for available is an error
    // and does not fall back to true. The same holds for an optional field such as provider.
    const FailureCase failures[] = {
        {R"({"id":"m","name":"M","available":"true"})", Kind::typeMismatch, "available"},
        {R"({"id":"m","name":"M","provider":7})", Kind::typeMismatch, "provider"},
        {R"({"id":"m"})", Kind::keyNotFound, "name"},
    };
    expectFailures<NembaModel>(failures);
    // Inside a list the path names the position as "Index 0", so a fault in a nested model can be
    // traced from the whole document.
    const FailureCase documents[] = {
        {R"({"object":"o","agent_id":"a","models":[{"id":"m","name":"M","available":"true"}],"features":{},"limits":{},"endpoints":{}})",
         Kind::typeMismatch, "models.Index 0.available"},
    };
    expectFailures<NembaCapabilities>(documents);
}

TEST(NembaModel, ConvertsWithTheDisplayName)
{
    // The record is filled by position, so adding or reordering its fields silently shifts these
    // values wherever the types still fit.
    const NembaModel model{QStringLiteral("openai/gpt-5"), QStringLiteral("OpenAI: GPT-5"), QStringLiteral("openai"),
                           QStringLiteral("OpenAI"), false, {QStringLiteral("low")}, true};
    const BackendModel converted = model.backendModel();
    EXPECT_EQ(converted, BackendModel(model.id, model.name, model.provider, model.providerName, false, std::nullopt,
                                      model.reasoningEfforts, true));
    // The converted name is not the raw name field but what displayName makes of name, provider
    // and provider name together.
    EXPECT_EQ(converted.name(), BackendModel::displayName(model.name, model.provider, model.providerName));
    // The model is marked unavailable, yet the conversion supplies no hint of its own about the
    // reason.
    EXPECT_EQ(converted.availabilityHint(), std::nullopt);
}

TEST(NembaCapabilities, StrictDecoding)
{
    // The first four cases each drop one required key, and an empty object or list is enough to
    // satisfy the others. In the last two the path includes the key of the map entry, as in
    // "endpoints.x.path".
    const FailureCase failures[] = {
        {R"({"object":"o","agent_id":"a","models":[],"limits":{},"endpoints":{}})", Kind::keyNotFound, "features"},
        {R"({"object":"o","agent_id":"a","models":[],"features":{},"endpoints":{}})", Kind::keyNotFound, "limits"},
        {R"({"object":"o","agent_id":"a","models":[],"features":{},"limits":{}})", Kind::keyNotFound, "endpoints"},
        {R"({"agent_id":"a","models":[],"features":{},"limits":{},"endpoints":{}})", Kind::keyNotFound, "object"},
        {R"({"object":"o","agent_id":"a","models":[],"features":{"routines":1},"limits":{},"endpoints":{}})",
         Kind::typeMismatch, "features.routines"},
        {R"({"object":"o","agent_id":"a","models":[],"features":{},"limits":{},"endpoints":{"x":{"method":"GET"}}})",
         Kind::keyNotFound, "endpoints.x.path"},
    };
    expectFailures<NembaCapabilities>(failures);
}

TEST(NembaCapabilities, GoldenJSON)
{
    // The default model "m2" is not in the empty model list, and decoding accepts that; the lookup
    // is left to the conversion. The limits hold arbitrary JSON, so the mixed list under "odd" has
    // to survive the round trip with its null.
    const QByteArray json =
        R"({"agent_id":"a","commands":[{"aliases":["h"],"arguments":[],"name":"help"}],"default_model_id":"m2","endpoints":{"responses":{"method":"POST","path":"/v1/responses"}},"features":{"routines":true},"limits":{"file_bytes":1048576,"odd":[null,0.5]},"models":[],"object":"nemba:capabilities","session_configuration":{"model":{"application":"requestParameter","supports_inheritance":true}}})";
    const auto document = decodeJson<NembaCapabilities>(json);
    EXPECT_EQ(document.limits.value(QStringLiteral("file_bytes")), JSONValue::number(1048576));
    EXPECT_EQ(document.endpoints.value(QStringLiteral("responses")).path, QStringLiteral("/v1/responses"));
    EXPECT_EQ(encodeJson(document), json);
}

// The record remembers whether the server sent a command list at all, so the two documents differ
// and the absent list is not written back. The backend type drops that distinction: both convert
// to an empty list.
TEST(NembaCapabilities, AbsentCommandsDifferFromAnEmptyList)
{
    const auto absent = capabilitiesOf(R"({"object":"o","agent_id":"a","models":[],"features":{},"limits":{},"endpoints":{}})");
    const auto empty =
        capabilitiesOf(R"({"object":"o","agent_id":"a","models":[],"commands":[],"features":{},"limits":{},"endpoints":{}})");
    EXPECT_NE(absent, empty);
    EXPECT_EQ(absent.commands, std::nullopt);
    EXPECT_TRUE(absent.backendCapabilities(QStringLiteral("Bot")).commands.isEmpty());
    EXPECT_TRUE(empty.backendCapabilities(QStringLiteral("Bot")).commands.isEmpty());
    EXPECT_FALSE(encodeJson(absent).contains("commands"));
}

TEST(NembaCapabilities, CurrentModelName)
{
    // The model name shown comes from the entry whose id is default_model_id. With "m2" that is
    // "Second"; with an unknown or null id the first entry is taken, "OpenAI: First".
    struct Case
    {
        const char *json;
        const char *model;
    };
    const char *twoModels = R"("models":[{"id":"m1","name":"OpenAI: First"},{"id":"m2","name":"Second"}])";
    const Case cases[] = {
        {R"("default_model_id":"m2")", "Second"},
        {R"("default_model_id":"nope")", "OpenAI: First"},
        {R"("default_model_id":null)", "OpenAI: First"},
    };
    for (const Case &c : cases) {
        // The literal already ends in a comma, so the case's member, another comma, the models and
        // the closing brace complete one valid object.
        const QByteArray json = QByteArray(R"({"object":"o","agent_id":"a","features":{},"limits":{},"endpoints":{},)")
            + c.json + "," + twoModels + "}";
        const BackendCapabilities converted = decodeJson<NembaCapabilities>(json).backendCapabilities(QStringLiteral("Bot"));
        EXPECT_EQ(converted.model, QString::fromUtf8(c.model)) << c.json;
        EXPECT_EQ(converted.models.size(), 2);
    }
    // With no models to fall back on, the agent name given to the conversion stands in as the
    // model, here "Bot". The unmatched id is still passed on unchanged as the default model id.
    const auto unmatched = capabilitiesOf(
        R"({"object":"o","agent_id":"a","default_model_id":"gone","models":[],"features":{},"limits":{},"endpoints":{}})");
    const BackendCapabilities converted = unmatched.backendCapabilities(QStringLiteral("Bot"));
    EXPECT_EQ(converted.model, QStringLiteral("Bot"));
    EXPECT_EQ(converted.defaultModelID, QStringLiteral("gone"));
}

TEST(NembaCapabilities, FeaturesAndSessionConfigurationDefaults)
{
    const auto plain = capabilitiesOf(R"({"object":"o","agent_id":"a","models":[],"features":{},"limits":{},"endpoints":{}})");
    const BackendCapabilities converted = plain.backendCapabilities(QStringLiteral("Bot"));
    EXPECT_FALSE(converted.routines);
    EXPECT_FALSE(converted.routineManagement);
    // Without a session_configuration the two fields get different defaults: the model is changed
    // on the session, the reasoning effort is sent with each request. Swapping them would alter
    // how a plain server is addressed.
    const BackendConfigurationFieldCapabilities bySession{BackendConfigurationApplication::sessionMutation, false};
    const BackendConfigurationFieldCapabilities perRequest{BackendConfigurationApplication::requestParameter, false};
    EXPECT_EQ(converted.sessionConfiguration.model, bySession);
    EXPECT_EQ(converted.sessionConfiguration.reasoningEffort, perRequest);

    const auto declared = capabilitiesOf(
        R"({"object":"o","agent_id":"a","models":[],"features":{"routines":true,"routine_management":true},"limits":{},"endpoints":{},"session_configuration":{}})");
    const BackendCapabilities declaredConverted = declared.backendCapabilities(QStringLiteral("Bot"));
    EXPECT_TRUE(declaredConverted.routines);
    EXPECT_TRUE(declaredConverted.routineManagement);
    // A declared configuration is taken whole, even one that names no field.
    EXPECT_EQ(declaredConverted.sessionConfiguration.model, std::nullopt);
    EXPECT_EQ(declaredConverted.sessionConfiguration.reasoningEffort, std::nullopt);
}

TEST(NembaCommand, TreesConvertBothWaysAtAnyDepth)
{
    // The nesting runs speed, fast, inner, x: an argument holds choices, and a choice can hold
    // arguments again. Optional keys such as hint and summary appear only where they have a value,
    // while an empty arguments list is written.
    const QByteArray json =
        R"({"aliases":["m"],"arguments":[{"choices":[{"arguments":[{"choices":[{"arguments":[],"hint":"deep","name":"x"}],"name":"inner"}],"name":"fast","summary":"Quick"}],"name":"speed"}],"hint":"<speed>","name":"mode"})";
    const auto command = decodeJson<NembaCommand>(json);
    EXPECT_EQ(encodeJson(command), json);
    const BackendCommand converted = command.backendCommand();
    // This has to stop the test on a wrong size, because the next lines index into the list with
    // at(0).
    ASSERT_EQ(converted.arguments.size(), 1);
    EXPECT_EQ(converted.arguments.at(0).choices.at(0).arguments.at(0).choices.at(0).hint, QStringLiteral("deep"));
    EXPECT_EQ(converted.arguments.at(0).choices.at(0).summary, QStringLiteral("Quick"));
    // A summary that was not sent stays unset and does not turn into an empty text.
    EXPECT_EQ(converted.arguments.at(0).summary, std::nullopt);
    // Converting back gives the same record, so nothing in this command may get lost in the
    // backend type.
    EXPECT_EQ(NembaCommand::fromBackend(converted), command);
    // Lists read null as empty and are always written.
    EXPECT_EQ(encodeJson(decodeJson<NembaCommand>(R"({"name":"n","aliases":null,"arguments":null})")),
              QByteArray(R"({"aliases":[],"arguments":[],"name":"n"})"));
}

TEST(NembaSession, CodingAndFailures)
{
    // An empty title counts as present, whereas a null status is read as no status and disappears
    // when the session is written.
    const auto session = decodeJson<NembaSession>(R"({"id":"s","agent_id":"a","title":"","message_count":3,"status":null})");
    EXPECT_EQ(session.title, QString());
    EXPECT_EQ(session.status, std::nullopt);
    EXPECT_EQ(encodeJson(session), QByteArray(R"({"agent_id":"a","id":"s","message_count":3,"title":""})"));
    // A count of 1.5 has the right JSON type but is not a whole number, hence dataCorrupted and
    // not typeMismatch. A date given as text is a typeMismatch in this plain decoding; the
    // transport's decoding accepts date texts and reports a bad one as dataCorrupted.
    const FailureCase failures[] = {
        {R"({"id":"s","agent_id":"a"})", Kind::keyNotFound, "title"},
        {R"({"id":"s","agent_id":"a","title":"t","message_count":1.5})", Kind::dataCorrupted, "message_count"},
        {R"({"id":"s","agent_id":"a","title":"t","created_at":"yesterday"})", Kind::typeMismatch, "created_at"},
    };
    expectFailures<NembaSession>(failures);
    // Title and origin are optional in a create request and are left out when unset, so the
    // smallest body holds the agent id alone.
    EXPECT_EQ(encodeJson(NembaSessionCreate{QStringLiteral("a")}), QByteArray(R"({"agent_id":"a"})"));
    EXPECT_EQ(decodeJson<NembaSessionCreate>(R"({"agent_id":"a","title":"T","origin":"routine"})"),
              (NembaSessionCreate{QStringLiteral("a"), QStringLiteral("T"), QStringLiteral("routine")}));
}

TEST(NembaSession, Conversion)
{
    // The agent id, creation date and preview are set here but have no line in `expected`, so the
    // comparison of whole sessions shows that they do not affect the result.
    NembaSession session{QStringLiteral("s"), QStringLiteral("a"), QStringLiteral("Title")};
    session.createdAt = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    session.updatedAt = QDateTime(QDate(2024, 1, 2), QTime(0, 0), Qt::UTC);
    session.parentSessionID = QStringLiteral("p");
    session.routineID = QStringLiteral("r");
    session.messageCount = 4;
    session.preview = QStringLiteral("ignored");
    session.lastModel = QStringLiteral("m1");

    BackendSession expected;
    expected.id = QStringLiteral("s");
    expected.title = QStringLiteral("Title");
    expected.updatedAt = session.updatedAt;
    expected.parentID = QStringLiteral("p");
    expected.routineID = QStringLiteral("r");
    expected.messageCount = 4;
    // With no configuration reported, the last model used becomes the known model of the converted
    // session.
    expected.configuration.model = BackendConfiguredValue::known(QStringLiteral("m1"));
    EXPECT_EQ(session.backendSession(), expected);

    struct Case
    {
        std::optional<QString> status;
        std::optional<bool> finished;
    };
    // No status means it is unknown whether the session finished. Once there is a status, only the
    // exact lower-case words completed, failed and cancelled count as finished, so "Cancelled"
    // with a capital gives false.
    for (const Case &c : {Case{std::nullopt, std::nullopt}, Case{QStringLiteral("running"), false},
                          Case{QStringLiteral("completed"), true}, Case{QStringLiteral("failed"), true},
                          Case{QStringLiteral("cancelled"), true}, Case{QStringLiteral("Cancelled"), false}}) {
        session.status = c.status;
        EXPECT_EQ(session.backendSession().isFinished, c.finished) << c.status.value_or(QStringLiteral("-")).toStdString();
    }

    struct OriginCase
    {
        std::optional<QString> origin;
        std::optional<BackendSessionOrigin> expected;
    };
    // Unlike a status, an unrecognised origin is dropped: "Routine" with a capital converts to no
    // origin, the same as when none was sent.
    for (const OriginCase &c : {OriginCase{QStringLiteral("interactive"), BackendSessionOrigin::interactive},
                                OriginCase{QStringLiteral("routine"), BackendSessionOrigin::routine},
                                OriginCase{QStringLiteral("Routine"), std::nullopt},
                                OriginCase{std::nullopt, std::nullopt}}) {
        session.origin = c.origin;
        EXPECT_EQ(session.backendSession().origin, c.expected);
    }

    // A reported configuration is taken whole; the last model then plays no part.
    BackendSessionConfiguration reported;
    // The reported configuration sets no model although lastModel is still "m1", so the equality
    // below fails if the two sources are ever merged.
    reported.reasoningEffort = BackendConfiguredValue::overridden(QStringLiteral("high"));
    session.configuration = reported;
    EXPECT_EQ(session.backendSession().configuration, reported);
    // Both have to be cleared to reach the unknown configuration. With only the reported one gone,
    // "m1" would supply a known model again.
    session.configuration.reset();
    session.lastModel.reset();
    EXPECT_EQ(session.backendSession().configuration, BackendSessionConfiguration::unknown());
}

TEST(NembaList, EveryKeyIsRequired)
{
    const QByteArray json =
        R"({"data":[{"id":"i","status":"s","type":"message"}],"has_more":false,"limit":20,"object":"list","offset":0})";
    const auto page = decodeJson<NembaList<ResponseItem>>(json);
    EXPECT_EQ(page.data.size(), 1);
    EXPECT_EQ(page.limit, 20);
    EXPECT_EQ(encodeJson(page), json);
    // An item with only an id fails as a whole, at "data.Index 0", without naming a missing key.
    // The session list further down reports the key itself, "data.Index 0.title".
    const FailureCase failures[] = {
        {R"({"data":[],"limit":1,"object":"list","offset":0})", Kind::keyNotFound, "has_more"},
        {R"({"data":[],"has_more":false,"limit":1,"offset":0})", Kind::keyNotFound, "object"},
        {R"({"data":[{"id":"i"}],"has_more":false,"limit":1,"object":"list","offset":0})", Kind::dataCorrupted,
         "data.Index 0"},
    };
    expectFailures<NembaList<ResponseItem>>(failures);
    const FailureCase sessions[] = {
        {R"({"data":[{"id":"s","agent_id":"a"}],"has_more":false,"limit":1,"object":"list","offset":0})",
         Kind::keyNotFound, "data.Index 0.title"},
    };
    expectFailures<NembaList<NembaSession>>(sessions);
}
