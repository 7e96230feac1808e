/*
 * Drives ChatTranscriptModel with successive row lists and checks which row signals come out,
 * since a view redoes just what those name. Rows arrive either through setRows or from a provider
 * that the model asks when it needs them. Headers and rows share one list, so an element's index
 * is its message's index plus the headers up to it. A model told to wait for its window shows
 * nothing before setWindow, and then brings in a long chat from its newest end. The fatal model
 * tester aborts the run on an inconsistent change.
 */
#include "ChatTranscriptModel.h"

#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QQuickWindow>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

namespace nemba {
namespace {

const QDateTime start(QDate(2026, 3, 2), QTime(9, 0), QTimeZone::utc());

// Message n has the id m<n> and, unless told otherwise, the minute n; odd ones are the manager's
// and even ones the user's. Messages 0 to 4 thus share one header, while message(30) right after
// message(1) comes 29 minutes later and gets its own. Null content stands for "message n".
ChatMessage message(int n, const QString &content = {}, int minutes = -1)
{
    return ChatMessage::make(QStringLiteral("m%1").arg(n), n % 2 ? MessageOrigin::manager() : MessageOrigin::user(),
                             content.isNull() ? QStringLiteral("message %1").arg(n) : content, false, false, false,
                             start.addSecs(60 * (minutes < 0 ? n : minutes)));
}

QList<MessageRow> rowsOf(const MessageList &messages)
{
    // No exchanges are passed; a test that needs one puts it into the finished row.
    return transcriptRows::rows(messages, {});
}

// Element ids as the view sees them.
QStringList transcriptModelIds(const ChatTranscriptModel &model)
{
    QStringList out;
    for (int i = 0; i < model.rowCount(); ++i)
        out.append(model.data(model.index(i), ChatTranscriptModel::ElementIdRole).toString());
    return out;
}

// Whether every element shows the row it is keyed by: rows that stayed (and
// sent no dataChanged) while others before them came or went included.
bool showsItsOwnRows(const ChatTranscriptModel &model)
{
    for (int i = 0; i < model.rowCount(); ++i) {
        const QModelIndex index = model.index(i);
        const QString id = index.data(ChatTranscriptModel::ElementIdRole).toString();
        // An element id is "header:" or "row:" and then the row's id, so everything after the
        // first colon is the row's id. indexOfMessage answers with an element index, which is why
        // it goes straight into model.index(). A header must give the same date as the row it
        // leads to.
        const QString rowID = id.section(QLatin1Char(':'), 1);
        const qsizetype row = model.indexOfMessage(rowID);
        if (row < 0 || model.data(model.index(int(row)), ChatTranscriptModel::MessageIdRole).toString() != rowID
            || index.data(ChatTranscriptModel::DateRole) != model.index(int(row)).data(ChatTranscriptModel::DateRole)) {
            return false;
        }
    }
    // Elements patched step by step must equal those made afresh from the same rows, gaps
    // included.
    return model.elements() == chatTranscriptElements(model.rows());
}

class TranscriptModelTest : public ::testing::Test
{
protected:
    // Declared before the tester and the spies, which take its address as they are built and are
    // destroyed before it.
    ChatTranscriptModel model;
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
    QSignalSpy inserted{&model, &QAbstractItemModel::rowsInserted};
    QSignalSpy removed{&model, &QAbstractItemModel::rowsRemoved};
    QSignalSpy changed{&model, &QAbstractItemModel::dataChanged};
    QSignalSpy reset{&model, &QAbstractItemModel::modelReset};

