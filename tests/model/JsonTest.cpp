/*
 * Checks the shared JSON layer: which shapes are written, how strictly they are read, and which
 * error and path a failure carries. Shade, Item and Box are small sample types that plug in
 * through an EnumTable or a toJson and fromJson pair, so encodeJson and decodeJson can be tried on
 * nested lists, maps and optionals. Dates depend on the JsonDateScope alive at the time of the
 * call, so the date tests open one around their calls. The last test covers the Internet date
 * parser and formatter directly.
 */
#include "foundation/data/Json.h"
#include "foundation/time/InternetDate.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace nemba;

namespace {

enum class Shade { light, dark };

} // namespace

// A specialisation cannot be declared inside the unnamed namespace, which is why that is closed
// before this and opened again after it. It has to come before the first use of the table for
// Shade.
template<>
struct nemba::EnumTable<Shade>
{
    static constexpr std::string_view name = "Shade";
    // The texts are the exact JSON forms; "Dark" is not accepted for "dark".
    static constexpr std::array entries{EnumEntry<Shade>{Shade::light, "light"}, EnumEntry<Shade>{Shade::dark, "dark"}};
};

namespace {

// Has one required and one optional field, the smallest type that shows the difference between the
// two.
struct Item
{
    QString name;
    std::optional<int> count;

    QJsonObject toJson() const
    {
        return JsonWriter().set(QStringLiteral("name"), name).setOptional(QStringLiteral("count"), count).object();
    }
    static Item fromJson(const JsonNode &node)
    {
        const JsonObject o = node.object();
        // Values in braces are evaluated from left to right, so a missing name is reported before
        // a bad count.
        return {o.required<QString>(QStringLiteral("name")), o.optional<int>(QStringLiteral("count"))};
    }
    friend bool operator==(const Item &, const Item &) = default;
};

// Nests Item in a list and Shade in a map, so that error paths with list positions and map keys
// can be produced.
struct Box
{
    QList<Item> items;
    QMap<QString, Shade> shades;
    std::optional<Shade> shade;

    QJsonObject toJson() const
    {
        return JsonWriter()
            .set(QStringLiteral("items"), items)
            .set(QStringLiteral("shades"), shades)
            .setOptional(QStringLiteral("shade"), shade)
            .object();
    }
    static Box fromJson(const JsonNode &node)
    {
        const JsonObject o = node.object();
        return {o.required<QList<Item>>(QStringLiteral("items")), o.required<QMap<QString, Shade>>(QStringLiteral("shades")),
                o.optional<Shade>(QStringLiteral("shade"))};
    }
    friend bool operator==(const Box &, const Box &) = default;
};

// Returns the error of a read that is expected to fail. If the read succeeds, a failure is
// recorded and a filler error is returned, so the remaining cases still run.
DecodingError decodeError(const QByteArray &json)
{
    try {
        (void)decodeJson<Box>(json);
    } catch (const DecodingError &error) {
        return error;
    }
    ADD_FAILURE() << "decoded: " << json.toStdString();
    return DecodingError(DecodingError::Kind::dataCorrupted, {}, {});
}

} // namespace

TEST(Json, WritesByTheSharedRules)
{
    // The item without a count is written with its name alone. In the other one "count" comes
    // before "name", although toJson sets the name first, because the keys are written in sorted
    // order.
    const Box box{{Item{QStringLiteral("a"), std::nullopt}, Item{QStringLiteral("b"), 2}}, {}, std::nullopt};
    // Absent optionals are left out; empty lists and maps are still written.
    EXPECT_EQ(encodeJson(box), QByteArray(R"({"items":[{"name":"a"},{"count":2,"name":"b"}],"shades":{}})"));
    EXPECT_EQ(decodeJson<Box>(encodeJson(box)), box);
}

TEST(Json, ReadsNullAsAbsentAndIgnoresUnknownKeys)
{
    const Box box = decodeJson<Box>(R"({"items":[{"name":"a","count":null,"extra":[1]}],"shades":{"x":"dark"},"shade":null,"new":1})");
    EXPECT_EQ(box.items, (QList<Item>{Item{QStringLiteral("a"), std::nullopt}}));
    EXPECT_EQ(box.shades.value(QStringLiteral("x")), Shade::dark);
    EXPECT_EQ(box.shade, std::nullopt);
}

