/*
 * Checks how delegation threads are written to JSON and read back, including older layouts of the
 * same data. Text goes through readFile into StoredThread records, and makeThread turns each
 * record into the DelegationThread that the tests inspect; writeFile goes the other way. Both
 * directions set the same date coding first, because dates are stored as seconds from 2001-01-01
 * UTC. The tests cover a full round trip, values that change on the way, defaults for absent keys,
 * older keys and damaged input. A wrong type fails the whole file, while an unknown word is mapped
 * to a settled value or its item is dropped.
 */
#include "DelegationTestSupport.h"
#include "StoredThread.h"
#include "ToolText.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace nemba {
namespace {

using namespace nemba::test;

// Decodes only and leaves the records as StoredThread, so a DecodingError seen here comes from the
// JSON itself and not from building threads.
QList<StoredThread> readFile(const QByteArray &json)
{
    // The date coding applies while this object lives, so it has to be declared before the decode
    // and in the same scope.
    const JsonDateScope dates(JsonDateCoding::secondsSinceReferenceDate);
    return decodeJson<QList<StoredThread>>(json);
}

// A file is a list, so the single object is wrapped in brackets before it is read.
DelegationThread readThread(const QByteArray &json)
{
    const QList<StoredThread> threads = readFile("[" + json + "]");
    EXPECT_EQ(threads.size(), 1);
    // value(0) gives a default record when the list is empty, so a wrong size is reported by the
    // check above and does not become an out-of-range access.
    return threads.value(0).makeThread();
}

// As the store writes it: a turn at a time.
QByteArray writeFile(const QList<DelegationThread> &threads)
{
    const JsonDateScope dates(JsonDateCoding::secondsSinceReferenceDate);
    QByteArray file;
    // The encoder hands over the file in pieces, which are joined here in the order they arrive.
    StoredThread::encodeFile(threads, [&file](QByteArrayView bytes) { file.append(bytes); });
    return file;
}

// The records converted and encoded whole.
QByteArray writeWholeFile(const QList<DelegationThread> &threads)
{
    QList<StoredThread> records;
    for (const DelegationThread &thread : threads)
        records.append(StoredThread::from(thread));
    // Must be the same coding as in writeFile, or the two outputs would differ in every date and
    // the byte comparison would mean nothing.
    const JsonDateScope dates(JsonDateCoding::secondsSinceReferenceDate);
    return encodeJson(records);
}

// Searches arrays and objects to any depth. An empty container holds no null, so it gives false.
bool holdsNull(const QJsonValue &value)
{
    if (value.isNull())
        return true;
    if (value.isArray()) {
        for (const QJsonValue &element : value.toArray()) {
            if (holdsNull(element))
                return true;
        }
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (holdsNull(it.value()))
                return true;
        }
    }
    return false;
}

