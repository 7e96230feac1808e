/*
 * Pins down how BotChoice picks the bots that may take a request and what text they and the
 * selecting model are given. Small builders make bots, exchanges and messages; the tests turn
 * these into candidates, task summaries, conversation excerpts and prompts and compare the results
 * word for word. Messages and exchanges are tied together by a thread id, which decides how much
 * of the chat a bot with a reusable session is told again. Lengths are checked with accented
 * letters, so that a limit counted in code units would show.
 */
#include "BotChoice.h"
#include "ManagerRequestText.h"

#include "ConversationTestSupport.h"

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

// Stands where text was left out. It isn't counted against a limit: 161 characters cut to 160 give
// 40 and 120 plus this marker.
const QString kMarker = QStringLiteral("\n\n[\u2026]\n\n");

// `count` characters, each a letter with a combining mark (two code units, one character).
QString accented(int count, QChar letter = u'a')
{
    // accented(60) has 120 code units. A limit of 60 applied to units would keep just 30 letters,
    // and an odd one would part a letter from its mark.
    QString text;
    for (int i = 0; i < count; ++i)
        text += QString(letter) + QChar(0x0301);
    return text;
}

// Makes a bot of which only the id, name and strengths matter here.
BackendConfiguration botChoiceBot(const QString &id, const QString &name, const QString &strengths = QStringLiteral("Code"))
{
    return BackendConfiguration::direct(BackendID{id}, BackendKind::responses(), name, QStringLiteral("ns"), strengths,
                                        QStringLiteral("https://bot.example"));
}

// A missing status stands for an exchange known only from history, which is not the same as a
// queued one.
Exchange exchange(const QString &id, const QString &backend, std::optional<ExchangeStatus> status, qint64 started,
                  MessageList messages = {}, DelegationTurnItems items = {})
{
    Exchange result;
    result.id = id;
    result.chatID = QStringLiteral("chat");
    // Derived from the bot, so that a message can point to it: smallChat() uses "thread-bot-a",
    // which fits any exchange made here for bot-a.
    result.threadID = QStringLiteral("thread-") + backend;
    result.backendID = BackendID{backend};
    result.status = status;
    result.startedAt = at(started);
    result.messages = std::move(messages);
    result.items = std::move(items);
    return result;
}

// The delegation ids name the threads a message belongs to; left empty, the message isn't linked
// to a bot's work.
ChatMessage message(const QString &id, MessageOrigin origin, const QString &content, QStringList delegationIDs = {})
{
    ChatMessage result = chatMessage(id, std::move(origin), content);
    result.delegationIDs = std::move(delegationIDs);
    return result;
}

// A small chat: an earlier exchange with bot-a, a failure, then the request.
MessageList smallChat()
{
    // Tests pick messages by index, so the order matters: 1 carries the link to bot-a's thread, 2
    // is blank, 3 comes from the app and 4 is the request.
    return {
        message(QStringLiteral("1"), MessageOrigin::user(), QStringLiteral("[@Bot A](nemba://agent/bot-a) list the files")),
        message(QStringLiteral("2"), MessageOrigin::manager(), QStringLiteral("README.md, main.cpp"),
                {QStringLiteral("thread-bot-a")}),
        message(QStringLiteral("3"), MessageOrigin::user(), QStringLiteral(" \n ")),
        message(QStringLiteral("4"), MessageOrigin::system(), QStringLiteral("Couldn't reach Bot B.")),
        message(QStringLiteral("5"), MessageOrigin::user(), QStringLiteral("Now fix the build")),
    };
}

} // namespace

TEST(BotChoiceTest, AbridgingKeepsAQuarterAheadAndTheRestBehind)
{
    // The first part is written with h and the last with t, so the expected text shows from which
    // end each piece came.
    const QString strengths160 = accented(40, u'h') + accented(120, u't');
    const QString strengths161 = accented(41, u'h') + accented(120, u't');
    const QString user1201 = accented(300, u'h') + QStringLiteral("x") + accented(900, u't');
    struct Case
    {
        const char *name;
        QString text;
        int limit;
        QString expected;
    };
    // The head gets a quarter of the limit, rounded down, and the tail the rest. For a limit of 7
    // that is 1 and 6: "a" and "efghij" stay, "bcd" goes. Text of exactly the limit is not
    // touched.
    const Case cases[] = {
        {"160 characters stay whole", strengths160, 160, strengths160},
        {"161 characters keep 40 and 120", strengths161, 160, accented(40, u'h') + kMarker + accented(120, u't')},
        {"1201 characters keep 300 and 900", user1201, 1200, accented(300, u'h') + kMarker + accented(900, u't')},
        {"odd limit", QStringLiteral("abcdefghij"), 7, QStringLiteral("a") + kMarker + QStringLiteral("efghij")},
        {"empty", QString(), 160, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BotChoice::abridged(c.text, c.limit), c.expected);
    }
}

