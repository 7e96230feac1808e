/*
 * Runs two text helpers over tables of input and expected output. One cuts a text that has too
 * many lines or characters and adds a marker; the other picks a single telling string out of a
 * JSON value. Each row of a table goes through the same loop, so a new rule can be pinned by
 * adding a row. Inputs that have to be built in a loop, or that need the other value of the flag,
 * follow after the loops.
 */
#include "ToolText.h"
#include "foundation/data/Json.h"

#include <gtest/gtest.h>

using namespace nemba;

namespace {

// Begins with a line feed, so the marker stands on a line of its own. In UTF-8 it takes 1 + 3 + 11
// + 3 = 18 bytes, since each ellipsis is three bytes.
const QString kMarker = QStringLiteral("\n\u2026(truncated)\u2026");

// Line i repeats one letter, so lines(3, 2) gives "aa", "bb", "cc", and a line that is lost or
// moved shows up in the comparison.
QStringList lines(int count, int length)
{
    QStringList result;
    for (int i = 0; i < count; ++i)
        result.append(QString(length, QChar(u'a' + i % 26)));
    return result;
}

} // namespace

TEST(TruncatedToolText, CutsByLinesThenByCharacters)
{
    const QString twelve = lines(12, 10).join(u'\n');
    const QString twenty = lines(20, 1000).join(u'\n');
    struct Case
    {
        const char *what;
        QString text;
        QString expected;
    };
    // The line limit is tried before the character limit: the twelve lines kept of the 20 hold
    // 12,011 characters with their breaks, over 8,000, and still come back whole.
    const Case cases[] = {
        {"12 lines stay", twelve, twelve},
        {"13 lines keep 12", lines(13, 10).join(u'\n'), twelve + kMarker},
        {"a trailing break makes a 13th, empty line", twelve + u'\n', twelve + kMarker},
        {"8,000 characters stay", QString(8000, u'x'), QString(8000, u'x')},
        {"8,001 characters keep 8,000", QString(8001, u'x'), QString(8000, u'x') + kMarker},
        {"the line rule wins and cuts nothing within lines", twenty, lines(12, 1000).join(u'\n') + kMarker},
        {"CR LF pairs are one break, joined by LF when cut", lines(13, 3).join(QStringLiteral("\r\n")),
         lines(12, 3).join(u'\n') + kMarker},
        {"CR LF pairs stay when not cut", lines(12, 3).join(QStringLiteral("\r\n")),
         lines(12, 3).join(QStringLiteral("\r\n"))},
        {"every line break counts",
         QStringLiteral("1\n2\v3\f4\r5\u00856\u20287\u20298\r\n9\n10\n11\n12\n13"),
         QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12") + kMarker},
        {"the empty text", QString(), QString()},
    };
    for (const Case &c : cases) {
        const QString result = truncatedToolText(c.text);
        EXPECT_EQ(result, c.expected) << c.what;
        // A cut text is over the limit again because of its marker: 12 lines and the marker line
        // make 13. Cutting at 12 and adding the marker once more must give the same text.
        EXPECT_EQ(truncatedToolText(result), result) << c.what << ": applied again";
    }

    // An emoji of several scalars is one character.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    // Each family is 8 UTF-16 units (three pairs and two joiners), so 8,000 of them are 64,000
    // units. The limit counts what a reader sees as one character, while left() counts units,
    // hence the factor.
    QString emoji;
    for (int i = 0; i < 8001; ++i)
        emoji += family;
    EXPECT_EQ(truncatedToolText(emoji), emoji.left(8000 * family.size()) + kMarker);
    EXPECT_EQ(truncatedToolText(emoji.left(8000 * family.size())), emoji.left(8000 * family.size()));
    EXPECT_EQ(kMarker.toUtf8().size(), 18);
}

TEST(ToolArgumentSummary, PicksTheMostTellingArgument)
{
    struct Case
    {
        const char *json; // the value as parsed JSON
        std::optional<const char *> expected;
    };
    // A string that holds a JSON object or list is read as that value, but one that holds a quoted
    // word stays as it is, quotes included. Blank strings are passed over, while false is not: it
    // prints as 0. 9007199254740993 is 2^53 + 1, which a double can't hold, so it must stay an
    // integer on its way.
    const Case cases[] = {
        {R"("{\"command\":\"ls -la\",\"path\":\"/tmp\"}")", "ls -la"},
        {R"({"command":"ls -la","path":"/tmp"})", "ls -la"},
        {R"({"query":"   ","url":"x"})", "x"},
        {R"({"count":3})", std::nullopt},
        {R"({"path":42})", std::nullopt},
        {R"({"command":["ls","-la"]})", "ls"},
        {R"({"files":["","b.txt"]})", "b.txt"},
        {R"({"options":{"query":"x"}})", "x"},
        {R"({"input":"{\"query\":\"x\"}"})", "x"},
        {R"({"note":"plain"})", std::nullopt},
        {R"("hello")", "hello"},
        {R"("   ")", std::nullopt},
        {R"("[1,2]")", "1"},
        {R"("\"word\"")", "\"word\""},
        {R"("[true]")", "1"},
        {R"("[false, 2]")", "0"},
        {R"([2.5])", "2.5"},
        {R"([3.0])", "3"},
        {R"([9007199254740993])", "9007199254740993"},
        // Whole numbers past 64 bits print as plain digits.
        {R"([1e20])", "100000000000000000000"},
        {R"([-2e19])", "-20000000000000000000"},
        {"null", std::nullopt},
        // Keys are normalised to their letters, lower-cased.
        {R"({"File_Path":"/a","title":"t"})", "/a"},
        {R"({"FILE-PATH":"/a"})", "/a"},
        {R"({"filePath2":"/a","name":"n"})", "/a"},
        // Preferred words go in their order, not the object's.
        {R"({"name":"n","goal":"g"})", "g"},
        // A preferred word that gives nothing falls through to the next word.
        {R"({"query":7,"path":"/p"})", "/p"},
        // The fallback does not let scalars stand for themselves, not even inside lists.
        {R"({"a":1,"b":"text","c":"[\"x\"]","d":"{\"path\":\"/d\"}"})", "/d"},
        // Under a preferred word, text is never parsed.
        {R"({"command":"{\"query\":\"inner\"}"})", "{\"query\":\"inner\"}"},
        {R"([])", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const Case &c : cases) {
        const auto expected = c.expected ? std::optional(QString::fromUtf8(*c.expected)) : std::nullopt;
        EXPECT_EQ(toolArgumentSummary(parseJson(c.json), true), expected) << c.json;
    }

    EXPECT_EQ(toolArgumentSummary(QJsonValue(QJsonValue::Undefined), true), std::nullopt);
    // Without scalars, plain text, numbers and booleans give nothing.
    for (const char *json : {R"("hello")", "3", "true", R"("[1]")"})
        EXPECT_EQ(toolArgumentSummary(parseJson(json), false), std::nullopt) << json;
    // Text holding an object is still parsed when scalars are off, because the path is found under
    // a key and doesn't stand for itself.
    EXPECT_EQ(toolArgumentSummary(parseJson(R"("{\"path\":\"/a\"}")"), false), QStringLiteral("/a"));
}