// Fills the optional parts of a thread so that a field lost in the file shows up as an inequality.
// Values that reading would change are avoided: the tool and its subagent have failed, because
// working or running ones come back as finished. When a stored field is added to the thread, set
// it here too.
DelegationThread fullThread()
{
    BackendInteraction question;
    question.id = QStringLiteral("Q");
    question.createdAt = at(1);
    BackendSubagent subagent(QStringLiteral("s"), QStringLiteral("task"), QStringLiteral("helper"), QStringLiteral("detail"),
                             BackendSubagent::Status::failed, 2);
    // One item of each kind, since each kind carries a different payload.
    DelegationTurn first = turnWith(QStringLiteral("T1"),
                                    {DelegationTurnItem::activity(textItem(QStringLiteral("a"), QStringLiteral("working"))),
                                     DelegationTurnItem::reasoning(textItem(QStringLiteral("r"), QStringLiteral("thinking"))),
                                     DelegationTurnItem::tool(toolEvent(QStringLiteral("t"), QStringLiteral("task"), BackendToolStatus::failed, {subagent})),
                                     DelegationTurnItem::interaction(question),
                                     DelegationTurnItem::answer(textItem(QStringLiteral("n"), QStringLiteral("done")))});
    // The three ways a file can be held, backend, local and unavailable, are spread over media and
    // attachments.
    first.media = {backendFile(QStringLiteral("m")), localFile(QStringLiteral("l"))};
    first.attachments = {unavailableFile(QStringLiteral("u"))};
    first.serverBoundaryID = QStringLiteral("H0");
    first.serverUserMessageID = QStringLiteral("H1");
    // A quarter of a second proves that fractions survive, and .25 is exact in binary, so the
    // comparison needs no rounding.
    first.startedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'250, Qt::UTC);
    first.finishedAt = at(60);
    // Still running and without an end time, so the second turn shows how an absent finishedAt is
    // written.
    DelegationTurn second = turnWith(QStringLiteral("T2"), {}, DelegationTurnStatus::running());
    second.startedAt = at(120);

    DelegationThread thread = threadWith(QStringLiteral("TH"), QStringLiteral("chat/1"), {first, second});
    // The first entry has an attachment, a model change and instructions; the second has none of
    // them. Both forms must keep their place in the queue.
    thread.pending.append({QStringLiteral("next"), {localFile(QStringLiteral("p"))}, {BackendOverrideChange::set(QStringLiteral("model")), std::nullopt}},
                          QStringLiteral("P1"), QStringLiteral("be brief"));
    thread.pending.append({QStringLiteral("after"), {}, {}}, QStringLiteral("P2"), std::nullopt);
    thread.sessionID = QStringLiteral("S");
    thread.pendingConfiguration.reasoningEffort = BackendOverrideChange::set(QStringLiteral("high"));
    // Inheriting is itself a change and differs from nullopt, which means no change, so the file
    // must keep the two apart.
    thread.acceptedConfiguration.model = BackendOverrideChange::inherit();
    thread.reportedConfiguration.model = BackendConfiguredValue::overridden(QStringLiteral("model"));
    ConversationTurn<FileReference> cached;
    cached.id = QStringLiteral("H1");
    cached.request = QStringLiteral("request");
    cached.responseID = QStringLiteral("R1");
    cached.text = QStringLiteral("reply");
    cached.startedAt = at(2);
    cached.media = {backendFile(QStringLiteral("c"))};
    cached.tools = {toolEvent(QStringLiteral("ct"))};
    cached.filesAreComplete = true;
    thread.cachedConversation = {cached};
    return thread;
}