TEST(BotChoiceTest, AttachmentNamesAreCutAfterSixtyCharacters)
{
    FileReference sixty;
    sixty.name = accented(60);
    sixty.mimeType = QStringLiteral("text/plain");
    FileReference sixtyOne = sixty;
    sixtyOne.name = accented(61);
    // Names are cut at the end with an ellipsis, unlike the texts above, which lose their middle.
    // The ellipsis comes on top of the 60 characters. With no text from the user, the attachment
    // line stands alone.
    EXPECT_EQ(requestText(QString(), {sixty, sixtyOne}), QStringLiteral("[The user attached: ") + accented(60)
                                                            + QStringLiteral(" (text/plain), ") + accented(60)
                                                            + QStringLiteral("\u2026 (text/plain)]"));
}

TEST(BotChoiceTest, ThePoolIsTheSessionBotWhenItIsStillConfigured)
{
    // Three bots, so that narrowing the pool to one can be told from leaving it as it is.
    const QList<BackendConfiguration> all{botChoiceBot(QStringLiteral("a"), QStringLiteral("A")),
                                          botChoiceBot(QStringLiteral("b"), QStringLiteral("B")),
                                          botChoiceBot(QStringLiteral("c"), QStringLiteral("C"))};
    EXPECT_EQ(BotChoice::candidatePool(all, std::nullopt), all);
    EXPECT_EQ(BotChoice::candidatePool(all, BackendID{QStringLiteral("b")}), QList<BackendConfiguration>{all[1]});
    // A session bot that was removed binds nothing.
    EXPECT_EQ(BotChoice::candidatePool(all, BackendID{QStringLiteral("gone")}), all);
    // A session bot can't bring a bot into an empty list.
    EXPECT_TRUE(BotChoice::candidatePool({}, BackendID{QStringLiteral("b")}).isEmpty());
}

TEST(BotChoiceTest, LatestExchangesPerBot)
{
    // The start time decides, not the place in the list: c-late comes before c-early and still
    // wins. a-first and a-tie both start at 20, and the earlier in the list is kept. a-history is
    // the newest of all but has no status, so it is passed over.
    const QList<Exchange> exchanges{
        exchange(QStringLiteral("a-old"), QStringLiteral("a"), ExchangeStatus::completed, 10),
        exchange(QStringLiteral("a-first"), QStringLiteral("a"), ExchangeStatus::failed, 20),
        exchange(QStringLiteral("a-tie"), QStringLiteral("a"), ExchangeStatus::running, 20),
        exchange(QStringLiteral("a-history"), QStringLiteral("a"), std::nullopt, 30),
        exchange(QStringLiteral("b-history"), QStringLiteral("b"), std::nullopt, 5),
        exchange(QStringLiteral("c-late"), QStringLiteral("c"), ExchangeStatus::queued, 40),
        exchange(QStringLiteral("c-early"), QStringLiteral("c"), ExchangeStatus::completed, 1),
    };
    const QHash<BackendID, Exchange> latest = BotChoice::latestExchanges(exchanges);
    // Bot b has nothing but history and therefore no entry at all.
    EXPECT_EQ(latest.size(), 2);
    EXPECT_EQ(latest.value(BackendID{QStringLiteral("a")}).id, "a-first");
    EXPECT_EQ(latest.value(BackendID{QStringLiteral("c")}).id, "c-late");
    EXPECT_FALSE(latest.contains(BackendID{QStringLiteral("b")}));
}

