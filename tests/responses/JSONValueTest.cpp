#include "records/JSONValue.h"

#include "BackendSession.h"
#include "NembaFile.h"
#include "records/NembaSession.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace nemba;

namespace {

JSONValue parsed(const char *json)
{
    return decodeJson<JSONValue>(QByteArray(json));
}

QByteArray written(const JSONValue &value)
{
    return encodeJson(value);
}

} // namespace

TEST(JSONValue, ReadsEachKindAndWritesItBack)
{
    const JSONValue value = parsed(R"([true,1,"1",null,{},[]])");
    const auto elements = value.arrayValue();
    ASSERT_TRUE(elements);
    ASSERT_EQ(elements->size(), 6);
    const JSONValue::Kind kinds[] = {JSONValue::Kind::boolean, JSONValue::Kind::number, JSONValue::Kind::string,
                                     JSONValue::Kind::null,    JSONValue::Kind::object, JSONValue::Kind::array};
    for (qsizetype i = 0; i < 6; ++i)
        EXPECT_EQ(elements->at(i).kind(), kinds[i]) << i;
    EXPECT_EQ(elements->at(1).numberValue(), 1.0);
    EXPECT_EQ(elements->at(2).stringValue(), QStringLiteral("1"));
    EXPECT_EQ(written(value), QByteArray(R"([true,1,"1",null,{},[]])"));
}

TEST(JSONValue, Equality)
{
    EXPECT_EQ(parsed(R"({"a":1,"b":2})"), parsed(R"({"b":2,"a":1})"));
    EXPECT_NE(parsed("[1,2]"), parsed("[2,1]"));
    EXPECT_NE(parsed(R"({"a":1})"), parsed(R"({"a":1,"b":null})"));
    EXPECT_EQ(JSONValue::number(0.0), JSONValue::number(-0.0));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(JSONValue::number(nan), JSONValue::number(nan));
    EXPECT_NE(JSONValue::boolean(true), JSONValue::number(1));
    EXPECT_NE(JSONValue::number(1), JSONValue::string(QStringLiteral("1")));
    EXPECT_EQ(JSONValue::null(), parsed("null"));
    // "é" precomposed and as e + combining acute are canonically the same text.
    EXPECT_EQ(JSONValue::string(QStringLiteral("caf\u00e9")), JSONValue::string(QStringLiteral("cafe\u0301")));
    // A parsed integer and the same double are one number.
    EXPECT_EQ(parsed("20"), JSONValue::number(20.0));
}

TEST(JSONValue, Accessors)
{
    struct Case
    {
        JSONValue value;
        std::optional<qint64> integer;
    };
    const Case cases[] = {
        {JSONValue::number(42), 42},
        {JSONValue::number(3.0), 3},
        {JSONValue::number(-7.0), -7},
        {JSONValue::number(42.5), std::nullopt},
        {JSONValue::number(2.5), std::nullopt},
        {JSONValue::number(-0.5), std::nullopt},
        {JSONValue::number(1e19), std::nullopt},
        {JSONValue::number(-1e19), std::nullopt},
        {JSONValue::number(9223372036854775808.0), std::nullopt},
        {JSONValue::number(-9223372036854775808.0), std::numeric_limits<qint64>::min()},
        {JSONValue::number(std::numeric_limits<double>::quiet_NaN()), std::nullopt},
        {JSONValue::number(std::numeric_limits<double>::infinity()), std::nullopt},
        {JSONValue::string(QStringLiteral("42")), std::nullopt},
        {JSONValue::boolean(true), std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.value.intValue(), c.integer) << written(JSONValue::array({c.value})).constData();
    EXPECT_EQ(JSONValue::number(1).boolValue(), std::nullopt);
    EXPECT_EQ(JSONValue::boolean(false).boolValue(), false);
    EXPECT_EQ(JSONValue::string(QStringLiteral("x")).numberValue(), std::nullopt);
    EXPECT_EQ(JSONValue::null().objectValue(), std::nullopt);
}

TEST(JSONValue, WritesIntegralNumbersInIntegerForm)
{
    EXPECT_EQ(written(parsed("[20.0,-3.0,0.5,1e15,9007199254740992,1e19,-0.0]")),
              QByteArray("[20,-3,0.5,1000000000000000,9007199254740992,1e+19,0]"));
}

TEST(JSONValue, NumbersThatAreNotFiniteFailToEncode)
{
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()}) {
        const JSONValue nested = JSONValue::object({{QStringLiteral("a"), JSONValue::array({JSONValue::number(bad)})}});
        EXPECT_THROW((void)nested.toJson(), EncodingError);
        using Members = QMap<QString, JSONValue>;
        EXPECT_THROW((void)decoded<Members>(nested), EncodingError);
        // A record holding such a number cannot become a JSON value either.
        EXPECT_THROW((void)jsonValue(QJsonValue(bad)), EncodingError);
    }
}

TEST(JSONValue, OptionalMemberMissingOrNullIsAbsent)
{
    struct Holder
    {
        std::optional<JSONValue> value;
        QJsonObject toJson() const { return JsonWriter().setOptional(QStringLiteral("v"), value).object(); }
        static Holder fromJson(const JsonNode &node) { return {node.object().optional<JSONValue>(QStringLiteral("v"))}; }
    };
    EXPECT_EQ(decodeJson<Holder>("{}").value, std::nullopt);
    EXPECT_EQ(decodeJson<Holder>(R"({"v":null})").value, std::nullopt);
    EXPECT_EQ(decodeJson<Holder>(R"({"v":[null]})").value, JSONValue::array({JSONValue::null()}));
    EXPECT_EQ(encodeJson(Holder{}), QByteArray("{}"));
}

TEST(JSONValue, RecordConversionsCarryDatesAsSecondsSince2001)
{
    NembaSession session;
    session.id = QStringLiteral("s1");
    session.agentID = QStringLiteral("a");
    session.createdAt = QDateTime(QDate(2001, 1, 1), QTime(0, 1, 40), Qt::UTC);
    session.updatedAt = QDateTime(QDate(2024, 5, 1), QTime(12, 0, 0, 500), Qt::UTC);
    // The carrier's own coding around the call does not apply.
    const JsonDateScope iso(JsonDateCoding::iso8601);
    const JSONValue value = jsonValue(session);
    const auto members = value.objectValue();
    ASSERT_TRUE(members);
    EXPECT_EQ(members->value(QStringLiteral("created_at")), JSONValue::number(100));
    EXPECT_EQ(members->value(QStringLiteral("updated_at")).numberValue(), 736257600.5);
    EXPECT_EQ(decoded<NembaSession>(value), session);
    EXPECT_EQ(JsonDateScope::current(), JsonDateCoding::iso8601);
}

TEST(JSONValue, DecodedFailsWithTheRecordsError)
{
    try {
        (void)decoded<NembaFile>(parsed(R"({"id":"f","name":"n","mime_type":"text/plain","size":1.5})"));
        ADD_FAILURE() << "decoded";
    } catch (const DecodingError &error) {
        EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
        EXPECT_EQ(error.pathText(), QStringLiteral("size"));
    }
    EXPECT_THROW((void)decoded<NembaFile>(parsed("[]")), DecodingError);
}