    void show(const MessageList &messages)
    {
        model.setRows(rowsOf(messages));
        // The spies start from zero after the first fill. reset is left as it is, so a reset
        // during the fill also fails the tests that expect none.
        inserted.clear();
        removed.clear();
        changed.clear();
    }
};

TEST_F(TranscriptModelTest, AStreamedReplyChangesOnlyItsContentRoles)
{
    MessageList messages{message(0), message(1), message(2), message(3, QStringLiteral("Hel"))};
    messages[3].isStreaming = true;
    show(messages);
    // One header and three rows come before the reply, so message 3 is element 4 in the checks
    // below.
    EXPECT_EQ(transcriptModelIds(model), (QStringList{"header:m0", "row:m0", "row:m1", "row:m2", "row:m3"}));
    Exchange exchange;
    exchange.id = QStringLiteral("turn-1");

    // Each step changes the reply from what the step before left.
    struct Step
    {
        const char *what;
        std::function<void(ChatMessage &reply, std::optional<Exchange> &exchange)> change;
        QList<int> roles;
    };
    // Kept outside the loop because each step builds its rows anew from the messages, which do not
    // carry the exchange.
    std::optional<Exchange> replyExchange;
    // The first exchange changes two roles, whether there is one and what it is; a later change to
    // it touches the second alone.
    const Step steps[] = {
        {"a streamed piece", [](ChatMessage &reply, auto &) { reply.content += QStringLiteral("lo"); },
         {ChatTranscriptModel::ContentRole}},
        {"another piece", [](ChatMessage &reply, auto &) { reply.content += QStringLiteral(" there"); },
         {ChatTranscriptModel::ContentRole}},
        {"its turn shows", [&](ChatMessage &, auto &shown) { shown = exchange; },
         {ChatTranscriptModel::HasExchangeRole, ChatTranscriptModel::ExchangeRole}},
        {"its turn moves on", [](ChatMessage &, auto &shown) { shown->failureText = QStringLiteral("Stopped"); },
         {ChatTranscriptModel::ExchangeRole}},
        {"the stream ends", [](ChatMessage &reply, auto &) { reply.isStreaming = false; },
         {ChatTranscriptModel::IsStreamingRole}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.change(messages[3], replyExchange);
        QList<MessageRow> rows = rowsOf(messages);
        if (replyExchange)
            rows[3].exchange = *replyExchange;
        changed.clear();
        model.setRows(rows);
        ASSERT_EQ(changed.size(), 1);
        EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 4);
        EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), 4);
        EXPECT_EQ(changed[0][2].value<QList<int>>(), step.roles);
        EXPECT_TRUE(inserted.isEmpty() && removed.isEmpty() && reset.isEmpty());
    }
    EXPECT_EQ(model.data(model.index(4), ChatTranscriptModel::ContentRole).toString(), QStringLiteral("Hello there"));
}

TEST_F(TranscriptModelTest, NewMessageInsertsAndMovesLatest)
{
    MessageList messages{message(0), message(1)};
    show(messages);
    messages.append(message(30)); // half an hour later: a header and the row
    model.setRows(rowsOf(messages));
    // Header and row arrive as one range: elements 0 to 2 were there, so the new ones are 3 and 4.
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 3);
    EXPECT_EQ(inserted[0][2].toInt(), 4);
    EXPECT_EQ(transcriptModelIds(model), (QStringList{"header:m0", "row:m0", "row:m1", "header:m30", "row:m30"}));
    // The former latest row changed; nothing else did.
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 2);
    EXPECT_EQ(changed[0][2].value<QList<int>>(), QList<int>{ChatTranscriptModel::IsLatestRole});
    EXPECT_FALSE(model.data(model.index(2), ChatTranscriptModel::IsLatestRole).toBool());
    EXPECT_TRUE(model.data(model.index(4), ChatTranscriptModel::IsLatestRole).toBool());
}

TEST_F(TranscriptModelTest, RemovalsReordersAndGapsKeepTheModelConsistent)
{
    show({message(0), message(1), message(2), message(3), message(4)});
    // With the manager's m1 and m3 gone the user's messages are neighbours, and their gaps shrink
    // from group to message. A gap left from before would fail showsItsOwnRows.
    model.setRows(rowsOf({message(0), message(2), message(4)}));
    EXPECT_EQ(transcriptModelIds(model), (QStringList{"header:m0", "row:m0", "row:m2", "row:m4"}));
    EXPECT_TRUE(showsItsOwnRows(model));
    // A message comes back between kept rows: those after it keep their elements.
    model.setRows(rowsOf({message(0), message(1), message(2), message(4)}));
    EXPECT_EQ(transcriptModelIds(model), (QStringList{"header:m0", "row:m0", "row:m1", "row:m2", "row:m4"}));
    EXPECT_TRUE(showsItsOwnRows(model));
    // m0 moves to the end, an hour later: the header moves with it to m1.
    model.setRows(rowsOf({message(1), message(2), message(4), message(0, {}, 90)}));
    // m0, now at minute 90, is 86 minutes after m4 and so has a header of its own.
    EXPECT_EQ(transcriptModelIds(model), (QStringList{"header:m1", "row:m1", "row:m2", "row:m4", "header:m0", "row:m0"}));
    EXPECT_TRUE(showsItsOwnRows(model));
    model.setRows({});
    EXPECT_EQ(model.rowCount(), 0);
    // Even emptying the model goes through row removals, not a reset, which would make a view
    // rebuild everything.
    EXPECT_TRUE(reset.isEmpty());
}