TEST(BotChoiceTest, CandidatesCarryTheirLatestTaskAndTheChatsSession)
{
    const QList<BackendConfiguration> connected{botChoiceBot(QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("Docs")),
                                                botChoiceBot(QStringLiteral("b"), QStringLiteral("B"))};
    // Only bot b has worked on something, so bot a must come out without a task.
    const QList<Exchange> exchanges{exchange(QStringLiteral("t1"), QStringLiteral("b"), ExchangeStatus::completed, 1)};
    const QHash<BackendID, Exchange> latest = BotChoice::latestExchanges(exchanges);
    Chat chat;
    chat.id = QStringLiteral("chat");
    chat.backendID = BackendID{QStringLiteral("b")};

    // Candidates keep the order of the connected bots. The chat names bot b but has no session id
    // yet, so there is nothing to reuse.
    const QList<BackendCandidate> withoutSession = BotChoice::makeCandidates(connected, chat, latest);
    ASSERT_EQ(withoutSession.size(), 2);
    EXPECT_EQ(withoutSession[0], (BackendCandidate{BackendID{QStringLiteral("a")}, QStringLiteral("A"),
                                                   QStringLiteral("Docs"), std::nullopt, false}));
    EXPECT_EQ(withoutSession[1].task, exchanges[0]);
    EXPECT_FALSE(withoutSession[1].hasReusableSession);

    // Now the chat has a session. It belongs to the chat's own bot, so b can reuse it and a can't.
    chat.sessionID = QStringLiteral("session-1");
    const QList<BackendCandidate> withSession = BotChoice::makeCandidates(connected, chat, latest);
    EXPECT_FALSE(withSession[0].hasReusableSession);
    EXPECT_TRUE(withSession[1].hasReusableSession);
    // Without a chat there is no session, even for the bot that has a task.
    EXPECT_FALSE(BotChoice::makeCandidates(connected, std::nullopt, latest)[1].hasReusableSession);
}

