#include "ChatStore.h"
#include "ChatStoreFolderRead.h"
#include "foundation/time/ManualClock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <vector>

using namespace nemba;

namespace {

QDateTime chatStoreAt(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(1700000000 + seconds, Qt::UTC);
}

ChatMessage message(const QString &id, qint64 seconds, const QString &content = QStringLiteral("hello"),
                    MessageOrigin origin = MessageOrigin::user())
{
    return ChatMessage::make(id, std::move(origin), content, false, false, false, chatStoreAt(seconds));
}

// Every entry of a folder with its contents; a folder reads as "/".
QMap<QString, QByteArray> entries(const QString &folder)
{
    QMap<QString, QByteArray> result;
    const QDir dir(folder);
    for (const QFileInfo &entry : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        QFile file(entry.filePath());
        result.insert(entry.fileName(), entry.isDir()             ? QByteArray("/")
                                        : file.open(QIODevice::ReadOnly) ? file.readAll()
                                                                         : QByteArray());
    }
    return result;
}

QStringList chatStoreIds(const QList<Chat> &chats)
{
    QStringList result;
    for (const Chat &chat : chats)
        result.append(chat.id);
    return result;
}

class ChatStoreTest : public ::testing::Test
{
protected:
    QTemporaryDir root;
    QString folder = root.filePath(QStringLiteral("Conversations"));
    int barriers = 0;