TEST(DelegationFile, AFullThreadReadsBackEqual)
{
    const DelegationThread thread = fullThread();
    const QByteArray bytes = writeFile({thread});
    const QList<StoredThread> read = readFile(bytes);
    ASSERT_EQ(read.size(), 1);
    EXPECT_EQ(read.at(0).makeThread(), thread);

    // Looks at the raw JSON as well: a wrong key used for both writing and reading would still
    // pass the equality check above.
    const QJsonObject object = QJsonDocument::fromJson(bytes).array().at(0).toObject();
    // The chat's id is stored under conversationID, and reading looks for it there only.
    EXPECT_EQ(object.value(QStringLiteral("conversationID")).toString(), QStringLiteral("chat/1"));
    EXPECT_FALSE(object.contains(QStringLiteral("chatID")));
    // An absent optional is left out of the file; no null is written in its place at any depth.
    EXPECT_FALSE(holdsNull(QJsonDocument::fromJson(bytes).array()));
    const QJsonObject turn = object.value(QStringLiteral("turns")).toArray().at(0).toObject();
    EXPECT_TRUE(turn.value(QStringLiteral("startedAt")).isDouble());
    // The reference date is 978307200 seconds after the Unix epoch, so the stored number is
    // 1700000000.25 - 978307200 = 721692800.25.
    EXPECT_DOUBLE_EQ(turn.value(QStringLiteral("startedAt")).toDouble(), 1'700'000'000.25 - 978'307'200.0);
    EXPECT_FALSE(object.value(QStringLiteral("turns")).toArray().at(1).toObject().contains(QStringLiteral("finishedAt")));

    DelegationThread noSession = thread;
    noSession.sessionID.reset();
    EXPECT_FALSE(QJsonDocument::fromJson(writeFile({noSession})).array().at(0).toObject().contains(QStringLiteral("sessionID")));

    // Written a turn at a time, the file is byte for byte what the whole records encode to.
    DelegationThread bare = threadWith(QStringLiteral("TB"), QStringLiteral("chat/1"), {});
    // The cases cover an empty file, several threads in a row and a thread without turns, where
    // separators and brackets are easiest to get wrong when writing in pieces.
    for (const QList<DelegationThread> &threads : {QList<DelegationThread>{}, QList<DelegationThread>{thread, noSession, bare}})
        EXPECT_EQ(writeFile(threads), writeWholeFile(threads));
}

// A tool cannot still be working once the file is read again, so it comes back finished. The
// turn's own running status is kept.
TEST(DelegationFile, WritingSettlesWhatCannotBeLiveAfterARestart)
{
    const QString longOutput = QStringList(20, QStringLiteral("line")).join(QLatin1Char('\n'));
    BackendToolEvent working(QStringLiteral("w"), QStringLiteral("shell"), QString(), QString(), QString(), BackendToolStatus::working,
                             {BackendSubagent(QStringLiteral("s"), QStringLiteral("first\n\nsecond"), QString(), QString(), BackendSubagent::Status::running, 0)});
    working.output = longOutput; // assigned after construction: not yet bounded
    // The first turn failed with a blank message, the second is still running. They show which
    // statuses change and which do not.
    DelegationThread thread = threadWith(QStringLiteral("TH"), QStringLiteral("c"),
                                         {turnWith(QStringLiteral("A"), {DelegationTurnItem::tool(working)}, DelegationTurnStatus::failed(QStringLiteral(" \n"))),
                                          turnWith(QStringLiteral("B"), {}, DelegationTurnStatus::running())});
    // Two entries share one id, and only the first has instructions. The file keys instructions by
    // entry id, so they cannot be matched to one entry.
    thread.pending.append({QStringLiteral("x"), {}, {}}, QStringLiteral("dup"), QStringLiteral("i"));
    thread.pending.append({QStringLiteral("y"), {}, {}}, QStringLiteral("dup"), std::nullopt);

    const QByteArray bytes = writeFile({thread});
    const QJsonObject turnObject = QJsonDocument::fromJson(bytes).array().at(0).toObject().value(QStringLiteral("turns")).toArray().at(0).toObject();
    // The blank text is still in the file, so the substitute message checked below comes from
    // reading.
    EXPECT_EQ(turnObject.value(QStringLiteral("statusText")).toString(), QStringLiteral(" \n")) << "written as it is";

    const DelegationThread read = readFile(bytes).at(0).makeThread();
    EXPECT_EQ(read.turns.at(0).status, DelegationTurnStatus::failed(QStringLiteral("The bot failed.")));
    // Unlike a tool, a running turn stays running, so whoever loads the thread can still see that
    // it was interrupted.
    EXPECT_EQ(read.turns.at(1).status, DelegationTurnStatus::running());
    const BackendToolEvent &event = *read.turns.at(0).items.at(0).toolEvent();
    EXPECT_EQ(event.status, BackendToolStatus::complete);
    EXPECT_EQ(event.subagents.at(0).status, BackendSubagent::Status::completed);
    // Only the first line of the title "first\n\nsecond" is left.
    EXPECT_EQ(event.subagents.at(0).title, QStringLiteral("first"));
    EXPECT_EQ(event.output, truncatedToolText(longOutput));
    // Of the 20 lines at least the first 12 remain, so the output is cut towards its end and not
    // at its start.
    EXPECT_TRUE(event.output.startsWith(QStringList(12, QStringLiteral("line")).join(QLatin1Char('\n'))));
    EXPECT_EQ(read.pending.entries.size(), 2);
    // Both entries are kept, but the instructions are dropped for the shared id.
    EXPECT_TRUE(read.pending.instructionsByID().isEmpty());
}

TEST(DelegationFile, VocabularyOnReading)
{
    struct StatusCase
    {
        const char *kind;
        const char *text;
        DelegationTurnStatus expected;
    };
    // Kinds are matched by exact case, so "Running" is unknown. An unknown kind without text reads
    // as a failure, but with the text " " it reads as completed. A failure without text gets a
    // general message.
    const StatusCase statuses[] = {
        {"running", "", DelegationTurnStatus::running()},
        {"completed", "", DelegationTurnStatus::completed()},
        {"cancelled", "", DelegationTurnStatus::cancelled()},
        {"failed", "Boom.", DelegationTurnStatus::failed(QStringLiteral("Boom."))},
        {"failed", "", DelegationTurnStatus::failed(QStringLiteral("The bot failed."))},
        {"paused", "", DelegationTurnStatus::failed(QStringLiteral("This turn's outcome could not be read."))},
        {"paused", " ", DelegationTurnStatus::completed()},
        {"Running", "", DelegationTurnStatus::failed(QStringLiteral("This turn's outcome could not be read."))},
    };
    for (const StatusCase &c : statuses) {
        EXPECT_EQ(StoredThread::StoredTurn::status(QString::fromUtf8(c.kind), QString::fromUtf8(c.text)), c.expected)
            << c.kind << "/" << c.text;
    }

    // Eight items go in. The unknown kind "mystery", the tool without a tool object and the
    // interaction without its payload are dropped, which leaves a, t, u, v and b in their order.
    const DelegationThread thread = readThread(R"({"id": "TH", "turns": [{"id": "T", "startedAt": 10, "items": [
        {"kind": "activity", "id": "a", "text": "one"},
        {"kind": "mystery", "id": "m", "text": "gone"},
        {"kind": "tool", "id": "x"},
        {"kind": "interaction", "id": "y"},
        {"kind": "tool", "id": "t", "text": "", "tool": {"id": "t", "status": "thinking", "subagents": [
            {"id": "s1", "status": "running"}, {"id": "s2", "status": "cancelled"}, {"id": "s3", "status": "lost"}, {"id": "s4", "status": "failed"}]}},
        {"kind": "tool", "id": "u", "tool": {"id": "u", "status": "failed"}},
        {"kind": "tool", "id": "v", "tool": {"id": "v", "status": "unknown"}},
        {"id": "b", "text": "two"}]}]})");
    const DelegationTurnItems &items = thread.turns.at(0).items;
    ASSERT_EQ(items.size(), 5);
    // The item's id gets its kind as a prefix, so an activity and a tool with the same stored id
    // stay distinct.
    EXPECT_EQ(items.at(0).id(), QStringLiteral("activity-a"));
    // "thinking" is no known tool status and reads as complete.
    EXPECT_EQ(items.at(1).toolEvent()->status, BackendToolStatus::complete);
    QList<BackendSubagent::Status> subagents;
    for (const BackendSubagent &subagent : items.at(1).toolEvent()->subagents)
        subagents.append(subagent.status);
    // Running and the unknown "lost" both become completed. Cancelled and failed are final already
    // and are kept.
    EXPECT_EQ(subagents, (QList<BackendSubagent::Status>{BackendSubagent::Status::completed, BackendSubagent::Status::cancelled,
                                                         BackendSubagent::Status::completed, BackendSubagent::Status::failed}));
    EXPECT_EQ(items.at(2).toolEvent()->status, BackendToolStatus::failed);
    EXPECT_EQ(items.at(3).toolEvent()->status, BackendToolStatus::complete);
    EXPECT_EQ(items.at(4), DelegationTurnItem::activity(textItem(QStringLiteral("b"), QStringLiteral("two")))) << "kind defaults to activity";
}