TEST(Json, FailuresCarryKindAndPath)
{
    using K = DecodingError::Kind;
    struct Case
    {
        const char *json;
        K kind;
        const char *path;
    };
    // The path leads to the value at fault: the second item lacks its name, which gives
    // "items.Index 1.name". It is empty when the document as a whole is wrong, be it a list
    // instead of an object or text that breaks off.
    const Case cases[] = {
        {R"({"shades":{}})", K::keyNotFound, "items"},
        {R"({"items":null,"shades":{}})", K::valueNotFound, "items"},
        {R"({"items":{},"shades":{}})", K::typeMismatch, "items"},
        {R"({"items":[{"name":"a"},{"count":1}],"shades":{}})", K::keyNotFound, "items.Index 1.name"},
        {R"({"items":[{"name":"a","count":"1"}],"shades":{}})", K::typeMismatch, "items.Index 0.count"},
        {R"({"items":[],"shades":{"x":"Dark"}})", K::dataCorrupted, "shades.x"},
        {R"({"items":[],"shades":{},"shade":"dim"})", K::dataCorrupted, "shade"},
        {R"({"items":[null],"shades":{}})", K::valueNotFound, "items.Index 0"},
        {R"([1])", K::typeMismatch, ""},
        {R"({"items":[)", K::dataCorrupted, ""},
    };
    for (const auto &c : cases) {
        const DecodingError error = decodeError(c.json);
        EXPECT_EQ(error.kind(), c.kind) << c.json;
        EXPECT_EQ(error.pathText(), QString::fromUtf8(c.path)) << c.json;
    }
    // The text for the user tells missing data from data in the wrong format, and does not mention
    // the path.
    EXPECT_EQ(decodeError(R"({"shades":{}})").description(),
              QStringLiteral("The data couldn\u2019t be read because it is missing."));
    EXPECT_EQ(decodeError(R"({"items":1,"shades":{}})").description(),
              QStringLiteral("The data couldn\u2019t be read because it isn\u2019t in the correct format."));
}

TEST(Json, LenientReadGivesNoneForBadValues)
{
    const JsonObject o = JsonNode(parseJson(R"({"a":"x","b":3})")).object();
    // A value of the wrong type and a missing key both give none, so a caller of lenient cannot
    // tell them apart.
    EXPECT_EQ(o.lenient<int>(QStringLiteral("a")), std::nullopt);
    EXPECT_EQ(o.lenient<int>(QStringLiteral("b")), 3);
    EXPECT_EQ(o.lenient<int>(QStringLiteral("c")), std::nullopt);
}

TEST(Json, Integers)
{
    // This is 2^53 + 1, the first whole number that a double cannot hold. Going through a double
    // would change its last digit.
    EXPECT_EQ(decodeJson<qint64>("9007199254740993"), Q_INT64_C(9007199254740993));
    EXPECT_EQ(encodeJson(Q_INT64_C(9007199254740993)), QByteArray("9007199254740993"));
    EXPECT_EQ(decodeJson<qint64>("-9223372036854775808"), std::numeric_limits<qint64>::min());
    // A number written with a fraction part is accepted as an integer as long as its value is
    // whole.
    EXPECT_EQ(decodeJson<int>("3.0"), 3);
    // One more than the largest quint64. That maximum rounds up to 2^64 as a double, so a plain
    // "not greater than" check on doubles would let this value in.
    EXPECT_THROW((void)decodeJson<quint64>("18446744073709551616.0"), DecodingError) << "2^64 does not fit";
}

TEST(Json, IntegersOutOfRangeFail)
{
    // A fraction, one more than the largest int, a huge number, a string and a boolean. None of
    // them is rounded, clipped or converted.
    for (const char *json : {"1.5", "2147483648", "1e300", "\"1\"", "true"}) {
        EXPECT_THROW((void)decodeJson<int>(json), DecodingError) << json;
    }
    EXPECT_THROW((void)decodeJson<quint32>("-1"), DecodingError);
    EXPECT_THROW((void)decodeJson<bool>("1"), DecodingError);
}