TEST_F(TranscriptModelTest, ProviderIsAskedOncePerApply)
{
    int calls = 0;
    MessageList messages{message(0)};
    model.setRowsProvider([&] {
        ++calls;
        return rowsOf(messages);
    });
    // Setting the provider asks it at once, as this model does not wait for a window. The two
    // invalidate calls below add one each.
    EXPECT_EQ(calls, 1);
    messages.append(message(1));
    model.invalidate();
    model.invalidate();
    EXPECT_EQ(calls, 3); // without a window nothing waits for a frame
    EXPECT_EQ(model.messageCount(), 2);
}

// A provider as the chat's rows are: the first rows whole, then each change
// from the first row that moved.
ChatTranscriptModel::RowsProvider growingRows(const MessageList &messages, qsizetype &given, int &calls)
{
    // given holds how many rows went out last; exchange stores the new count and returns the old.
    // At 0 all rows go, from row 0; later just the last one, so three messages give an update from
    // row 2. That is right only if at most one message was added since. The lambda keeps
    // references, so the list and both counters must outlive it.
    return [&messages, &given, &calls] {
        ++calls;
        const QList<MessageRow> rows = rowsOf(messages);
        const qsizetype from = std::exchange(given, rows.size()) == 0 ? 0 : rows.size() - 1;
        return ChatTranscriptModel::RowsUpdate(from, rows.mid(from));
    };
}

TEST_F(TranscriptModelTest, RowsMadeAheadOfTheWindowAreShownWithTheChangesAfterThem)
{
    model.setWaitsForWindow(true);
    MessageList messages{message(0), message(1)};
    qsizetype given = 0;
    int calls = 0;
    model.setRowsProvider(growingRows(messages, given, calls));
    EXPECT_EQ(calls, 0);
    model.prepareRows();
    model.prepareRows();
    // The second prepareRows finds the rows already made and does not ask again.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(model.rowCount(), 0);

    // A message arrives before the view does: both show as the window is set.
    messages.append(message(2));
    model.invalidate();
    QQuickWindow window;
    model.setWindow(&window);
    // The second answer holds m2 alone, as the provider has already given m0 and m1. They can only
    // come from the rows made ahead, which must therefore be kept and not asked for again.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(transcriptModelIds(model), (QStringList{"header:m0", "row:m0", "row:m1", "row:m2"}));
    EXPECT_TRUE(showsItsOwnRows(model));
    // With a window, rows are no longer made ahead.
    model.invalidate();
    // Read after invalidate, so that a call it makes is not blamed on prepareRows.
    const int asked = calls;
    model.prepareRows();
    EXPECT_EQ(calls, asked);
}

TEST_F(TranscriptModelTest, RowsMadeAheadGoWithTheirProvider)
{
    model.setWaitsForWindow(true);
    const MessageList first{message(0), message(1)};
    const MessageList second{message(5)};
    qsizetype givenFirst = 0;
    qsizetype givenSecond = 0;
    int calls = 0;
    model.setRowsProvider(growingRows(first, givenFirst, calls));
    model.prepareRows();
    // The rows already made for the first chat must go here, or m0 and m1 would stand in the
    // second one.
    model.setRowsProvider(growingRows(second, givenSecond, calls));
    QQuickWindow window;
    model.setWindow(&window);
    EXPECT_EQ(transcriptModelIds(model), (QStringList{"header:m5", "row:m5"}));
}