TEST(DelegationFile, MissingKeysTakeTheirDefaults)
{
    // Taken before the read, so that a start time filled in during the read cannot be earlier.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    // Only the id is required. The chatID key is there to show that it is not accepted in place of
    // conversationID.
    const DelegationThread thread = readThread(R"({"id": "TH", "chatID": "ignored"})");
    EXPECT_EQ(thread.id, QStringLiteral("TH"));
    EXPECT_EQ(thread.backendID, BackendID{});
    EXPECT_EQ(thread.backendName, QStringLiteral("Bot"));
    EXPECT_EQ(thread.chatID, QString()) << "the chat id is read from conversationID only";
    EXPECT_TRUE(thread.pending.isEmpty());
    EXPECT_EQ(thread.pendingConfiguration, BackendSessionConfigurationChange{});
    EXPECT_EQ(thread.reportedConfiguration, BackendSessionConfiguration::unknown());
    EXPECT_TRUE(thread.cachedConversation.isEmpty());
    // A record without any turns still gives a thread with one turn, completed and empty.
    ASSERT_EQ(thread.turns.size(), 1);
    EXPECT_EQ(thread.turns.at(0).status, DelegationTurnStatus::completed());
    EXPECT_EQ(thread.turns.at(0).request, QString());
    EXPECT_TRUE(thread.turns.at(0).items.isEmpty());
    // The id is generated on reading, so only its length can be compared.
    EXPECT_EQ(thread.turns.at(0).id.size(), 36);
    EXPECT_GE(thread.turns.at(0).startedAt, before) << "a turn without a start reads as started now";
    EXPECT_FALSE(thread.turns.at(0).finishedAt.has_value());

    // A null pendingRequests counts as absent and so lets the older queued list through; an empty
    // list would not.
    const DelegationThread nulls = readThread(R"({"id": "TH", "backendName": null, "sessionID": null, "turns": null,
        "pendingRequests": null, "queued": ["q"]})");
    EXPECT_EQ(nulls.backendName, QStringLiteral("Bot"));
    EXPECT_FALSE(nulls.sessionID.has_value());
    EXPECT_EQ(nulls.pending.requestTexts(), QStringList{QStringLiteral("q")}) << "null is missing";
}