    void writeFile(const QString &name, const QByteArray &bytes)
    {
        QDir().mkpath(folder);
        QFile file(folder + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    [[nodiscard]] bool exists(const QString &name) const { return QFile::exists(folder + u'/' + name); }
    [[nodiscard]] QByteArray contents(const QString &name) const
    {
        QFile file(folder + u'/' + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The chat as a fresh load would read it from disk.
    [[nodiscard]] std::optional<Chat> onDisk(const QString &id) const
    {
        if (!exists(id + QStringLiteral(".json")))
            return std::nullopt;
        return Chat::decodeFile(contents(id + QStringLiteral(".json")));
    }
    [[nodiscard]] std::unique_ptr<ChatStore> makeStore(Clock &clock = Clock::system())
    {
        return std::make_unique<ChatStore>(root.path(), QStringLiteral("Conversations"), clock);
    }
    // Waits until the writer has run every job queued so far, without handing
    // it what the store holds back: a new chat is written at once, and after
    // the jobs before it.
    void writerCaughtUp(ChatStore &store)
    {
        const QString id = QStringLiteral("barrier%1").arg(++barriers);
        store.saveDraft(id, QStringLiteral("x"), std::nullopt, false);
        QElapsedTimer waited;
        waited.start();
        while (!exists(id + QStringLiteral(".json")) && waited.elapsed() < 60'000)
            QThread::yieldCurrentThread();
        ASSERT_TRUE(exists(id + QStringLiteral(".json")));
    }
    void seed(const QString &id, const MessageList &messages, const QString &draft = {})
    {
        Chat chat;
        chat.id = id;
        chat.messages = messages;
        chat.draft = draft;
        chat.updatedAt = messages.isEmpty() ? chatStoreAt(0) : messages.last().createdAt;
        writeFile(id + QStringLiteral(".json"), Chat::encodeFile(chat));
    }
};

} // namespace

TEST_F(ChatStoreTest, MissingFolderIsMadeAndEmpty)
{
    const auto store = makeStore();
    EXPECT_TRUE(store->chats().isEmpty());
    EXPECT_TRUE(QDir(folder).exists());
    EXPECT_FALSE(store->loadWasIncomplete());
}

TEST_F(ChatStoreTest, LoadKeepsOnlyChatsAndMovesDamagedFilesAside)
{
    seed("a", {message("m", 1)});
    writeFile("a.transcript.json", "{}");
    seed("empty", {}, "   ");
    writeFile("empty.transcript.json", "{}");
    writeFile("broken.json", "not json");
    writeFile("notes.txt", "x");
    seed("b", {message("m", 2)});
    writeFile("b.json.corrupt", "kept from an earlier run");
    // A file holding another chat's id is damage too: it must not stand for that chat.
    const QByteArray twin = Chat::encodeFile(Chat::decodeFile(contents("a.json")));
    writeFile("twin.json", twin);

    const auto store = makeStore();
    EXPECT_EQ(chatStoreIds(store->chats()), (QStringList{"b", "a"}));
    EXPECT_FALSE(store->loadWasIncomplete()) << "every file was read or set aside";
    EXPECT_FALSE(exists("empty.json"));
    EXPECT_FALSE(exists("empty.transcript.json"));
    EXPECT_TRUE(exists("a.transcript.json"));
    EXPECT_TRUE(exists("notes.txt"));
    EXPECT_FALSE(exists("broken.json"));
    EXPECT_EQ(contents("broken.json.corrupt"), "not json");
    EXPECT_EQ(contents("b.json.corrupt"), "kept from an earlier run");
    EXPECT_EQ(contents("twin.json.corrupt"), twin);
    QStringList setAside;
    for (const SetAsideFile &file : store->setAsideNow())
        setAside.append(file.fileName + " as " + file.keptAs);
    EXPECT_EQ(setAside, (QStringList{"broken.json as broken.json.corrupt", "twin.json as twin.json.corrupt"}));
    QStringList kept = store->movedAsidePaths();
    kept.sort();
    EXPECT_EQ(kept, (QStringList{folder + "/b.json.corrupt", folder + "/broken.json.corrupt",
                                 folder + "/twin.json.corrupt"}));
}

// An empty chat is dropped by removing the file that held it, never the file
// its id names: a stray file naming another chat would delete that chat.
TEST_F(ChatStoreTest, AnEmptyChatRemovesOnlyItsOwnFile)
{
    seed("G1", {message("m", 1)});
    writeFile("X.json", R"({"id":"G1"})");
    seed("E", {});
    writeFile("E.transcript.json", "{}");
    for (int start = 0; start < 2; ++start) {
        const auto store = makeStore();
        EXPECT_EQ(chatStoreIds(store->chats()), QStringList{"G1"});
        EXPECT_EQ(store->chats().constFirst().messages.size(), 1);
    }
    EXPECT_EQ(contents("X.json.corrupt"), R"({"id":"G1"})");
    EXPECT_FALSE(exists("E.json"));
    EXPECT_FALSE(exists("E.transcript.json"));
}

// A chat file too large to read at start (reading it would hold the window
// for minutes) is set aside whole, unread, like a damaged one.
TEST_F(ChatStoreTest, AFileTooLargeToReadIsSetAsideWhole)
{
    seed("small", {message("m", 1)});
    seed("huge", {message("m", 2, "PLACEHOLDER")});
    const QByteArray huge =
        contents("huge.json").replace("PLACEHOLDER", QByteArray(largestStoredFileSize, 'x'));
    writeFile("huge.json", huge);

    const auto store = makeStore();
    EXPECT_EQ(chatStoreIds(store->chats()), QStringList{"small"});
    EXPECT_FALSE(exists("huge.json"));
    EXPECT_EQ(QFileInfo(folder + "/huge.json.corrupt").size(), huge.size());
    ASSERT_EQ(store->setAsideNow().size(), 1);
    EXPECT_EQ(store->setAsideNow().constFirst().fileName, "huge.json");
}

// A write that fails (a full disk, say) is reported, so the person can be told.
TEST_F(ChatStoreTest, AFailedWriteIsReported)
{
    const auto store = makeStore();
    QDir().mkpath(folder + "/blocked.json/inside"); // a folder where the file goes cannot be replaced
    int failures = 0;
    QObject::connect(store.get(), &ChatStore::saveFailed, [&failures] { ++failures; });
    store->saveDraft("blocked", "text", std::nullopt, false);
    store->saveDraft("fine", "text", std::nullopt, false);
    store->waitForWrites();
    QCoreApplication::processEvents();
    EXPECT_EQ(failures, 1);
    EXPECT_TRUE(onDisk("fine"));
}

TEST_F(ChatStoreTest, DamagedFileSurvivesStartsAndNewChatsOfItsId)
{
    writeFile("x.json", R"({"id":"x","isUnread":"yes"})");
    seed("other", {message("m", 1)});
    {
        const auto store = makeStore();
        EXPECT_FALSE(store->loadWasIncomplete());
        EXPECT_EQ(chatStoreIds(store->chats()), QStringList{"other"});
        EXPECT_TRUE(store->updateChat("x", {message("n", 5)}, {}, std::nullopt, false));
        EXPECT_TRUE(store->updateChat("other", {message("m", 1), message("m2", 6)}, {}, std::nullopt, false));
        store->renameChat("other", "Renamed");
    }
    writeFile("x.json", "{broken again");
    {
        const auto store = makeStore();
        EXPECT_FALSE(store->loadWasIncomplete());
        EXPECT_EQ(chatStoreIds(store->chats()), QStringList{"other"});
    }
    EXPECT_EQ(contents("x.json.corrupt"), R"({"id":"x","isUnread":"yes"})");
    EXPECT_EQ(contents("x.json.corrupt.2"), "{broken again");
    EXPECT_EQ(onDisk("other")->title, "Renamed");
}

TEST_F(ChatStoreTest, UnreadableEntryIsNeverReplacedOrRemoved)
{
    // A folder under a chat file's name cannot be read as a file.
    QDir().mkpath(folder + "/locked.json");
    writeFile("locked.json/inside", "keep");
    const auto store = makeStore();
    EXPECT_TRUE(store->loadWasIncomplete());
    EXPECT_TRUE(store->chats().isEmpty());
    store->saveDraft("locked", "new text", std::nullopt, false);
    EXPECT_EQ(store->chats().size(), 1);
    ASSERT_TRUE(store->stageDelete("locked"));
    store->commitDelete("locked");
    store->waitForWrites();
    EXPECT_EQ(contents("locked.json/inside"), "keep");
    EXPECT_FALSE(exists("locked.json.corrupt"));
}

TEST_F(ChatStoreTest, AFolderOfManyChatsLoadsAsAFewDo)
{
    // Enough files to be read on several threads, with every kind of outcome among them.
    QStringList expected;
    for (int i = 0; i < 300; ++i) {
        const QString id = QStringLiteral("c%1").arg(i, 3, 10, QLatin1Char('0'));
        seed(id, {message("m", i)});
        if (i != 150)
            expected.prepend(id);
    }
    writeFile("c150.json", "not json");
    seed("empty", {});
    QDir().mkpath(folder + "/folder.json");

    const auto store = makeStore();
    EXPECT_EQ(chatStoreIds(store->chats()), expected);
    EXPECT_TRUE(store->loadWasIncomplete());
    EXPECT_EQ(contents("c150.json.corrupt"), "not json");
    EXPECT_FALSE(exists("c150.json"));
    EXPECT_FALSE(exists("empty.json"));
    EXPECT_TRUE(QFileInfo(folder + "/folder.json").isDir());
}

// Chats of the same moment keep the order of their file names, compared
// character by character (capitals before small letters).
TEST_F(ChatStoreTest, ChatsOfOneMomentKeepTheOrderOfTheirFileNames)
{
    for (const char *id : {"b", "B", "a", "10", "9"})
        seed(QString::fromLatin1(id), {message("m", 1)});
    EXPECT_EQ(chatStoreIds(makeStore()->chats()), (QStringList{"10", "9", "B", "a", "b"}));
}

TEST_F(ChatStoreTest, UpdateChat)
{
    const auto store = makeStore();
    QList<QList<Chat>> published;
    QObject::connect(store.get(), &ChatStore::chatsChanged, [&](const QList<Chat> &chats) { published.append(chats); });
    EXPECT_FALSE(store->updateChat("a", {}, {}, std::nullopt, false));
    EXPECT_TRUE(store->chats().isEmpty());

    const MessageList first{message("s", 1, "sys", MessageOrigin::system()), message("u", 2, "Plan a trip")};
    EXPECT_TRUE(store->updateChat("a", first, {}, BackendID{"bot"}, true));
    EXPECT_EQ(store->chats().first().title, "Plan a trip");
    EXPECT_TRUE(store->chats().first().isDM);
    EXPECT_EQ(published.size(), 1);
    EXPECT_EQ(published.last(), store->chats());
    EXPECT_FALSE(store->updateChat("a", first, {}, BackendID{"other"}, false));

    EXPECT_TRUE(store->updateChat("b", {message("x", 10, "Newer")}, {}, std::nullopt, false));
    EXPECT_EQ(chatStoreIds(store->chats()), (QStringList{"b", "a"}));
    store->renameChat("a", "Mine");
    EXPECT_TRUE(store->updateChat("a", first + MessageList{message("u2", 20, "later")}, {}, std::nullopt, false));
    EXPECT_EQ(chatStoreIds(store->chats()), (QStringList{"a", "b"}));
    EXPECT_EQ(store->chats().first().title, "Mine");
    EXPECT_EQ(store->chats().first().updatedAt, chatStoreAt(20));
    EXPECT_EQ(store->chats().first().backendID, BackendID{"bot"}); // no bot given: kept

    store->waitForWrites();
    EXPECT_EQ(*onDisk("a"), store->chats().first());
    EXPECT_EQ(*onDisk("b"), store->chats().last());
}

TEST_F(ChatStoreTest, Drafts)
{
    const auto store = makeStore();
    store->saveDraft("d", "  ", std::nullopt, false);
    EXPECT_TRUE(store->chats().isEmpty());
    store->updateChat("old", {message("m", 1)}, {}, std::nullopt, false);
    store->saveDraft("d", "draft text", std::nullopt, true);
    EXPECT_EQ(chatStoreIds(store->chats()), (QStringList{"d", "old"}));
    EXPECT_EQ(store->chats().first().title, "New chat");
    EXPECT_FALSE(store->chats().first().isDM); // no bot: never a DM

    store->saveDraft("d", "draft text", BackendID{"b"}, true);
    EXPECT_EQ(store->chats().first().backendID, BackendID{"b"});
    EXPECT_TRUE(store->chats().first().isDM);

    store->saveDraft("old", " \n", std::nullopt, false);
    EXPECT_EQ(store->chats().last().draft, " \n"); // a chat with messages keeps a blank draft
    store->waitForWrites();
    EXPECT_EQ(onDisk("old")->draft, " \n");
    EXPECT_TRUE(onDisk("d")->isDM);

    writeFile("d.transcript.json", "{}");
    store->saveDraft("d", "", std::nullopt, false);
    EXPECT_EQ(chatStoreIds(store->chats()), QStringList{"old"});
    store->waitForWrites();
    EXPECT_FALSE(exists("d.json"));
    EXPECT_FALSE(exists("d.transcript.json"));
}

TEST_F(ChatStoreTest, TitlesMarksAndArchive)
{
    const auto store = makeStore();
    store->updateChat("a", {message("m", 1, "hello")}, {}, std::nullopt, false);
    EXPECT_FALSE(store->replaceTitle("a", "other", "Generated"));
    EXPECT_TRUE(store->replaceTitle("a", "hello", "Generated"));
    EXPECT_TRUE(store->setUnread("a", true));
    EXPECT_FALSE(store->setUnread("a", true));
    EXPECT_TRUE(store->assignBackend(BackendID{"b"}, "a"));
    EXPECT_FALSE(store->assignBackend(BackendID{"c"}, "a"));
    store->archiveChat("a", chatStoreAt(100));
    store->archiveChat("a", chatStoreAt(200));
    EXPECT_EQ(store->chats().first().archivedAt, chatStoreAt(100));
    store->waitForWrites();
    const Chat stored = *onDisk("a");
    EXPECT_EQ(stored.title, "Generated");
    EXPECT_TRUE(stored.isUnread);
    EXPECT_EQ(stored.backendID, BackendID{"b"});
    EXPECT_EQ(stored.archivedAt, chatStoreAt(100));
    store->unarchiveChat("a");
    store->waitForWrites();
    EXPECT_FALSE(onDisk("a")->archivedAt);
    EXPECT_FALSE(store->setUnread("missing", true));
}

TEST_F(ChatStoreTest, TwoStepDeletion)
{
    const auto store = makeStore();
    store->updateChat("a", {message("m", 1, "first")}, {}, std::nullopt, false);
    store->updateChat("b", {message("m", 5)}, {}, std::nullopt, false);
    store->updateChat("c", {message("m", 3)}, {}, std::nullopt, false);
    ASSERT_TRUE(store->stageDelete("c"));
    EXPECT_EQ(chatStoreIds(store->chats()), (QStringList{"b", "a"}));
    EXPECT_TRUE(store->replaceTitle("c", "hello", "Renamed while staged"));
    store->restoreDelete("c");
    EXPECT_EQ(chatStoreIds(store->chats()), (QStringList{"b", "c", "a"}));
    store->restoreDelete("c");
    EXPECT_EQ(store->chats().size(), 3);

    // A new chat of a staged id wins over the staged copy.
    ASSERT_TRUE(store->stageDelete("a"));
    store->updateChat("a", {message("n", 9, "again")}, {}, std::nullopt, false);
    store->restoreDelete("a");
    EXPECT_EQ(chatStoreIds(store->chats()), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(store->chats().first().title, "again");

    writeFile("b.transcript.json", "{}");
    ASSERT_TRUE(store->stageDelete("b"));
    store->commitDelete("b");
    store->waitForWrites();
    EXPECT_FALSE(exists("b.json"));
    EXPECT_FALSE(exists("b.transcript.json"));
    EXPECT_EQ(onDisk("c")->title, "Renamed while staged");

    // A write queued before the removal lands first; the removal still wins.
    store->renameChat("c", "Last words");
    ASSERT_TRUE(store->stageDelete("c"));
    store->commitDelete("c");
    store->waitForWrites();
    EXPECT_FALSE(exists("c.json"));
}

TEST_F(ChatStoreTest, IdsThatCannotNameAFileGetNone)
{
    const auto store = makeStore();
    for (const QString &id : {QStringLiteral("../escape"), QStringLiteral("a/b"), QStringLiteral(".."), QString()}) {
        store->saveDraft(id, "text", std::nullopt, false);
        EXPECT_FALSE(store->chatFilePath(id));
    }
    EXPECT_EQ(store->chats().size(), 4);
    store->waitForWrites();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 0);
    EXPECT_FALSE(QFile::exists(root.filePath("escape.json")));
}

TEST_F(ChatStoreTest, Rebinding)
{
    const auto store = makeStore();
    const FileReference moved{"f1", FileReference::Kind::file, "text/plain", std::nullopt,
                              FileSource::backend({BackendID{"A"}, "s", BackendFileHandle{"h"}}), std::nullopt};
    FileReference untouched = moved;
    untouched.id = "f2";
    ChatMessage withFiles = message("m", 1, "ask [@A](nemba://agent/A)");
    withFiles.attachments = {moved, untouched};
    store->updateChat("dmB", {message("m", 1)}, {}, BackendID{"B"}, true);
    store->updateChat("dmA", {withFiles}, {}, BackendID{"A"}, true);
    store->rebindBackendIDs({});
    EXPECT_TRUE(store->chats().first().isDM);

    store->rebindFiles({{BackendID{"A"}, BackendID{"C"}}, {BackendID{"B"}, BackendID{"C"}}}, {moved});
    store->waitForWrites();
    const Chat first = *onDisk("dmA");
    const Chat second = *onDisk("dmB");
    EXPECT_EQ(first.backendID, BackendID{"C"});
    EXPECT_TRUE(first.isDM);
    EXPECT_EQ(second.backendID, BackendID{"C"});
    EXPECT_FALSE(second.isDM);
    EXPECT_EQ(first.messages[0].content, "ask [@A](nemba://agent/C)");
    EXPECT_EQ(first.messages[0].attachments[0].backendLocator()->backendID, BackendID{"C"});
    EXPECT_EQ(first.messages[0].attachments[1].backendLocator()->backendID, BackendID{"A"});
    EXPECT_EQ(store->chats().first(), first);
}

TEST_F(ChatStoreTest, AFolderReadOnAnotherThreadSettlesAsAReadInPlace)
{
    // Start-up reads the folder on a worker and hands the read to the store:
    // the chats, the moved-aside and removed files and the protected paths
    // must be those of a store reading the folder itself.
    struct Case
    {
        const char *name;
        std::function<void()> seedFolder;
    };
    const std::vector<Case> cases{
        {"many chats with every outcome",
         [this] {
             for (int i = 0; i < 300; ++i)
                 seed(QStringLiteral("c%1").arg(i, 3, 10, QLatin1Char('0')), {message("m", i)});
             writeFile("c150.json", "not json");
             writeFile("c151.json.corrupt", "kept from an earlier run");
             seed("empty", {});
             QDir().mkpath(folder + "/folder.json");
         }},
        // A file where the folder should be: nothing can be listed.
        {"a folder that cannot be made",
         [this] {
             QFile file(folder);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("in the way");
         }},
    };
    for (const Case &shape : cases) {
        SCOPED_TRACE(shape.name);
        QTemporaryDir inPlaceRoot;
        QTemporaryDir aheadRoot;
        std::vector<std::unique_ptr<ChatStore>> stores;
        for (const QTemporaryDir *each : {&inPlaceRoot, &aheadRoot}) {
            folder = QDir(each->path()).filePath(ChatStore::defaultFolderName);
            shape.seedFolder();
        }
        stores.push_back(std::make_unique<ChatStore>(inPlaceRoot.path(), ChatStore::defaultFolderName));
        const QString aheadFolder = QDir(aheadRoot.path()).filePath(ChatStore::defaultFolderName);
        ChatStoreFolderRead read = std::async(std::launch::async, &ChatStoreFolderRead::read, aheadFolder).get();
        stores.push_back(std::make_unique<ChatStore>(std::move(read)));

        const ChatStore &inPlace = *stores[0];
        ChatStore &ahead = *stores[1];
        EXPECT_EQ(ahead.directory(), aheadFolder);
        EXPECT_EQ(ahead.chats(), inPlace.chats());
        EXPECT_EQ(ahead.loadWasIncomplete(), inPlace.loadWasIncomplete());
        EXPECT_TRUE(ahead.loadWasIncomplete());
        EXPECT_TRUE(QFileInfo::exists(aheadFolder));
        EXPECT_EQ(entries(aheadFolder), entries(QDir(inPlaceRoot.path()).filePath(ChatStore::defaultFolderName)));
        // A path that could not be read stays protected from saves.
        ahead.saveDraft("folder", "text", std::nullopt, false);
        ahead.waitForWrites();
        EXPECT_FALSE(QFileInfo(aheadFolder + "/folder.json").isFile());
    }
}

namespace {

// The text of a chat file's messages, as the file holds it.
QByteArray messagesText(const QByteArray &file)
{
    const qsizetype from = file.indexOf("\"messages\":");
    const qsizetype to = file.indexOf("],\"title\"", from);
    return from < 0 || to < 0 ? QByteArray() : file.mid(from, to + 1 - from);
}

} // namespace

// The chats a start reads are not decoded until something reads their
// messages; every change of such a chat writes its messages back as stored.
TEST_F(ChatStoreTest, ANeverOpenedChatKeepsItsMessagesThroughEveryChange)
{
    const MessageList messages{message("m1", 1, "first \"quoted\" ]} line\nnext"),
                               message("m2", 2, "reply", MessageOrigin::backend("B"))};
    const struct
    {
        const char *name;
        std::function<void(ChatStore &)> change;
    } cases[] = {
        {"rename", [](ChatStore &s) { s.renameChat("a", "Renamed"); }},
        {"replace title", [](ChatStore &s) { EXPECT_TRUE(s.replaceTitle("a", Chat::defaultTitle, "Better")); }},
        {"unread", [](ChatStore &s) { EXPECT_TRUE(s.setUnread("a", true)); }},
        {"archive", [](ChatStore &s) { s.archiveChat("a", chatStoreAt(50)); }},
        {"bot", [](ChatStore &s) { EXPECT_TRUE(s.assignBackend(BackendID{"B"}, "a")); }},
        {"draft", [](ChatStore &s) { s.saveDraft("a", "more to say", std::nullopt, false); }},
        {"rebind",
         [](ChatStore &s) {
             EXPECT_TRUE(s.assignBackend(BackendID{"X"}, "a"));
             s.rebindBackendIDs({{BackendID{"X"}, BackendID{"Y"}}});
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        seed("a", messages);
        const QByteArray stored = messagesText(contents("a.json"));
        ASSERT_FALSE(stored.isEmpty());
        const auto store = makeStore();
        ASSERT_EQ(store->chats().size(), 1);
        EXPECT_FALSE(store->chats().constFirst().messages.isDecoded());
        EXPECT_EQ(store->chats().constFirst().updatedAt, chatStoreAt(2));
        c.change(*store);
        store->waitForWrites();
        EXPECT_EQ(messagesText(contents("a.json")), stored);
        ASSERT_TRUE(onDisk("a"));
        EXPECT_EQ(onDisk("a")->messages, messages);
        EXPECT_EQ(store->chats().constFirst().messages, messages);
    }
}

// Damage in a message before the last is found when the messages are first
// read, not at start: the chat reads as empty, its file keeps the damaged
// text, and the file is set aside before new messages replace it.
TEST_F(ChatStoreTest, DamagedMessagesOfANeverOpenedChatAreNotLost)
{
    const QByteArray damaged(
        R"({"id":"x","messages":[{"id":"a","createdAt":"soon"},{"id":"b","createdAt":7}],"title":"T"})");
    writeFile("x.json", damaged);
    const auto store = makeStore();
    ASSERT_EQ(chatStoreIds(store->chats()), QStringList{"x"});
    EXPECT_TRUE(store->setAsideNow().isEmpty());
    store->renameChat("x", "Renamed");
    store->waitForWrites();
    EXPECT_TRUE(contents("x.json").contains(R"("createdAt":"soon")"));

    EXPECT_TRUE(store->chats().constFirst().messages.list().isEmpty());
    EXPECT_TRUE(store->chats().constFirst().messages.isUnreadable());
    store->renameChat("x", "Again");
    store->waitForWrites();
    EXPECT_TRUE(contents("x.json").contains(R"("createdAt":"soon")")) << "written back as stored, not empty";

    // The person is told once the messages are read in the background.
    QList<QStringList> named;
    QObject::connect(store.get(), &ChatStore::storedMessagesUnreadable,
                     [&named](const QStringList &files) { named.append(files); });
    store->decodeStoredMessagesAfter(std::chrono::milliseconds(0));
    QElapsedTimer waited;
    waited.start();
    while (named.isEmpty() && waited.elapsed() < 60'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(named, QList<QStringList>{QStringList{"x.json"}});

    EXPECT_TRUE(store->updateChat("x", {message("n", 9, "new")}, {}, std::nullopt, false));
    store->waitForWrites();
    QCoreApplication::processEvents();
    EXPECT_TRUE(contents("x.json.corrupt").contains(R"("createdAt":"soon")"));
    ASSERT_TRUE(onDisk("x"));
    EXPECT_EQ(onDisk("x")->messages, (MessageList{message("n", 9, "new")}));
    EXPECT_EQ(store->movedAsidePaths(), QStringList{folder + "/x.json.corrupt"});
}

// Deleting, restoring and deleting for good a chat whose messages were never read.
TEST_F(ChatStoreTest, DeletingANeverOpenedChat)
{
    const MessageList messages{message("m1", 1), message("m2", 2)};
    seed("a", messages);
    seed("b", {message("m", 3)});
    writeFile("a.transcript.json", "{}");
    const auto store = makeStore();
    const std::optional<Chat> staged = store->stageDelete("a");
    ASSERT_TRUE(staged);
    EXPECT_FALSE(staged->messages.isDecoded());
    store->restoreDelete("a");
    EXPECT_EQ(chatStoreIds(store->chats()), (QStringList{"b", "a"}));
    EXPECT_EQ(store->chats().at(1).messages, messages);

    ASSERT_TRUE(store->stageDelete("a"));
    store->commitDelete("a");
    store->waitForWrites();
    EXPECT_FALSE(exists("a.json"));
    EXPECT_FALSE(exists("a.transcript.json"));
    EXPECT_EQ(chatStoreIds(makeStore()->chats()), QStringList{"b"});
}

// A start keeps of a chat only what the chat list shows: its messages are
// read from its file again when first asked for (the chat opens, the shell
// looks for its newest reply). Files the store rewrote meanwhile give them
// too, and a quit right after a change loses nothing; a file removed by
// something else is not written over with a chat without its messages.
TEST_F(ChatStoreTest, ANeverOpenedChatReadsItsMessagesFromItsFileWhenAsked)
{
    const MessageList messages{message("m1", 1, "find \"me\" ]} here"),
                               message("m2", 2, "the reply", MessageOrigin::manager())};
    const struct
    {
        const char *name;
        std::function<void(std::unique_ptr<ChatStore> &)> meanwhile;
        QString title;
        bool fileStays;
    } cases[] = {
        {"renamed, marked unread, renamed again",
         [](std::unique_ptr<ChatStore> &s) {
             s->renameChat("a", "First");
             EXPECT_TRUE(s->setUnread("a", true));
             s->renameChat("a", "Second");
         },
         "Second", true},
        {"staged for deletion, retitled, restored",
         [](std::unique_ptr<ChatStore> &s) {
             ASSERT_TRUE(s->stageDelete("a"));
             EXPECT_TRUE(s->replaceTitle("a", Chat::defaultTitle, "Kept"));
             s->restoreDelete("a");
         },
         "Kept", true},
        {"renamed and quit at once",
         [this](std::unique_ptr<ChatStore> &s) {
             s->renameChat("a", "Quick");
             s.reset();
             s = makeStore();
         },
         "Quick", true},
        {"its file removed by something else, then renamed",
         [this](std::unique_ptr<ChatStore> &s) {
             ASSERT_TRUE(QFile::remove(folder + "/a.json"));
             s->renameChat("a", "Lost");
         },
         "Lost", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        seed("a", messages);
        seed("b", {message("n", 3)});
        auto store = makeStore();
        ASSERT_EQ(chatStoreIds(store->chats()), (QStringList{"b", "a"}));
        EXPECT_FALSE(store->chats().at(1).messages.isDecoded());
        c.meanwhile(store);
        store->waitForWrites();
        const Chat &chat = *std::find_if(store->chats().cbegin(), store->chats().cend(),
                                         [](const Chat &each) { return each.id == "a"; });
        EXPECT_EQ(chat.title, c.title);
        if (!c.fileStays) {
            EXPECT_FALSE(onDisk("a") && onDisk("a")->messages.isEmpty()) << "no chat without its messages in its place";
            EXPECT_TRUE(chat.messages.list().isEmpty());
            EXPECT_TRUE(chat.messages.isUnreadable());
            continue;
        }
        const auto reply = std::find_if(chat.messages.cbegin(), chat.messages.cend(),
                                        [](const ChatMessage &each) { return each.content == "the reply"; });
        ASSERT_NE(reply, chat.messages.cend());
        EXPECT_EQ(reply->id, "m2");
        EXPECT_EQ(chat.messages, messages);
        ASSERT_TRUE(onDisk("a"));
        EXPECT_EQ(onDisk("a")->title, c.title);
        EXPECT_EQ(onDisk("a")->messages, messages);
    }
}

// Chats not yet read are read on a worker some time after start: the long
// ones (many messages, or much text in few) decoded, sharing the result with
// the store's own chats, the short ones only checked, their text kept until
// they open; a store that goes first stops it.
TEST_F(ChatStoreTest, StoredMessagesAreDecodedInTheBackground)
{
    for (int i = 0; i < 20; ++i)
        seed(QStringLiteral("c%1").arg(i), {message("m", i), message("n", i + 100)});
    MessageList longChat;
    for (int i = 0; i < 300; ++i)
        longChat.append(message(QStringLiteral("l%1").arg(i), 0));
    seed(QStringLiteral("long"), longChat);
    const MessageList bigChat{message("b", 0, QString(300 * 1024, u'x'))};
    seed(QStringLiteral("big"), bigChat);
    const auto store = makeStore();
    ASSERT_EQ(store->chats().size(), 22);
    EXPECT_FALSE(store->chats().constLast().messages.isDecoded());
    store->decodeStoredMessagesAfter(std::chrono::milliseconds(0));
    const auto chat = [&store](const QString &id) {
        return *std::find_if(store->chats().cbegin(), store->chats().cend(),
                             [&id](const Chat &chat) { return chat.id == id; });
    };
    QElapsedTimer waited;
    waited.start();
    while (!chat(QStringLiteral("long")).messages.isDecoded() && waited.elapsed() < 60'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(chat(QStringLiteral("long")).messages.isDecoded());
    EXPECT_TRUE(chat(QStringLiteral("big")).messages.isDecoded());
    EXPECT_EQ(chat(QStringLiteral("big")).messages, bigChat);
    EXPECT_FALSE(chat(QStringLiteral("c19")).messages.isDecoded());
    EXPECT_EQ(chat(QStringLiteral("c19")).messages, (MessageList{message("m", 19), message("n", 119)}));
    EXPECT_EQ(chat(QStringLiteral("long")).messages, longChat);

    // Stopped before it starts: nothing is decoded and nothing outlives the store.
    auto later = makeStore();
    later->decodeStoredMessagesAfter(std::chrono::milliseconds(0));
    const Chat kept = later->chats().constFirst();
    later.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(kept.messages.isDecoded());
    // The bytes it was read from outlive the store with it.
    EXPECT_EQ(kept.messages, (MessageList{message("m", 19), message("n", 119)}));
}

// A chat changing many times a second (a streaming reply) is written once at
// its first change and then about once a second with its newest state (a
// quick write leaves room for its timer to come late).
TEST_F(ChatStoreTest, ChangesWithinTheSpacingAreWrittenTogether)
{
    ManualClock clock;
    const auto store = makeStore(clock);
    const auto titleOnDisk = [this] { return onDisk("a") ? onDisk("a")->title : QString(); };
    const Instant start = clock.now();
    using std::chrono::milliseconds;

    store->updateChat("a", {message("m", 1)}, {}, std::nullopt, false);
    store->renameChat("a", "One");
    clock.advance(milliseconds(400));
    store->renameChat("a", "Two");
    clock.advance(milliseconds(400));
    store->renameChat("a", "Three");
    clock.advance(ChatStore::kQuickWriteSpacing - milliseconds(801));
    writerCaughtUp(*store);
    EXPECT_EQ(titleOnDisk(), "hello") << "only the first change is written at once";
    EXPECT_TRUE(clock.hasTimerAt(start + ChatStore::kQuickWriteSpacing));

    clock.advance(milliseconds(1));
    writerCaughtUp(*store);
    EXPECT_EQ(titleOnDisk(), "Three");

    // The spacing counts from that delayed write.
    clock.advance(milliseconds(500));
    store->renameChat("a", "Four");
    writerCaughtUp(*store);
    EXPECT_EQ(titleOnDisk(), "Three");
    clock.advanceTo(start + 2 * ChatStore::kQuickWriteSpacing);
    writerCaughtUp(*store);
    EXPECT_EQ(titleOnDisk(), "Four");

    // After a quiet second a change is written at once again.
    clock.advance(ChatStore::kWriteSpacing);
    store->renameChat("a", "Five");
    writerCaughtUp(*store);
    EXPECT_EQ(titleOnDisk(), "Five");
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

// A chat deleted while a newer copy of it waits is not brought back by that copy.
TEST_F(ChatStoreTest, ADeletedChatStaysDeletedWhateverWaitedToBeWritten)
{
    const struct
    {
        const char *name;
        std::function<void(ChatStore &)> change;
        std::function<void(ChatStore &)> remove;
    } cases[] = {
        {"committed delete", [](ChatStore &s) { s.saveDraft("a", "more", std::nullopt, false); },
         [](ChatStore &s) {
             ASSERT_TRUE(s.stageDelete("a"));
             s.commitDelete("a");
         }},
        {"renamed while staged",
         [](ChatStore &s) {
             ASSERT_TRUE(s.stageDelete("a"));
             EXPECT_TRUE(s.replaceTitle("a", Chat::defaultTitle, "Staged"));
         },
         [](ChatStore &s) { s.commitDelete("a"); }},
        {"draft cleared", [](ChatStore &s) { s.saveDraft("a", "more", std::nullopt, false); },
         [](ChatStore &s) { s.saveDraft("a", "", std::nullopt, false); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        const auto store = makeStore(clock);
        store->saveDraft("a", "first", std::nullopt, false);
        c.change(*store);
        c.remove(*store);
        EXPECT_EQ(clock.pendingTimers(), 0u);
        clock.advance(2 * ChatStore::kWriteSpacing);
        store->waitForWrites();
        EXPECT_FALSE(exists("a.json"));

        // A new chat of the id is written at once.
        store->saveDraft("a", "again", std::nullopt, false);
        writerCaughtUp(*store);
        ASSERT_TRUE(onDisk("a"));
        EXPECT_EQ(onDisk("a")->draft, "again");
        QFile::remove(folder + "/a.json");
    }
}

// What waits to be written is never dropped: waiting for the writes, quitting
// and the store's end write it first.
TEST_F(ChatStoreTest, WaitingCopiesAreWrittenBeforeTheStoreLetsGo)
{
    const struct
    {
        const char *name;
        std::function<void(std::unique_ptr<ChatStore> &)> letGo;
    } cases[] = {
        {"waitForWrites", [](std::unique_ptr<ChatStore> &s) { s->waitForWrites(); }},
        {"quit",
         [](std::unique_ptr<ChatStore> &) {
             ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
         }},
        {"destruction", [](std::unique_ptr<ChatStore> &s) { s.reset(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        auto store = makeStore(clock);
        store->updateChat("a", {message("m", 1)}, {}, std::nullopt, false);
        store->updateChat("a", {message("m", 1), message("n", 2)}, {}, std::nullopt, false);
        store->renameChat("a", "Newest");
        c.letGo(store);
        EXPECT_EQ(clock.pendingTimers(), 0u);
        ASSERT_TRUE(onDisk("a"));
        EXPECT_EQ(onDisk("a")->title, "Newest");
        EXPECT_EQ(onDisk("a")->messages.size(), 2);
        store.reset();
        QFile::remove(folder + "/a.json");
    }
}