TEST_F(TranscriptModelTest, ALongChatsFirstRowsShowTheirEndFirstAndChangesWhileHiddenLandInPlace)
{
    // Rows made for a shown window that has just arrived: the newest few,
    // then (no view to fill) all the rest on the next frame, as a model given
    // them at once would show them, whatever changed in between.
    struct Case
    {
        const char *name;
        std::function<void(MessageList &)> change;
    };
    // The changes fall in the part already shown, in the hidden part, or across both: "all but a
    // few gone" leaves m28 and m29, so nothing is left to reveal. The appended m30 is dated minute
    // 30, before its neighbour, and brings no header; m31 at minute 1440 does.
    const QList<Case> cases{
        {"none", [](MessageList &) {}},
        {"a message at the end", [](MessageList &messages) { messages.append(message(30)); }},
        {"the newest edited", [](MessageList &messages) { messages.last().content = QStringLiteral("edited"); }},
        {"a hidden one edited", [](MessageList &messages) { messages[3].content = QStringLiteral("edited"); }},
        {"all but a few gone", [](MessageList &messages) { messages.remove(0, messages.size() - 2); }},
        {"a day later", [](MessageList &messages) { messages.append(message(31, {}, 60 * 24)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChatTranscriptModel staged;
        QAbstractItemModelTester stagedTester(&staged, QAbstractItemModelTester::FailureReportingMode::Fatal);
        QSignalSpy revealing(&staged, &ChatTranscriptModel::revealingChanged);
        MessageList messages;
        // Messages from m10 on start at minute 610, so a long break with its own header lies in
        // the hidden part.
        for (int i = 0; i < 30; ++i)
            messages.append(message(i, {}, i < 10 ? i : 600 + i));
        staged.setWaitsForWindow(true);
        staged.setRows(rowsOf(messages));
        QQuickWindow window;
        window.show();
        staged.setWindow(&window);
        EXPECT_TRUE(staged.isRevealing());
        EXPECT_EQ(staged.messageCount(), 30);
        // m26 comes first and has no header: it follows m25 by a minute, and that counts although
        // m25 is not shown yet. messageCount already tells the whole chat.
        EXPECT_EQ(transcriptModelIds(staged).mid(0, 1), QStringList{"row:m26"});
        EXPECT_EQ(staged.indexOfMessage(QStringLiteral("m25")), -1);

        c.change(messages);
        staged.setRows(rowsOf(messages));
        staged.applyPending();
        staged.applyPending();
        EXPECT_FALSE(staged.isRevealing());
        // Once on as the window was set, once off when the rest was in.
        EXPECT_EQ(revealing.count(), 2);
        EXPECT_TRUE(showsItsOwnRows(staged));
    }
}

TEST_F(TranscriptModelTest, TenThousandMessagesRebuildAndDiffInAFewMilliseconds)
{
    MessageList messages;
    // The long common text gives the comparison of contents some real work.
    for (int i = 0; i < 10000; ++i)
        messages.append(message(i, QString(400, QLatin1Char('x')) + QString::number(i)));
    show(messages);
    ASSERT_GT(model.rowCount(), 10000);

    // A streaming reply grows: rebuild rows and elements, diff, one dataChanged.
    QElapsedTimer timer;
    qint64 best = std::numeric_limits<qint64>::max();
    // The best of five rounds counts, so one slow round on a busy machine does not fail the test.
    // The rows are made before the timer starts, and the figure covers setRows alone.
    for (int round = 0; round < 5; ++round) {
        messages.last().content += QStringLiteral(" more");
        QList<MessageRow> rows = rowsOf(messages);
        timer.start();
        model.setRows(std::move(rows));
        best = std::min(best, timer.nsecsElapsed());
    }
    EXPECT_EQ(changed.size(), 5);
    // Linear work: a sanitized debug build stays far below what a quadratic
    // diff would take; the release figure is the bench's.
    EXPECT_LT(best / 1000000, 400) << best / 1000 << " µs";
}

} // namespace
} // namespace nemba