// Requests, ids, attachments and instructions are stored as separate columns, and the list of
// requests decides how many entries there are.
TEST(DelegationFile, PendingColumnsAreNormalisedOnReading)
{
    // Two requests meet three ids, so C is left over and dropped. The attachments belong to
    // "ghost", which is no entry, and go as well. The queued list is ignored because
    // pendingRequests is present.
    const DelegationThread thread = readThread(R"({"id": "TH", "pendingRequests": ["one", "two"], "pendingTurnIDs": ["A", "B", "C"],
        "pendingAttachments": {"ghost": [{"id": "f", "kind": "file", "mimeType": "text/plain", "source": {"unavailable": {}}}]},
        "pendingInstructions": {"A": "brief"}, "queued": ["legacy"]})");
    EXPECT_EQ(thread.pending.requestTexts(), (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
    EXPECT_EQ(thread.pending.entryIDs(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_TRUE(thread.pending.attachmentsByID().isEmpty());
    EXPECT_EQ(thread.pending.entries.at(0).instructions, QStringLiteral("brief"));

    const DelegationThread shortIDs = readThread(R"({"id": "TH", "pendingRequests": ["one", "two"], "pendingTurnIDs": ["A"]})");
    EXPECT_EQ(shortIDs.pending.entryIDs().at(0), QStringLiteral("A"));
    // The second request has no stored id and gets a generated one, so every entry can be
    // addressed.
    EXPECT_EQ(shortIDs.pending.entryIDs().at(1).size(), 36);

    // A present empty list is an answer, not a gap, so the older queue must not come back.
    const DelegationThread emptyWins = readThread(R"({"id": "TH", "pendingRequests": [], "queued": ["legacy"]})");
    EXPECT_TRUE(emptyWins.pending.isEmpty());

    // Older keys on both sides: pendingModels holds a bare model for each entry id, and
    // currentModelID names the model in use.
    const DelegationThread models = readThread(R"({"id": "TH", "queued": ["legacy"], "pendingTurnIDs": ["A"],
        "pendingModels": {"A": "model-x"}, "currentModelID": "model-y"})");
    ASSERT_EQ(models.pending.entries.size(), 1);
    EXPECT_EQ(models.pending.entries.at(0).request.text, QStringLiteral("legacy"));
    // The bare model becomes an override for the model alone; the reasoning effort stays without a
    // change.
    EXPECT_EQ(models.pending.entries.at(0).request.configuration,
              (BackendSessionConfigurationChange{BackendOverrideChange::set(QStringLiteral("model-x")), std::nullopt}));
    // The value is known rather than overridden, because the old key does not say where the model
    // came from.
    EXPECT_EQ(models.reportedConfiguration.model, BackendConfiguredValue::known(QStringLiteral("model-y")));
    EXPECT_EQ(models.reportedConfiguration.reasoningEffort, BackendConfiguredValue::unknown());
}

TEST(DelegationFile, LegacyTurnLayouts)
{
    // The oldest layout keeps a single turn's fields directly on the thread, with its tools and
    // its text apart from each other.
    const DelegationThread flat = readThread(R"({"id": "TH", "turnID": "T", "request": "do it", "statusKind": "running",
        "transcript": "streamed", "startedAt": 5, "finishedAt": 6, "serverBoundaryID": "B",
        "media": [{"id": "m", "kind": "file", "mimeType": "text/plain", "source": {"unavailable": {}}}],
        "tools": [{"id": "k", "name": "_thinking", "preview": "  ", "details": "pondering"}, {"id": "x", "name": "shell", "status": "working"}]})");
    ASSERT_EQ(flat.turns.size(), 1);
    const DelegationTurn &turn = flat.turns.at(0);
    EXPECT_EQ(turn.id, QStringLiteral("T"));
    EXPECT_EQ(turn.request, QStringLiteral("do it"));
    EXPECT_EQ(turn.status, DelegationTurnStatus::running());
    EXPECT_EQ(turn.serverBoundaryID, QStringLiteral("B"));
    EXPECT_EQ(turn.media.size(), 1);
    // 978307200 + 6 = 978307206 seconds after the Unix epoch.
    EXPECT_EQ(turn.finishedAt, QDateTime::fromSecsSinceEpoch(978'307'206, Qt::UTC));
    // The tools come first in their stored order and the transcript goes last.
    ASSERT_EQ(turn.items.size(), 3);
    // The tool named _thinking is really reasoning text. Its preview is blank, so the details
    // supply the content.
    EXPECT_EQ(turn.items.at(0).kind(), DelegationTurnItem::Kind::reasoning);
    EXPECT_EQ(turn.items.at(0).text()->content, QStringLiteral("pondering"));
    EXPECT_EQ(turn.items.at(1).toolEvent()->id, QStringLiteral("x"));
    EXPECT_EQ(turn.items.at(1).toolEvent()->status, BackendToolStatus::complete);
    // The turn is still running, so its text so far is an activity and not yet an answer.
    EXPECT_EQ(turn.items.at(2).kind(), DelegationTurnItem::Kind::activity);
    EXPECT_EQ(turn.items.at(2).text()->content, QStringLiteral("streamed"));

    // Calls the conversion directly with a status text but no transcript and no tools.
    const auto statusOnly = [](const char *kind) {
        return StoredThread::StoredTurn::legacyItems(QString::fromUtf8(kind), QStringLiteral("Here it is."), QString(), {});
    };
    ASSERT_EQ(statusOnly("completed").size(), 1);
    // For a completed turn the status text was the reply itself, so it becomes an answer.
    EXPECT_EQ(statusOnly("completed").at(0).kind, QStringLiteral("answer"));
    EXPECT_EQ(statusOnly("completed").at(0).text, QStringLiteral("Here it is."));
    // For a failed turn the text is the failure message, which belongs to the status, so no item
    // is made from it.
    EXPECT_TRUE(statusOnly("failed").isEmpty());

    // An empty turns list does not win here, unlike pendingRequests: the older keys are still
    // used. Previous turns go before the current one, and the flat turnID is ignored because
    // currentTurn exists.
    const DelegationThread current = readThread(R"({"id": "TH", "turns": [], "currentTurn": {"id": "C", "request": "now", "items": []},
        "previousTurns": [{"id": "P"}], "turnID": "flat"})");
    EXPECT_EQ(current.requestIDs(), (QStringList{QStringLiteral("P"), QStringLiteral("C")}));

    const DelegationThread previous = readThread(R"({"id": "TH", "previousTurns": [{"id": "P1"}, {"id": "P2"}]})");
    // Without currentTurn the last turn is built from the flat fields. None are given, so a third,
    // empty and completed turn follows P1 and P2.
    ASSERT_EQ(previous.turns.size(), 3);
    EXPECT_EQ(previous.turns.at(2).status, DelegationTurnStatus::completed());
    EXPECT_EQ(previous.turns.at(2).request, QString());
    EXPECT_TRUE(previous.turns.at(2).items.isEmpty());
}

