/*
 * Checks that a GrowingJsonObject fed a JSON object in pieces offers, through snapshot(), just the
 * properties whose values are complete so far. The first two tests cut one text at each position,
 * then feed it one character at a time, and both must end with what QJsonDocument reads from the
 * whole. The parameterized test stops in mid-text and compares what is readable and whether
 * parsing has failed.
 */
#include "GrowingJsonObject.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace nemba;

namespace {

QJsonObject parsedObject(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// The raw strings keep their backslashes, so the escapes, among them a surrogate pair, reach the
// parser undecoded. The "}" inside the array is text and must not close the nested object.
const char *const kGrowingText = R"({"backendID": "bot-b", "note": "a \"q\" \u00e9\ud83d\ude00\n/", "n": -12.5,)"
                                 R"( "ok": true, "nested": {"k": ["}", 1]}, "last": ""})";

TEST(GrowingJsonObjectTest, EveryCutReadsTheWholeObject)
{
    const QString text = QString::fromUtf8(kGrowingText);
    const QJsonObject whole = parsedObject(kGrowingText);
    // Text that doesn't parse gives an empty object, so the count proves that the reference itself
    // was read.
    ASSERT_EQ(whole.size(), 6);
    for (qsizetype cut = 0; cut <= text.size(); ++cut) {
        GrowingJsonObject object;
        object.append(QStringView(text).first(cut));
        object.append(QStringView(text).sliced(cut));
        EXPECT_EQ(object.snapshot(), whole) << "cut at " << cut;
        EXPECT_TRUE(object.isComplete()) << "cut at " << cut;
    }
}

TEST(GrowingJsonObjectTest, OneCharacterAtATimeEachPropertyBecomesReadableOnce)
{
    const QString text = QString::fromUtf8(kGrowingText);
    GrowingJsonObject object;
    QStringList readableAfter;
    for (const QChar character : text) {
        const qsizetype before = object.snapshot().size();
        if (object.append(QStringView(&character, 1))) {
            ASSERT_EQ(object.snapshot().size(), before + 1);
            readableAfter.append(object.snapshot().keys().join(u','));
        }
    }
    // Six reports of one new property each add up to the whole object.
    EXPECT_EQ(readableAfter.size(), 6);
    EXPECT_EQ(object.snapshot(), parsedObject(kGrowingText));
}

struct GrowingCut
{
    const char *text;
    const char *readable;
    bool failed = false;
};

class GrowingJsonCutTest : public ::testing::TestWithParam<GrowingCut>
{
};

TEST_P(GrowingJsonCutTest, ReadsOnlyCompleteValues)
{
    const GrowingCut &cut = GetParam();
    GrowingJsonObject object;
    object.append(QString::fromUtf8(cut.text));
    EXPECT_EQ(object.snapshot(), parsedObject(cut.readable)) << cut.text;
    EXPECT_EQ(object.hasFailed(), cut.failed) << cut.text;
    EXPECT_FALSE(object.isComplete());
}

// A number at the end of the text is held back because more digits may follow: 12 alone gives
// nothing, 12 and a space give n. A failure keeps the properties read before it, as "a" is kept
// when "c" turns out to be nope.
INSTANTIATE_TEST_SUITE_P(
    Cuts, GrowingJsonCutTest,
    ::testing::Values(GrowingCut{"", "{}"}, GrowingCut{R"({"backendID": "bot)", "{}"},
                      GrowingCut{R"({"backendID": "bot-b")", R"({"backendID": "bot-b"})"},
                      GrowingCut{R"({"a": "x\)", "{}"}, GrowingCut{R"({"a": "x\", b)", "{}"},
                      GrowingCut{R"({"a": "x\"", "b)", R"({"a": "x\""})"},
                      GrowingCut{R"({"a": "\u00e)", "{}"}, GrowingCut{R"({"a": "\u00e9", "b": 1)", R"({"a": "é"})"},
                      GrowingCut{R"({"n": 12)", "{}"}, GrowingCut{R"({"n": 12 )", R"({"n": 12})"},
                      GrowingCut{R"({"o": {"k": "}")", "{}"}, GrowingCut{R"({"o": {"k": "}"})", R"({"o": {"k": "}"}})"},
                      GrowingCut{R"(Sure: {"a": "b", )", R"({"a": "b"})"},
                      GrowingCut{R"({"a" "b"})", "{}", true}, GrowingCut{R"({"a": "b", "c": nope,)", R"({"a": "b"})", true},
                      GrowingCut{R"({"a": "\q"})", "{}", true}));

} // namespace
