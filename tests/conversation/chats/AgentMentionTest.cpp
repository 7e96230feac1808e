#include "AgentMention.h"

#include <gtest/gtest.h>

using namespace nemba;

namespace {

// Only the id and the name differ between the bots, as these are what the tests match on.
BackendConfiguration agentMentionBot(const QString &id, const QString &name)
{
    return BackendConfiguration::direct(BackendID{id}, BackendKind::responses(), name, QString(), QString(),
                                        QStringLiteral("https://example.com"));
}

// The upper bound is exclusive and positions are QString indices, that is UTF-16 code units: {3,
// 7} in "hi @res" gives "@res".
QString slice(const QString &text, const TextRange &range)
{
    return text.mid(range.lower, range.upper - range.lower);
}

} // namespace

TEST(AgentMentionTest, PlainMentionsMatchWholeNamesLongestFirst)
{
    // "Research" is a prefix of "Research Bot" and stands first in the roster, so taking the first
    // match would pick the wrong bot. Case is ignored; the name found is the roster's spelling,
    // while the range covers the text as typed.
    const QList<BackendConfiguration> roster{agentMentionBot("r", "Research"), agentMentionBot("rb", "Research Bot")};
    const QString text = QStringLiteral("Hi @research bot, go");
    const auto found = AgentMention::mentions(text, roster);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].backendID, BackendID{"rb"});
    EXPECT_EQ(found[0].name, "Research Bot");
    EXPECT_EQ(slice(text, found[0].range), "@research bot");

    const QList<BackendConfiguration> bob{agentMentionBot("b", "Bob")};
    struct Case
    {
        QString text;
        bool mentions;
    };
    // Punctuation, an underscore or the end of the text may follow a name. A letter, a digit or a
    // combining mark continues the word and spoils the match, and so does a letter right before
    // the "@".
    const Case cases[] = {{"@Bob.", true},  {"@bob", true},   {"@Bob_", true},  {"@Bobby", false},
                          {"@Bob2", false}, {"x@Bob", false}, {"@Bobé", false}, {"@Bob\u0301", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(!AgentMention::mentions(c.text, bob).isEmpty(), c.mentions);
    }
}

TEST(AgentMentionTest, AmbiguousNamesYieldNothingAndScanningGoesOn)
{
    // "Scout" and "scout" are the same name when case is ignored, so neither bot can be chosen.
    const QList<BackendConfiguration> roster{agentMentionBot("a", "Scout"), agentMentionBot("b", "scout"), agentMentionBot("c", "Ann")};
    EXPECT_TRUE(AgentMention::mentions("@Scout do it", roster).isEmpty());
    const auto found = AgentMention::mentions("@Scout @Ann", roster);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].backendID, BackendID{"c"});
}

TEST(AgentMentionTest, NamesWithEmojiAndCombiningMarks)
{
    // The emoji takes two code units, and "e" with its combining accent is one character made of
    // two, so names must be compared without splitting either.
    const QList<BackendConfiguration> roster{agentMentionBot("e", "Café 🤖"), agentMentionBot("f", "Ze\u0301")};
    const QString text = QStringLiteral("@café 🤖 hi @ze\u0301!");
    const auto found = AgentMention::mentions(text, roster);
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(slice(text, found[0].range), QStringLiteral("@café 🤖"));
    EXPECT_EQ(slice(text, found[1].range), QStringLiteral("@ze\u0301"));
    // "e" followed by a combining mark is not the character "e".
    EXPECT_TRUE(AgentMention::mentions(QStringLiteral("@Ze\u0301"), {agentMentionBot("z", "Ze")}).isEmpty());
}

TEST(AgentMentionTest, Links)
{
    // The text holds a backslash before the inner "]", which keeps it from closing the label.
    // Label and id are returned decoded, while the range covers the raw text including the
    // backslash and "%20".
    const QString text = QStringLiteral("see [@A\\]B](nemba://agent/x%20y) now");
    const auto found = AgentMention::links(text);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].label, "@A]B");
    EXPECT_EQ(found[0].backendID, BackendID{"x y"});
    EXPECT_EQ(slice(text, found[0].range), "[@A\\]B](nemba://agent/x%20y)");

    // In order: no name after the "@", no "@", an empty id, a malformed percent escape, an escape
    // that is not valid UTF-8, no closing parenthesis, another scheme, and an unclosed label.
    for (const char *bad : {"[@](nemba://agent/x)", "[A](nemba://agent/x)", "[@A](nemba://agent/)",
                            "[@A](nemba://agent/%ZZ)", "[@A](nemba://agent/%C3)", "[@A](nemba://agent/x",
                            "[@A](https://x)", "[@A"}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(AgentMention::links(QString::fromUtf8(bad)).isEmpty());
    }
    // A "[" that opens nothing is passed over; the next one is tried.
    const auto later = AgentMention::links("[[x [@B](nemba://agent/b)");
    ASSERT_EQ(later.size(), 1);
    EXPECT_EQ(later[0].backendID, BackendID{"b"});
    // A backslash before the opening "[" does not stop it; escaped "\\" in the label un-escapes.
    const auto escaped = AgentMention::links("\\[@C\\\\](nemba://agent/c)");
    ASSERT_EQ(escaped.size(), 1);
    EXPECT_EQ(escaped[0].label, "@C\\");
}