TEST(DelegationFile, LegacyPendingInteractionJoinsTheItemsOnce)
{
    // One question used in three places, so any difference between the turns comes from the layout
    // around it.
    const QByteArray question = R"({"id": "Q", "status": "pending", "kind": {"question": {"_0": {"questions": [{"allowsMultiple": false, "allowsOther": false, "choices": [], "id": "a", "text": "Which?"}]}}}})";
    // Turn A already has the question among its items, B has items without it, and C has only a
    // transcript.
    const DelegationThread thread = readThread(R"({"id": "TH", "turns": [
        {"id": "A", "items": [{"kind": "interaction", "id": "Q", "interaction": )" + question + R"(}], "pendingInteraction": )" + question + R"(},
        {"id": "B", "items": [{"kind": "answer", "id": "n", "text": "hi"}], "pendingInteraction": )" + question + R"(},
        {"id": "C", "transcript": "older", "pendingInteraction": )" + question + R"(}]})");
    // The question is recognised by its id and not added a second time.
    EXPECT_EQ(thread.turns.at(0).items.size(), 1);
    ASSERT_EQ(thread.turns.at(1).items.size(), 2);
    EXPECT_EQ(thread.turns.at(1).items.at(1).id(), QStringLiteral("interaction-Q"));
    ASSERT_EQ(thread.turns.at(2).items.size(), 2);
    // The transcript becomes the answer, as C has no running status, and the question goes after
    // it.
    EXPECT_EQ(thread.turns.at(2).items.at(0).kind(), DelegationTurnItem::Kind::answer);
    EXPECT_EQ(thread.turns.at(2).items.at(1).id(), QStringLiteral("interaction-Q"));
}