TEST(BotChoiceTest, TaskSummaryPerStatus)
{
    const ChatMessage request =
        message(QStringLiteral("r"), MessageOrigin::user(), QStringLiteral("[@B](nemba://agent/b) check ") + accented(80));
    // The link shrinks to "@B" before the text is measured. "@B check " has 9 characters and the
    // letters 80, which is 89 and over the limit of 80. The head of 20 is those 9 and 11 letters,
    // the tail is 60 letters.
    const QString requestField = QStringLiteral("@B check ") + accented(11) + kMarker + accented(60);
    // The last answer is blank and is skipped, so the summary shows the second, not the first. Its
    // 121 characters are one over the limit of 120 and are cut to 30 and 90.
    const DelegationTurnItems answered{DelegationTurnItem::answer(textItem(QStringLiteral("i1"), QStringLiteral("First"))),
                                       DelegationTurnItem::answer(textItem(QStringLiteral("i2"), accented(121))),
                                       DelegationTurnItem::answer(textItem(QStringLiteral("i3"), QStringLiteral(" ")))};
    // While a task runs, its tool's name and preview take the place of an answer.
    const DelegationTurnItems working{DelegationTurnItem::tool(toolEvent(QStringLiteral("t"), QStringLiteral("shell"),
                                                                         BackendToolStatus::working))};
    struct Case
    {
        const char *name;
        ExchangeStatus status;
        bool reusable;
        MessageList messages;
        DelegationTurnItems items;
        std::optional<QString> failureText;
        QString expected;
    };
    // The fields are session, state, request and output. A task without messages leaves the
    // request field empty but keeps its separators, hence the two spaces between the bars. A
    // failure text about a missing model becomes advice on what to do, and a failure without a
    // text gets a general sentence.
    const Case cases[] = {
        {"queued without output", ExchangeStatus::queued, false, {request}, {}, std::nullopt,
         QStringLiteral("no reusable session | waiting | ") + requestField + QStringLiteral(" | No output yet.")},
        {"running tool", ExchangeStatus::running, true, {request}, working, std::nullopt,
         QStringLiteral("reusable session | working | ") + requestField + QStringLiteral(" | shell \u2014 preview t")},
        {"completed with an answer", ExchangeStatus::completed, true, {}, answered, std::nullopt,
         QStringLiteral("reusable session | done |  | ") + accented(30) + kMarker + accented(90)},
        {"completed without one", ExchangeStatus::completed, false, {}, {}, std::nullopt,
         QStringLiteral("no reusable session | done |  | Finished")},
        {"failed, model missing", ExchangeStatus::failed, false, {}, {}, QStringLiteral("Model NOT FOUND"),
         QStringLiteral("no reusable session | failed |  | Failed. Its model isn't available. Update its model setting, "
                        "then try again.")},
        {"failed without a text", ExchangeStatus::failed, false, {}, {}, std::nullopt,
         QStringLiteral("no reusable session | failed |  | Failed. The bot reported an error.")},
        {"cancelled", ExchangeStatus::cancelled, false, {}, {}, std::nullopt,
         QStringLiteral("no reusable session | stopped |  | Stopped")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Exchange task = exchange(QStringLiteral("t"), QStringLiteral("b"), c.status, 1, c.messages, c.items);
        task.failureText = c.failureText;
        const BackendCandidate candidate{BackendID{QStringLiteral("b")}, QStringLiteral("B"), QStringLiteral("Tests"),
                                         task, c.reusable};
        EXPECT_EQ(BotChoice::taskSummary(candidate), c.expected);
        // The candidate's line puts the summary on an indented second line, under the id, name and
        // strengths.
        EXPECT_EQ(BotChoice::candidateLine(candidate), QStringLiteral("b | B | Tests\n  Task: ") + c.expected);
    }
}

TEST(BotChoiceTest, UnavailableTexts)
{
    // The wording depends on how many bots are set up: none, a single one, which is called by its
    // name, or several, where no name is given.
    EXPECT_EQ(BotChoice::unavailableText({}),
              "No bot is set up yet, so I couldn't pass that on. Connect one and send it again.");
    EXPECT_EQ(BotChoice::unavailableText({botChoiceBot(QStringLiteral("a"), QStringLiteral("Research Bot"))}),
              "Research Bot isn't connected, so I couldn't pass that on. Reconnect it and send this again.");
    EXPECT_EQ(BotChoice::unavailableText({botChoiceBot(QStringLiteral("a"), QStringLiteral("A")),
                                          botChoiceBot(QStringLiteral("b"), QStringLiteral("B")),
                                          botChoiceBot(QStringLiteral("c"), QStringLiteral("C"))}),
              "No bot is connected, so I couldn't pass that on. Reconnect one and send this again.");
}

TEST(BotChoiceTest, RelevantConversationIsTheLastTenBeforeTheRequestWithoutBlankOnes)
{
    MessageList messages;
    // Twelve messages ahead of the request, two more than are looked at. Number 5 is only a tab.
    for (int i = 0; i < 12; ++i)
        messages.append(message(QString::number(i), MessageOrigin::manager(),
                                i == 5 ? QStringLiteral("\t") : QStringLiteral("m") + QString::number(i)));
    messages.append(message(QStringLiteral("request"), MessageOrigin::user(), QStringLiteral("go")));
    messages.append(message(QStringLiteral("placeholder"), MessageOrigin::manager(), QString()));

    QStringList ids;
    for (const ChatMessage &kept : BotChoice::relevantConversation(messages))
        ids.append(kept.id);
    // The window is cut first and blanks are dropped after that. The ten before the request are 2
    // to 11, and without 5 nine remain; 1 isn't brought in to fill the gap.
    EXPECT_EQ(ids, (QStringList{"2", "3", "4", "6", "7", "8", "9", "10", "11"}));
    // Index 12 is the request, the only message from the user. Without it there is no point to
    // look back from, so the result is empty, although earlier messages remain.
    messages.removeAt(12);
    EXPECT_TRUE(BotChoice::relevantConversation(messages).isEmpty());
}

TEST(BotChoiceTest, ConversationTextLabelsAndLimitsByOrigin)
{
    // Each origin is tested at the edge of its limit: 1200 characters for the user, 500 for bots
    // and the manager, 300 for the app. The manager's message has exactly 500 and stays whole.
    const MessageList messages{
        message(QStringLiteral("1"), MessageOrigin::user(),
                QStringLiteral("[@Bot A](nemba://agent/bot-a) ") + accented(1200)),
        message(QStringLiteral("2"), MessageOrigin::backend(QStringLiteral("Bot A")), accented(501)),
        message(QStringLiteral("3"), MessageOrigin::manager(), accented(500)),
        message(QStringLiteral("4"), MessageOrigin::system(), accented(301)),
    };
    // "@Bot A " takes 7 of the 300 characters in the user's head, which leaves 293 letters. A
    // limit of 500 splits into 125 and 375, one of 300 into 75 and 225. Bots and the manager share
    // the label Assistant.
    const QString expected = QStringLiteral("User: @Bot A ") + accented(293) + kMarker + accented(900)
        + QStringLiteral("\nAssistant: ") + accented(125) + kMarker + accented(375) + QStringLiteral("\nAssistant: ")
        + accented(500) + QStringLiteral("\nApp: ") + accented(75) + kMarker + accented(225);
    EXPECT_EQ(BotChoice::conversationText(messages), expected);
}

TEST(BotChoiceTest, InstructionsAndSelectionPromptOfASmallChat)
{
    const MessageList chat = smallChat();
    // This candidate has no task and no session, so it is told the whole relevant conversation.
    const BackendCandidate fresh{BackendID{QStringLiteral("bot-a")}, QStringLiteral("Bot A"), QStringLiteral("Files"),
                                 std::nullopt, false};
    // The blank message is left out, and so is the request itself, which isn't part of its own
    // background.
    EXPECT_EQ(BotChoice::makeInstructions(chat, fresh),
              "Use the relevant conversation only to understand the current request.\n\nRelevant conversation:\n"
              "User: @Bot A list the files\nAssistant: README.md, main.cpp\nApp: Couldn't reach Bot B.");

    // The task holds the chat's first message and one answer, which become the request and output
    // fields of its summary in the prompt.
    Exchange task = exchange(QStringLiteral("t"), QStringLiteral("bot-a"), ExchangeStatus::completed, 1,
                             {chat[0]}, {DelegationTurnItem::answer(textItem(QStringLiteral("i"), QStringLiteral("Done.")))});
    // With a reusable session and a task on "thread-bot-a", this bot already knows the chat up to
    // the manager's message that carries this id. Of what follows, the blank message is dropped
    // and the request is left out, so only the app's line remains.
    const BackendCandidate holder{BackendID{QStringLiteral("bot-a")}, QStringLiteral("Bot A"), QStringLiteral("Files"),
                                  task, true};
    // Strengths of 161 characters are one over the limit of 160, so the prompt shows 40 and 120 of
    // them around the marker. With no task, the line has no task part.
    const BackendCandidate other{BackendID{QStringLiteral("bot-b")}, QStringLiteral("Bot B"), accented(161), std::nullopt,
                                 false};
    EXPECT_EQ(BotChoice::selectionPrompt(QStringLiteral("Now fix the build"), chat, {holder, other}),
              QStringLiteral("Relevant conversation:\n"
                             "User: @Bot A list the files\nAssistant: README.md, main.cpp\nApp: Couldn't reach Bot B.\n\n"
                             "Choose the connected backend agent best suited to handle the current request. Honor an agent "
                             "explicitly named by the user. Otherwise use strengths and relevant task history. If no agent "
                             "clearly fits, choose the first listed agent. Return only the required backend selection.\n\n"
                             "Connected backend agents:\n"
                             "bot-a | Bot A | Files\n  Task: reusable session | done | @Bot A list the files | Done.\n"
                             "bot-b | Bot B | ")
                  + accented(40) + kMarker + accented(120) + QStringLiteral("\n\nCurrent request:\nNow fix the build"));
    // A first message has no conversation section.
    EXPECT_EQ(BotChoice::selectionPrompt(QStringLiteral("hi"), {chat[0]}, {other}).left(14), "Choose the con");

    // The session holder only hears what was said since its last hand-off.
    EXPECT_EQ(BotChoice::makeInstructions(chat, holder),
              "Use the relevant conversation only to understand the current request.\n\nRelevant conversation:\n"
              "App: Couldn't reach Bot B.");
}

TEST(BotChoiceTest, TheSessionHolderGetsNoInstructionsWhenNothingWasSaidSince)
{
    const MessageList full = smallChat();
    // Its thread is "thread-bot-a", the one the second message of smallChat() points to. That
    // match marks the last hand-off.
    const Exchange task = exchange(QStringLiteral("t"), QStringLiteral("bot-a"), ExchangeStatus::completed, 1);
    const BackendCandidate holder{BackendID{QStringLiteral("bot-a")}, QStringLiteral("Bot A"), QString(), task, true};
    struct Case
    {
        const char *name;
        MessageList messages;
        bool hasInstructions;
    };
    // In the first two cases the hand-off is found and nothing worth telling follows it. In the
    // last, no message carries the thread, so there is no hand-off to start from and the bot is
    // told the earlier messages after all.
    const Case cases[] = {
        {"its placeholder right before the request", {full[0], full[1], full[4]}, false},
        {"only blank messages since", {full[0], full[1], full[2], full[4]}, false},
        {"the request opens the chat", {full[4]}, false},
        {"never handed to it: the relevant conversation", {full[0], full[3], full[4]}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Having nothing to say gives no value at all, rather than an introduction with an empty
        // conversation under it.
        EXPECT_EQ(BotChoice::makeInstructions(c.messages, holder).has_value(), c.hasInstructions);
    }
}