TEST(Json, NonFiniteNumbersDoNotEncode)
{
    // JSON has no notation for NaN or infinity, so encoding throws instead of writing something
    // that no reader accepts.
    EXPECT_THROW((void)encodeJson(std::nan("")), EncodingError);
    EXPECT_THROW((void)encodeJson(std::numeric_limits<double>::infinity()), EncodingError);
    EXPECT_EQ(encodeJson(0.5), QByteArray("0.5"));
}

TEST(Json, DatesFollowTheCarriersCoding)
{
    // Half a second past 2024-05-01T12:00:00Z. The half has an exact binary form, so dates written
    // as fractional seconds come back equal.
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(Q_INT64_C(1714564800500), Qt::UTC);
    struct Case
    {
        JsonDateCoding coding;
        QByteArray json;
    };
    // The reference date is 978307200 seconds after 1970, and 1714564800.5 minus that gives
    // 736257600.5.
    const Case cases[] = {
        {JsonDateCoding::secondsSinceReferenceDate, "736257600.5"},
        {JsonDateCoding::secondsSince1970, "1714564800.5"},
        {JsonDateCoding::millisecondsSince1970, "1714564800500"},
    };
    for (const auto &c : cases) {
        // Ends with each pass, so the next coding does not pile up on this one.
        JsonDateScope scope(c.coding);
        EXPECT_EQ(encodeJson(date), c.json);
        EXPECT_EQ(decodeJson<QDateTime>(c.json), date);
    }
    // The numbers are valid doubles but far beyond what a date can hold, so they must fail instead
    // of overflowing.
    for (const char *absurd : {"1e300", "-1e300"})
        EXPECT_THROW((void)decodeJson<QDateTime>(absurd), DecodingError) << absurd;

    JsonDateScope scope(JsonDateCoding::iso8601);
    EXPECT_EQ(encodeJson(date), QByteArray("\"2024-05-01T12:00:00Z\""));
    // 14:00 at two hours ahead of UTC is 12:00 UTC, which is the date above without its half
    // second.
    EXPECT_EQ(decodeJson<QDateTime>("\"2024-05-01T14:00:00+02:00\""), date.addMSecs(-500));
    EXPECT_THROW((void)decodeJson<QDateTime>("\"2024-05-01\""), DecodingError);
}

TEST(Json, ResponsesHttpDatesReadNumbersAndWholeSecondTexts)
{
    // This coding reads both numbers and texts but writes texts, so the half second of a numeric
    // date is lost when it is written again.
    JsonDateScope scope(JsonDateCoding::iso8601OrSecondsSince1970);
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(Q_INT64_C(1714564800500), Qt::UTC);
    EXPECT_EQ(decodeJson<QDateTime>("1714564800.5"), date);
    EXPECT_EQ(decodeJson<QDateTime>("\"2024-05-01T12:00:00Z\""), date.addMSecs(-500));
    EXPECT_EQ(encodeJson(date), QByteArray("\"2024-05-01T12:00:00Z\""));
    // Gives the error, or nothing if the read succeeds, which the assertions below then report.
    const auto failure = [](const char *json) -> std::optional<DecodingError> {
        try {
            (void)decodeJson<QDateTime>(json);
        } catch (const DecodingError &error) {
            return error;
        }
        return std::nullopt;
    };
    // A fraction is refused in a text although the numeric form may have one. Both texts have the
    // right JSON type, so they count as corrupted data; the boolean below is a type mismatch.
    for (const char *json : {"\"2024-05-01T12:00:00.5Z\"", "\"soon\""}) {
        const auto error = failure(json);
        ASSERT_TRUE(error) << json;
        EXPECT_EQ(error->kind(), DecodingError::Kind::dataCorrupted) << json;
        EXPECT_EQ(error->debugDescription(), QStringLiteral("Invalid date.")) << json;
    }
    const auto boolean = failure("true");
    ASSERT_TRUE(boolean);
    EXPECT_EQ(boolean->kind(), DecodingError::Kind::typeMismatch);
}