TEST(DelegationFile, LegacyCachedMessagesBecomeTurns)
{
    // A user message opens a turn and the messages after it are folded into that turn. X comes
    // before any user message and is dropped, B has no role and counts as a reply, and D opens the
    // second turn.
    const DelegationThread thread = readThread(R"({"id": "TH", "cachedMessages": [
        {"id": "X", "role": "assistant", "text": "orphan"},
        {"id": "A", "role": "user", "text": "question", "createdAt": 1},
        {"id": "B", "text": "answer", "createdAt": 2, "tools": [{"id": "t", "name": "shell", "preview": "ls"}]},
        {"id": "C", "text": " ", "attachments": [{"id": "f", "kind": "file", "mimeType": "text/plain", "source": {"unavailable": {}}}],
         "tools": [{"id": "t", "name": "shell", "output": "files"}]},
        {"id": "D", "role": "user", "text": "again"}]})");
    ASSERT_EQ(thread.cachedConversation.size(), 2);
    const ConversationTurn<FileReference> &first = thread.cachedConversation.at(0);
    EXPECT_EQ(first.id, QStringLiteral("A"));
    EXPECT_EQ(first.request, QStringLiteral("question"));
    // C's text is blank, so it does not replace the answer from B.
    EXPECT_EQ(first.text, QStringLiteral("answer"));
    // The last reply gives the id even though its text was not used.
    EXPECT_EQ(first.responseID, QStringLiteral("C"));
    EXPECT_EQ(first.media.size(), 1);
    EXPECT_EQ(first.finishedAt, QDateTime::fromSecsSinceEpoch(978'307'202, Qt::UTC)) << "C has no date: B's stays";
    EXPECT_EQ(first.startedAt, QDateTime::fromSecsSinceEpoch(978'307'201, Qt::UTC));
    ASSERT_EQ(first.tools.size(), 1) << "the same tool id merges";
    // Each message fills in what it has: the preview comes from B, the output from C.
    EXPECT_EQ(first.tools.at(0).preview, QStringLiteral("ls"));
    EXPECT_EQ(first.tools.at(0).output, QStringLiteral("files"));
    EXPECT_EQ(thread.cachedConversation.at(1).request, QStringLiteral("again"));
    // D has no reply after it, so its turn has no response id.
    EXPECT_FALSE(thread.cachedConversation.at(1).responseID.has_value());

    const DelegationThread current = readThread(R"({"id": "TH", "cachedConversation": [], "cachedMessages": [{"id": "A", "role": "user"}]})");
    EXPECT_TRUE(current.cachedConversation.isEmpty()) << "a present empty list wins";
}

