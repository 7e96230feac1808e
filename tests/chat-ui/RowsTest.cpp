/*
 * Checks the values a transcript row is made from: a message's text split around its images, its
 * exchange, its delivery state, its bubble size and its mentions. InlineMarkdownContent cuts the
 * text into numbered parts, and transcriptRows pairs messages with exchanges and picks the
 * passages to prepare. An exchange can be held by the row, shared with others or read from a live
 * projection, and the row tests cover what each way means for copies, equality and lifetime. The
 * helpers build small fixed inputs, so the expected strings can be worked out by hand.
 */
#include "BalancedBubbleLayout.h"
#include "DelegationTestSupport.h"
#include "ChatMarkdownConfig.h"
#include "InlineMarkdownContent.h"
#include "MessageMentions.h"
#include "MessageRow.h"

#include <gtest/gtest.h>

#include <cmath>

namespace nemba {
namespace {

// The id also names the local source, and the kind picks the MIME type, so two files made with
// different ids differ in their source too.
FileReference file(const QString &id, FileReference::Kind kind = FileReference::Kind::image)
{
    FileReference reference;
    reference.id = id;
    reference.kind = kind;
    reference.mimeType = kind == FileReference::Kind::image ? QStringLiteral("image/png") : QStringLiteral("text/plain");
    reference.source = FileSource::local(id + QStringLiteral(".bin"));
    return reference;
}

// Writes the Markdown image form with an app link as its target. A file that is no image gets the
// same form, which the split has to tell apart by the file's kind.
QString link(const QString &id)
{
    return QStringLiteral("![x](nemba:file/") + id + QLatin1Char(')');
}

// Parts as "<id>:md[<text>]" or "<id>:img[<ids>]", then "| trailing ids".
QString describe(const InlineMarkdownContent &content)
{
    QStringList out;
    for (const auto &part : content.parts) {
        // A part holds either text or images. When this pointer is null, the other branch reads
        // the images without a further check.
        if (const QString *markdown = part.markdown()) {
            out.append(QString::number(part.id) + QStringLiteral(":md[") + *markdown + QLatin1Char(']'));
        } else {
            QStringList ids;
            for (const FileReference &image : *part.images())
                ids.append(image.id);
            out.append(QString::number(part.id) + QStringLiteral(":img[") + ids.join(QLatin1Char(',')) + QLatin1Char(']'));
        }
    }
    QStringList trailing;
    for (const FileReference &attachment : content.trailingAttachments)
        trailing.append(attachment.id);
    // The separator is written even without parts, which is why empty text reads " | a,b,doc" with
    // a space in front.
    return out.join(QLatin1Char(' ')) + QStringLiteral(" | ") + trailing.join(QLatin1Char(','));
}

TEST(InlineMarkdownContentTest, Splits)
{
    // Two images and one plain file. Whatever the text does not place inline must come back as
    // trailing attachments in this order.
    const QList<FileReference> files{file("a"), file("b"), file("doc", FileReference::Kind::file)};
    struct Case
    {
        const char *name;
        QString text;
        const char *expected;
    };
    // Links that cannot be shown inline vanish from the text but still split it: "x ", dropped
    // link, " y" gives parts 0 and 1. Blanks between two images vanish so that the images share
    // one part, while a blank tail after an image stays as a part. The list number goes only when
    // a space follows its dot, as in "1. ". Part ids count up from 0 over text and images alike.
    const QList<Case> cases{
        {"word image word", "one " + link("a") + " two", "0:md[one ] 1:img[a] 2:md[ two] | b,doc"},
        {"images split by blanks group", link("a") + " \n" + link("b"), "0:img[a,b] | doc"},
        {"images split by a word", link("a") + " and " + link("b"), "0:img[a] 1:md[ and ] 2:img[b] | doc"},
        {"list number before an image is cut", "Here:\n1. " + link("a"), "0:md[Here:\n] 1:img[a] | b,doc"},
        {"list number without a space stays", "Here:\n1." + link("a"), "0:md[Here:\n1.] 1:img[a] | b,doc"},
        {"file link goes to the gallery", "see " + link("doc"), "0:md[see ] | a,b,doc"},
        {"id with a slash is dropped", "x " + link("a/b") + " y", "0:md[x ] 1:md[ y] | a,b,doc"},
        {"unknown id is dropped", "x " + link("zzz"), "0:md[x ] | a,b,doc"},
        {"web image is dropped", "x ![p](https://example.com/p.png) y", "0:md[x ] 1:md[ y] | a,b,doc"},
        {"no links", "just text", "0:md[just text] | a,b,doc"},
        {"empty text", "", " | a,b,doc"},
        {"blank tail is kept", link("a") + "  ", "0:img[a] 1:md[  ] | b,doc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(InlineMarkdownContent::make(c.text, files)), QString::fromUtf8(c.expected));
    }
}

TEST(InlineMarkdownContentTest, TextWithoutImagesSharesTheMessagesBuffer)
{
    // Rows, preparations and kept parts all take the part's text: a copy of a
    // long reply in each of them adds up.
    const QString text = QStringLiteral("a reply without images, **long** enough to matter");
    // The file is passed although the text does not link it, so having attachments alone must not
    // cause a copy.
    const InlineMarkdownContent content = InlineMarkdownContent::make(text, {file("a")});
    ASSERT_EQ(content.parts.size(), 1);
    // Compares addresses, not characters: Qt strings share one buffer until one of them is written
    // to. constData does not detach, so the check itself makes no copy.
    EXPECT_EQ(content.parts.first().markdown()->constData(), text.constData());
    EXPECT_EQ(InlineMarkdownContent::make(text, {}).markdownTexts().first().constData(), text.constData());
}

TEST(InlineMarkdownContentTest, DuplicateIdsAndVisibleContent)
{
    // A second file under the same id, told apart only by its MIME type.
    FileReference second = file("a");
    second.mimeType = QStringLiteral("image/jpeg");
    const auto content = InlineMarkdownContent::make(link("a"), {file("a"), second});
    ASSERT_EQ(content.parts.size(), 1);
    // The first file with the id is shown. The second is not left for the gallery either, because
    // the id counts as placed.
    EXPECT_EQ(content.parts[0].images()->first().mimeType, QStringLiteral("image/png"));
    EXPECT_TRUE(content.trailingAttachments.isEmpty());
    EXPECT_TRUE(content.hasVisibleContent());

    EXPECT_FALSE(InlineMarkdownContent::make(QStringLiteral(" \n "), {}).hasVisibleContent());
    // Trailing attachments alone do not make the content visible, and neither does the blank left
    // over once a link to a plain file is removed.
    EXPECT_FALSE(InlineMarkdownContent::make(QString(), {file("a")}).hasVisibleContent());
    EXPECT_FALSE(InlineMarkdownContent::make(link("doc") + " ", {file("doc", FileReference::Kind::file)}).hasVisibleContent());
}

// Every message gets the same fixed UTC time, so two messages differ only by what the caller
// passes.
ChatMessage message(const QString &id, MessageOrigin origin, const QString &content = QStringLiteral("text"),
                    bool streaming = false)
{
    return ChatMessage::make(id, origin, content, streaming, false, false,
                             QDateTime(QDate(2026, 3, 2), QTime(14, 5), QTimeZone::utc()));
}

Exchange exchange(const QString &id, MessageList messages)
{
    Exchange result;
    result.id = id;
    result.messages = std::move(messages);
    return result;
}

TEST(MessageRowTest, RowsPairRepliesWithTheirFirstExchange)
{
    const ChatMessage ask = message("u1", MessageOrigin::user());
    const ChatMessage reply = message("m1", MessageOrigin::manager());
    const ChatMessage other = message("m2", MessageOrigin::system());
    // The reply is in both e1 and e2, one exchange has no reply at all, and e3 lists its reply
    // before the user's message. Pairing must cope with the repeat, the missing reply and the
    // order.
    const QList<Exchange> exchanges{exchange("e1", {ask, reply}), exchange("e2", {ask, reply}),
                                    exchange("only-user", {ask}), exchange("e3", {other, ask})};
    const QList<MessageRow> rows = transcriptRows::rows({ask, reply, other}, exchanges);
    ASSERT_EQ(rows.size(), 3);
    // A user's message gets no exchange, although all four exchanges contain it.
    EXPECT_FALSE(rows[0].exchange);
    ASSERT_TRUE(rows[1].exchange);
    // With the reply in two exchanges, the earlier one in the list wins.
    EXPECT_EQ(rows[1].exchange->id, QStringLiteral("e1"));
    ASSERT_TRUE(rows[2].exchange);
    EXPECT_EQ(rows[2].exchange->id, QStringLiteral("e3"));
    // The extra parentheses keep the commas inside the braces from being read as macro argument
    // separators.
    EXPECT_EQ((QList<bool>{rows[0].isLatest, rows[1].isLatest, rows[2].isLatest}), (QList<bool>{false, false, true}));
    EXPECT_TRUE(transcriptRows::rows({}, exchanges).isEmpty());
}

// A row shares the projection's exchange; writing through the row gives it a copy of its own, once.
TEST(MessageRowTest, WritingThroughARowLeavesTheSharedExchangeAlone)
{
    const SharedExchange shared = std::make_shared<const Exchange>(exchange("e1", {}));
    MessageRow row{message("m1", MessageOrigin::manager()), shared, true};
    // Reads go through a const reference. The shared exchange is const, so a writable pointer
    // obtained through row has to lead to a copy, even if nothing is then written.
    const MessageRow &read = row;
    EXPECT_EQ(&*read.exchange, shared.get());
    row.exchange->status = ExchangeStatus::running;
    // Had the write reached the shared object, everyone else holding it would see the exchange as
    // running.
    EXPECT_NE(shared->status, std::optional(ExchangeStatus::running));
    EXPECT_EQ(read.exchange->status, std::optional(ExchangeStatus::running));
    // The address after the first write is the row's own copy. The second write has to reuse it,
    // since another copy for each field written would be waste.
    const Exchange *own = &*read.exchange;
    row.exchange->failureText = QStringLiteral("stopped");
    EXPECT_EQ(&*read.exchange, own);
    // Copying the row must not tie the two together: the later write of "failed" stays out of the
    // copy, which keeps "stopped".
    const MessageRow copy = row;
    row.exchange->failureText = QStringLiteral("failed");
    EXPECT_EQ(copy.exchange->failureText, std::optional(QStringLiteral("stopped")));
}

// Rows of a live projection read their exchanges from it, so that they hold
// none the projection let go; rows of an unchanged exchange stay equal.
TEST(MessageRowTest, RowsReadTheirExchangesFromTheProjectionThatMadeThem)
{
    const QString threadID = QStringLiteral("thread-1");
    MessageList messages;
    QList<DelegationTurn> turns;
    // Makes u0, o0, u1, o1, u2, o2. Each owner message has no text of its own and names one turn
    // of the shared thread, so user rows sit at 2 * i and replies at 2 * i + 1.
    for (int i = 0; i < 3; ++i) {
        const QString turnID = QStringLiteral("t%1").arg(i);
        messages.append(message(QStringLiteral("u%1").arg(i), MessageOrigin::user()));
        ChatMessage owner = message(QStringLiteral("o%1").arg(i), MessageOrigin::manager(), QString());
        owner.delegationIDs = {threadID};
        owner.delegationTurnIDs = {{threadID, turnID}};
        messages.append(owner);
        turns.append(test::turnWith(turnID, {DelegationTurnItem::answer(test::textItem(turnID, QStringLiteral("Answer")))}));
    }
    QList<DelegationThread> threads{test::threadWith(threadID, QStringLiteral("chat"), turns)};
    const FileOnDiskTest nothingCached = [](const FileReference &) { return false; };
    auto projection = std::make_unique<LiveExchangeProjection>(1);
    projection->update(messages, threads, nothingCached);
    // Captures by reference and dereferences the projection at the call, so it sees each update,
    // and it must not be called once the projection is reset.
    const auto rowsNow = [&] {
        return transcriptRows::rowsFrom(messages, *projection, transcriptRows::exchangesByReply(*projection));
    };
    const QList<MessageRow> before = rowsNow();
    ASSERT_EQ(before.size(), 6);
    // The projection keeps nothing at the first place, yet row 1 below still reads a complete
    // exchange, so the row cannot depend on this list alone.
    EXPECT_EQ(projection->exchanges().at(0), nullptr);
    // The plain projection of the same input serves as the reference for what the live one must
    // deliver.
    const QList<Exchange> expected = ExchangeProjection::exchanges(messages, threads, nothingCached);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(before[2 * i].exchange);
        ASSERT_TRUE(before[2 * i + 1].exchange);
        EXPECT_EQ(before[2 * i + 1].exchange.toOptional(), expected.at(i));
    }

    // Only the first turn changes, so only row 1 may differ. If the untouched rows compared
    // unequal as well, a change to one reply would look like a change to all of them.
    threads[0].turns[0].setAnswerText(QStringLiteral("Changed"));
    projection->update(messages, threads, nothingCached);
    const QList<MessageRow> after = rowsNow();
    EXPECT_NE(after[1], before[1]);
    EXPECT_EQ(after[3], before[3]);
    EXPECT_EQ(after[5], before[5]);
    // What a row read before the change is no longer there to read.
    EXPECT_FALSE(before[1].exchange.toOptional());
    // Computed afresh, because the list made earlier still holds the old answer.
    EXPECT_EQ(after[1].exchange.toOptional(), ExchangeProjection::exchanges(messages, threads, nothingCached).at(0));

    // Gone with the projection: still a row with an exchange, none to read.
    projection.reset();
    // Having an exchange and being able to read it are separate questions. Code that needs the
    // contents has to go through toOptional, and the arrow then gives an empty exchange instead of
    // failing.
    EXPECT_TRUE(after[3].exchange);
    EXPECT_FALSE(after[3].exchange.toOptional());
    EXPECT_EQ(after[3].exchange->id, QString());
}

TEST(MessageRowTest, EqualityAndTimelineAnswers)
{
    const MessageRow row{message("m1", MessageOrigin::manager()), exchange("e1", {}), true};
    MessageRow copy = row;
    EXPECT_EQ(copy, row);
    copy.isLatest = false;
    EXPECT_NE(copy, row);
    copy = row;
    // Also shows that the write stays in the copy: had it reached the original row, the two would
    // still be equal.
    copy.exchange->status = ExchangeStatus::running;
    EXPECT_NE(copy, row);
    copy = row;
    copy.message.content += QLatin1Char('!');
    EXPECT_NE(copy, row);
    copy = row;
    // Building from characters and a length allocates a new buffer, so equality may use a shared
    // buffer as a shortcut but must fall back to comparing the characters.
    copy.message.content = QString(row.message.content.constData(), row.message.content.size()); // unshared, equal
    EXPECT_EQ(copy, row);

    struct Case
    {
        MessageOrigin origin;
        bool flags;
        ChatTimelineAuthor author;
    };
    // Anything not written by the user counts as the assistant's, be it manager, system or a named
    // backend. One flag serves both the pending and the unseen question, as they agree for all
    // four origins.
    for (const Case &c : {Case{MessageOrigin::user(), false, ChatTimelineAuthor::user},
                          Case{MessageOrigin::manager(), true, ChatTimelineAuthor::assistant},
                          Case{MessageOrigin::system(), true, ChatTimelineAuthor::assistant},
                          Case{MessageOrigin::backend("Ada"), true, ChatTimelineAuthor::assistant}}) {
        const MessageRow r{message("x", c.origin), std::nullopt, false};
        EXPECT_EQ(r.marksPendingUpdate(), c.flags);
        EXPECT_EQ(r.countsAsUnseen(), c.flags);
        EXPECT_EQ(r.author(), c.author);
        EXPECT_EQ(r.createdAt(), r.message.createdAt);
    }
}

TEST(MessageRowTest, TextsToPrepareNewestFirstAtMostEight)
{
    MessageList messages;
    for (int i = 0; i < 10; ++i)
        messages.append(message(QString::number(i), MessageOrigin::manager(), QStringLiteral("reply %1").arg(i)));
    QStringList expected;
    // Ten replies with room for eight: 9 down to 2, which leaves out the two oldest.
    for (int i = 9; i >= 2; --i)
        expected.append(QStringLiteral("reply %1").arg(i));
    EXPECT_EQ(transcriptRows::textsToPrepare(messages), expected);

    // Of these five only "a" yields text. The others are blank, written by the user, from the
    // system or still streaming.
    const MessageList mixed{
        message("a", MessageOrigin::manager(), QStringLiteral("before ") + link("f") + QStringLiteral(" after")),
        message("b", MessageOrigin::manager(), QStringLiteral("  \n ")),
        message("c", MessageOrigin::user(), QStringLiteral("mine")),
        message("d", MessageOrigin::system(), QStringLiteral("system")),
        message("e", MessageOrigin::manager(), QStringLiteral("streaming"), true),
    };
    // Newest first applies to messages. The passages within one reply keep their reading order,
    // "before " ahead of " after".
    EXPECT_EQ(transcriptRows::textsToPrepare(mixed), (QStringList{QStringLiteral("before "), QStringLiteral(" after")}));
    EXPECT_TRUE(transcriptRows::textsToPrepare({}).isEmpty());

    // Kept between calls: the same passages, and a reply changed under its id read again.
    transcriptRows::TextsToPrepare kept;
    // The same object goes through different lists in turn, so whatever it keeps from one call
    // must not leak into the next result.
    EXPECT_EQ(kept.of(messages), expected);
    EXPECT_EQ(kept.of(mixed), (QStringList{QStringLiteral("before "), QStringLiteral(" after")}));
    EXPECT_EQ(kept.of(mixed), (QStringList{QStringLiteral("before "), QStringLiteral(" after")}));
    MessageList edited = mixed;
    // The id stays while the text changes, so keeping passages by id alone would return the old
    // ones. Putting the old text back must work as well.
    edited[0].content = QStringLiteral("rewritten");
    EXPECT_EQ(kept.of(edited), QStringList{QStringLiteral("rewritten")});
    edited[0].content = mixed[0].content;
    EXPECT_EQ(kept.of(edited), (QStringList{QStringLiteral("before "), QStringLiteral(" after")}));
    EXPECT_EQ(kept.of(messages), expected);
}

TEST(MessageRowTest, DeliveryShowsProgressOnlyWhileSending)
{
    ChatMessage sending = message("m", MessageOrigin::user());
    sending.attachments = {file("a"), file("b")};
    sending.isSending = true;
    // Only "a" is both attached and reported. "b" has no report and gets no entry, and "zzz"
    // belongs to no attachment and is left out.
    const QMap<QString, double> progress{{QStringLiteral("a"), 0.5}, {QStringLiteral("zzz"), 1.0}};
    const AttachmentSendState state = transcriptRows::delivery(sending, progress);
    EXPECT_TRUE(state.isSending);
    EXPECT_EQ(state.progress, (QMap<QString, double>{{QStringLiteral("a"), 0.5}}));
    sending.isSending = false;
    // Once sending is over, reports still in the map are ignored and the state is the default one.
    EXPECT_EQ(transcriptRows::delivery(sending, progress), AttachmentSendState{});
}

// A fake text: `words` words of 10 px with a 5 px space, wrapped greedily; 20 px lines.
BalancedBubbleLayout::Measure wrappedText(int words, int *calls)
{
    // The counter is held by pointer and has to outlive the returned function. Without a width the
    // text stays on one line: 3 words take 3 * 10 + 2 * 5 = 40.
    return [words, calls](std::optional<double> width) {
        ++*calls;
        const double ideal = words * 10 + (words - 1) * 5;
        if (!width)
            return QSizeF(ideal, 20);
        int lines = 1;
        // The first word is placed without asking whether it fits, so a width below 10 still
        // returns 10 and the text overflows.
        double line = 10;
        double widest = 10;
        for (int i = 1; i < words; ++i) {
            if (line + 15 <= *width) {
                line += 15;
            } else {
                ++lines;
                line = 10;
            }
            widest = std::max(widest, line);
        }
        // Returns the widest line actually used, not the width offered, and that is the value the
        // balancing can shrink to.
        return QSizeF(widest, lines * 20.0);
    };
}

TEST(BalancedBubbleLayoutTest, NarrowestWidthThatKeepsTheLineCount)
{
    const BalancedBubbleLayout layout;
    int calls = 0;
    const QSizeF fits = layout.size(800, wrappedText(3, &calls));
    EXPECT_EQ(fits, QSizeF(40, 20));
    // Text that fits on one line needs no search, so two measurements are enough.
    EXPECT_EQ(calls, 2);

    calls = 0;
    const QSizeF balanced = layout.size(800, wrappedText(40, &calls));
    // The exact count pins the cost of the search, as each measurement may mean laying out the
    // text again.
    EXPECT_EQ(calls, 13);
    // 40 words need two lines at 500; balanced, they split 20 and 20.
    EXPECT_EQ(balanced, QSizeF(295, 40));

    calls = 0;
    const QSizeF narrow = layout.size(100, wrappedText(40, &calls));
    // Balancing also applies under a tight limit: the bubble takes at most 52 of the 100 offered.
    EXPECT_LE(narrow.width(), 52);
    EXPECT_EQ(layout.size(std::nullopt, wrappedText(3, &calls)), QSizeF(40, 20));
    EXPECT_EQ(layout.size(10, wrappedText(1, &calls)).width(), 10); // no room: measured at 0, the word overflows
}

TEST(MessageMentionsTest, MentionLinksReadAsCurrentNames)
{
    BackendConfiguration ada;
    // The roster knows this id under a new name, while the message text still carries the old one.
    ada.id = BackendID{QStringLiteral("ada-1")};
    ada.name = QStringLiteral("Ada Renamed");
    const QList<BackendConfiguration> roster{ada};
    const Color accent = accentThemeColor(AppAccent::orange);
    struct Case
    {
        const char *name;
        QString text;
        const char *shown;
        QList<std::pair<int, int>> mentionRuns; // start, length
    };
    // The link's id decides the name shown, and the name in the text is used only when the roster
    // lacks that id. Runs count characters of the shown text: "@Ada Renamed" has 12 and starts at
    // 3 after "hi ". The adjacent pair gives one run of 12 + 4 = 16.
    const QList<Case> cases{
        {"plain text", "no mentions", "no mentions", {}},
        {"renamed bot", "hi [@Ada](nemba://agent/ada-1)!", "hi @Ada Renamed!", {{3, 12}}},
        {"bot gone", "[@Bob](nemba://agent/bob) go", "@Bob go", {{0, 4}}},
        {"adjacent", "[@Ada](nemba://agent/ada-1)[@Bob](nemba://agent/bob)", "@Ada Renamed@Bob", {{0, 16}}}, // equal neighbours share a run
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const AttributedText text = MessageMentions::attributedText(c.text, roster, accent, 1.5);
        EXPECT_EQ(text.string(), QString::fromUtf8(c.shown));
        QList<std::pair<int, int>> mentions;
        for (const auto &run : text.runs()) {
            // Runs with default attributes are the plain text between mentions, so only styled
            // runs are collected.
            if (run.attributes() == TextAttributes{})
                continue;
            mentions.append({int(run.start), int(run.length)});
            EXPECT_EQ(run.attributes().foregroundColor, accent);
            ASSERT_TRUE(run.attributes().font);
            EXPECT_EQ(run.attributes().font->weight, QFont::DemiBold);
            // Mentions take the body size for the scale, 13 * 1.5 = 19.5, so that they stay level
            // with the words around them.
            EXPECT_DOUBLE_EQ(run.attributes().font->pixelSize, 13 * 1.5);
        }
        EXPECT_EQ(mentions, c.mentionRuns);
    }
}

} // namespace
} // namespace nemba