TEST(Json, DataIsStrictPaddedBase64)
{
    // Two bytes take three base64 characters and one "=" as padding. Without the padding the same
    // text is refused below.
    EXPECT_EQ(encodeJson(QByteArray("hi")), QByteArray("\"aGk=\""));
    EXPECT_EQ(decodeJson<QByteArray>("\"aGk=\""), QByteArray("hi"));
    for (const char *json : {"\"aGk\"", "\"a*k=\"", "1"})
        EXPECT_THROW((void)decodeJson<QByteArray>(json), DecodingError) << json;
}

TEST(Json, SingleCaseKeyShape)
{
    // The names that count as cases. Other keys, such as "other" below, are ignored when the cases
    // are counted.
    const QStringList cases{QStringLiteral("text"), QStringLiteral("none")};
    EXPECT_EQ(serializeJson(writeSingleCaseValue(QStringLiteral("text"), QStringLiteral("hi"))),
              QByteArray(R"({"text":{"_0":"hi"}})"));
    const JsonCase read = readSingleCase(JsonNode(parseJson(R"({"text":{"_0":"hi"},"other":1})")), cases);
    EXPECT_EQ(read.name, QStringLiteral("text"));
    EXPECT_EQ(read.payload.required<QString>(QStringLiteral("_0")), QStringLiteral("hi"));

    // No case, two cases, and a single key that is not a known case.
    for (const char *json : {R"({})", R"({"text":{"_0":"a"},"none":{}})", R"({"other":{}})"}) {
        try {
            (void)readSingleCase(JsonNode(parseJson(json)), cases);
            // Reached just when no exception was thrown.
            ADD_FAILURE() << json;
        } catch (const DecodingError &error) {
            EXPECT_EQ(error.kind(), DecodingError::Kind::typeMismatch);
            EXPECT_EQ(error.debugDescription(), QStringLiteral("Invalid number of keys found, expected one."));
        }
    }
}

TEST(Json, RawEnumerationsMatchExactly)
{
    EXPECT_EQ(fromRaw<Shade>(u"dark"), Shade::dark);
    EXPECT_EQ(fromRaw<Shade>(u"Dark"), std::nullopt);
    EXPECT_EQ(rawValue(Shade::light), QStringLiteral("light"));
}

// The parser takes a full date and time with a zone. The caller decides whether a fraction is
// allowed.
TEST(InternetDate, ReadsStrictly)
{
    const QDateTime noon(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);
    struct Case
    {
        const char *text;
        FractionalSeconds fraction;
        std::optional<QDateTime> expected;
    };
    // Lower-case "t" and "z" are accepted, and 13:30 at +01:30 is noon UTC. A missing zone, 30
    // February, hour 24 and a leading space give no date, and none of them is adjusted to a nearby
    // valid one.
    const Case cases[] = {
        {"2024-05-01T12:00:00Z", FractionalSeconds::rejected, noon},
        {"2024-05-01t12:00:00z", FractionalSeconds::rejected, noon},
        {"2024-05-01T13:30:00+01:30", FractionalSeconds::rejected, noon},
        {"2024-05-01T12:00:00.250Z", FractionalSeconds::allowed, noon.addMSecs(250)},
        {"2024-05-01T12:00:00.250Z", FractionalSeconds::rejected, std::nullopt},
        {"2024-05-01", FractionalSeconds::allowed, std::nullopt},
        {"2024-05-01T12:00:00", FractionalSeconds::allowed, std::nullopt},
        {"2024-02-30T12:00:00Z", FractionalSeconds::allowed, std::nullopt},
        {"2024-05-01T24:00:00Z", FractionalSeconds::allowed, std::nullopt},
        {" 2024-05-01T12:00:00Z", FractionalSeconds::allowed, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parseInternetDateTime(QString::fromUtf8(c.text), c.fraction), c.expected) << c.text;
    // With fractions allowed, the milliseconds are written as three digits, with the trailing zero
    // kept.
    EXPECT_EQ(formatInternetDateTime(noon.addMSecs(250), FractionalSeconds::allowed),
              QStringLiteral("2024-05-01T12:00:00.250Z"));
}