TEST(AgentMentionTest, UnclosedBracketsStayLinear)
{
    // Thousands of "[" with no "]" after them: one walk, not one per bracket.
    const QString text = QString(200000, u'[') + QStringLiteral("[@A](nemba://agent/a)");
    // No time limit is asserted: one walk per bracket would need about 20 billion steps here and
    // show up as a very slow run.
    const auto found = AgentMention::links(text);
    ASSERT_EQ(found.size(), 1);
    const QString parens = QString(100000, u'[') + QStringLiteral("](nemba://agent/x") + QString(100000, u'[');
    EXPECT_TRUE(AgentMention::links(parens).isEmpty());
    QString undecodable;
    // Every "[@" could open the link at the end, whose id cannot be decoded, so the failure must
    // not be worked out anew for each of the 50000 openings.
    for (int i = 0; i < 50000; ++i)
        undecodable += QStringLiteral("[@");
    EXPECT_TRUE(AgentMention::links(undecodable + QStringLiteral("](nemba://agent/%ZZ)")).isEmpty());
}

TEST(AgentMentionTest, FirstMentionedPrefersLinks)
{
    const QList<BackendConfiguration> roster{agentMentionBot("bob", "Bob"), agentMentionBot("ann", "Ann")};
    // The link wins although the plain mention stands earlier in the text.
    EXPECT_EQ(AgentMention::firstMentionedBackendID("@Bob see [@Ann](nemba://agent/ann)", roster), BackendID{"ann"});
    EXPECT_EQ(AgentMention::firstMentionedBackendID("hi @bob", roster), BackendID{"bob"});
    // A link's id is returned even when no bot of the roster has it.
    EXPECT_EQ(AgentMention::firstMentionedBackendID("[@Z](nemba://agent/zed)", roster), BackendID{"zed"});
    EXPECT_EQ(AgentMention::firstMentionedBackendID("hi", roster), std::nullopt);
}

TEST(AgentMentionTest, RemovingMentions)
{
    const QList<BackendConfiguration> roster{agentMentionBot("b", "Bob"), agentMentionBot("r", "Research")};
    // Without a mention the text comes back untouched, double space and trailing space included.
    EXPECT_EQ(AgentMention::removingMentions("no  mentions here ", roster), "no  mentions here ");
    // The comma after the mention goes with it. Spaces around the line breaks and the trailing "
    // -" are trimmed, but the blank line stays.
    EXPECT_EQ(AgentMention::removingMentions("@Bob,   hi\n\n  there -", roster), "hi\n\nthere");
    EXPECT_EQ(AgentMention::removingMentions("@Research, summarise this", roster), "summarise this");
    EXPECT_EQ(AgentMention::removingMentions(QStringLiteral("Ask @Research — now"), roster), QStringLiteral("Ask — now"));
    EXPECT_EQ(AgentMention::removingMentions("[@Bob](nemba://agent/b) do\tit", roster), "do it");
    // Overlapping: a plain mention inside a link's label.
    EXPECT_EQ(AgentMention::removingMentions("[@Ann @Bob](nemba://agent/a) x", roster), "x");
    // The unfinished "@Re" at the end is removed along with the complete mention.
    EXPECT_EQ(AgentMention::removingQueryAndMentions("fix this @Bob and @Re", roster), "fix this and");
    // Here links turn into their labels, which needs no roster.
    EXPECT_EQ(AgentMention::rewriteMentionRanges("[@Research Bot](nemba://agent/research-1) hi"), "@Research Bot hi");
}

TEST(AgentMentionTest, LinkingMentions)
{
    const QList<BackendConfiguration> roster{agentMentionBot("r 1", "Research")};
    // The label keeps the user's lower case, and the space in the id becomes "%20".
    EXPECT_EQ(AgentMention::linkingMentions("ask @research now", roster),
              "ask [@research](nemba://agent/r%201) now");
    const QList<BackendConfiguration> two{agentMentionBot("a", "Ann"), agentMentionBot("b", "Bob")};
    EXPECT_TRUE(AgentMention::mentions("[@Bob](nemba://agent/b)", two).isEmpty());
    const QString overlapping = QStringLiteral("[@Ann @Bob](nemba://agent/a)");
    // A mention is found inside the label, but linking it would nest one link in another, so the
    // text must stay as it is.
    EXPECT_EQ(AgentMention::mentions(overlapping, two).size(), 1);
    EXPECT_EQ(AgentMention::linkingMentions(overlapping, two), overlapping);
    EXPECT_EQ(AgentMention::linkingMentions("hi", two), "hi");
    EXPECT_EQ(AgentMention::linkingMentions("@Ann [@Bob](nemba://agent/b)", {agentMentionBot("x[", "Ann"), agentMentionBot("b", "Bob")}),
              "[@Ann](nemba://agent/x%5B) [@Bob](nemba://agent/b)");
}