// One bad value anywhere rejects the file, including its good threads, so a partly read list is
// never mistaken for the full one.
TEST(DelegationFile, DamageAnywhereFailsTheWholeFile)
{
    // The rows cover an absent, null or numeric id, wrong types at several depths, a date written
    // as text, a fractional index, a file without its kind and a single object in place of the
    // list. In the first row a valid thread stands beside the bad one. The pendingModels row fails
    // although pendingConfigurations is present, so that older key is still decoded.
    const char *damaged[] = {
        R"([{"id": "ok"}, {"backendID": "no id"}])",
        R"([{"id": null}])",
        R"([{"id": 7}])",
        R"([{"id": "TH", "backendName": 3}])",
        R"([{"id": "TH", "turns": [{"id": "T", "startedAt": "2024-01-01T00:00:00Z"}]}])",
        R"([{"id": "TH", "turns": [{"id": "T", "items": [{"kind": "tool", "tool": {"subagents": [{"index": 1.5}]}}]}]}])",
        R"([{"id": "TH", "turns": [{"id": "T", "media": [{"id": "f"}]}]}])",
        R"([{"id": "TH", "cachedConversation": [{"filesAreComplete": "yes"}]}])",
        R"([{"id": "TH", "pendingRequests": {"a": "b"}}])",
        R"([{"id": "TH", "turns": [{"id": "T", "pendingInteraction": {"id": 1}}]}])",
        R"([{"id": "TH", "pendingModels": {"A": 1}, "pendingConfigurations": {}}])",
        R"({"id": "TH"})",
    };
    // Only decoding runs here, without makeThread, so the damage has to be found before any thread
    // is built.
    for (const char *json : damaged)
        EXPECT_THROW((void)readFile(QByteArray(json)), DecodingError) << json;

    // A damaged legacy key beside its present current key is never looked at.
    EXPECT_NO_THROW((void)readFile(R"([{"id": "TH", "pendingRequests": [], "queued": 5, "reportedConfiguration": {},
        "currentModelID": 5, "cachedConversation": [], "cachedMessages": 5, "turns": [{"id": "T"}], "transcript": 5,
        "extra": {"anything": null}}])"));
}

} // namespace
} // namespace nemba