TEST(AgentMentionTest, RebindingLinks)
{
    const QMap<BackendID, BackendID> ids{{BackendID{"old"}, BackendID{"new id"}}};
    // Returns nullopt when nothing changes, whether the id is not in the map or the map is empty.
    EXPECT_EQ(AgentMention::rebindingLinks("[@A](nemba://agent/other)", ids), std::nullopt);
    EXPECT_EQ(AgentMention::rebindingLinks("[@A](nemba://agent/old)", {}), std::nullopt);
    // Only the id of the matching link is replaced, and the escaped label is kept. "%6Fther"
    // decodes to "other", which is not in the map, so that link keeps its spelling and is not
    // encoded again.
    EXPECT_EQ(AgentMention::rebindingLinks("x [@A\\[](nemba://agent/old) [@B](nemba://agent/%6Fther) y", ids),
              "x [@A\\[](nemba://agent/new%20id) [@B](nemba://agent/%6Fther) y");
}

TEST(AgentMentionTest, QueryAtCursor)
{
    const QList<BackendConfiguration> roster{agentMentionBot("rb", "Research Bot")};
    // Leaving out the cursor puts it at the end of the text.
    const auto query = [&](const QString &text, qsizetype cursor = -1) {
        return AgentMention::query(text, cursor < 0 ? text.size() : cursor, roster);
    };
    ASSERT_TRUE(query("@"));
    EXPECT_EQ(query("@")->text, "");
    EXPECT_EQ(query("hi @res")->text, "res");
    EXPECT_EQ(query("hi @res")->range, (TextRange{3, 7}));
    // A space may be part of a query as long as the text still begins a name of the roster; "x
    // hello" below does not.
    EXPECT_EQ(query("@Research B")->text, "Research B");
    EXPECT_FALSE(query("@x hello"));
    EXPECT_FALSE(query("mail@x"));
    EXPECT_FALSE(query("@ab\ncd"));
    EXPECT_FALSE(query("abc"));
    EXPECT_FALSE(query("@abc", 0));
    // The text has four code units, so a cursor at 5 lies outside it.
    EXPECT_FALSE(query("@abc", 5));
    // The "@" may stand at most 64 characters before the cursor.
    EXPECT_EQ(query("@" + QString(63, u'a'))->text.size(), 63);
    // One more letter puts the "@" 65 characters before the cursor.
    EXPECT_FALSE(query("@" + QString(64, u'a')));
    // Characters, not code units: 63 emoji still make a query.
    QString emoji;
    // Each one is a thumb plus a skin tone, four code units but one character, so the 63 take 252
    // units.
    for (int i = 0; i < 63; ++i)
        emoji += QStringLiteral("👍🏽");
    EXPECT_TRUE(query("@" + emoji));
    // The accented "e" counts as one character, the 64th after the "@", and so exceeds the limit.
    EXPECT_FALSE(query("@" + emoji + QStringLiteral("e\u0301")));
}

TEST(AgentMentionTest, FilteringAndLeadingAddress)
{
    const QList<BackendConfiguration> all{agentMentionBot("1", "Abbot"), agentMentionBot("2", "Bob"), agentMentionBot("3", "Bobby"), agentMentionBot("4", "Zed")};
    const auto names = [](const QList<BackendConfiguration> &list) {
        QStringList result;
        for (const auto &c : list)
            result.append(c.name);
        return result;
    };
    // The query is trimmed and case is ignored. Names that begin with it come first in roster
    // order, then those that contain it, such as "Abbot".
    EXPECT_EQ(names(AgentMention::filterCandidates(" Bo ", all)), (QStringList{"Bob", "Bobby", "Abbot"}));
    EXPECT_EQ(names(AgentMention::filterCandidates("\t", all)), names(all));

    const QList<BackendConfiguration> one{agentMentionBot("b", "Bot")};
    EXPECT_EQ(AgentMention::removingLeadingAddress("[@Bot](nemba://agent/b)   summarise", one), "summarise");
    // Nothing follows the address, so the label is kept rather than leaving an empty message.
    EXPECT_EQ(AgentMention::removingLeadingAddress("[@Bot](nemba://agent/b)", one), "@Bot");
    // Unlike removingMentions, this keeps the comma after the name.
    EXPECT_EQ(AgentMention::removingLeadingAddress("  @Bot, do X", one), ", do X");
    EXPECT_EQ(AgentMention::removingLeadingAddress(" @Bot ", one), " @Bot ");
    EXPECT_EQ(AgentMention::removingLeadingAddress("tell @Bot", one), "tell @Bot");
}
