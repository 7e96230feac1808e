#include "NembaFileStore.h"
#include "TestSupport.h"

#include "ResponsesTransportError.h"
#include "foundation/Log.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

const QString nembaFileStoreAgent = QStringLiteral("agent");
const QString local = QStringLiteral("local");

QString codeOf(const std::function<void()> &operation)
{
    try {
        operation();
    } catch (const ResponsesTransportError &error) {
        return error.code();
    }
    return QStringLiteral("(none)");
}

class FileStore : public ::testing::Test
{
protected:
    QString root() const { return folder.path() + QStringLiteral("/Inbox"); }
    QString filesPath() const { return root() + QStringLiteral("/files.json"); }
    std::unique_ptr<NembaFileStore> open() { return std::make_unique<NembaFileStore>(GatewayInbox(root())); }

    void writeFiles(const QJsonObject &object)
    {
        QDir().mkpath(root());
        QFile file(filesPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(object).toJson());
    }

    static QJsonObject entry(const QString &id, const QJsonObject &members)
    {
        QJsonObject object{{QStringLiteral("file"), QJsonObject{{QStringLiteral("id"), id},
                                                                {QStringLiteral("name"), id + QStringLiteral(".txt")},
                                                                {QStringLiteral("mime_type"), QStringLiteral("text/plain")},
                                                                {QStringLiteral("size"), 5}}},
                           {QStringLiteral("agentID"), nembaFileStoreAgent}};
        for (auto it = members.begin(); it != members.end(); ++it)
            object.insert(it.key(), it.value());
        return object;
    }

    QTemporaryDir folder;
};

} // namespace

TEST_F(FileStore, KeepsFilesUpToOneHundredMebibytes)
{
    const auto store = open();
    const QByteArray largest(NembaFileStore::largestFile, 'a');
    const NembaFile file = store->store(largest, QStringLiteral("big.bin"), QStringLiteral("application/octet-stream"),
                                        nembaFileStoreAgent, local, QStringLiteral("file-1"));
    EXPECT_EQ(file.size, NembaFileStore::largestFile);
    EXPECT_TRUE(QFile::exists(filesPath()));

    QFile::remove(filesPath());
    const QByteArray over(NembaFileStore::largestFile + 1, 'a');
    EXPECT_EQ(codeOf([&] {
                  static_cast<void>(store->store(over, QStringLiteral("big.bin"), QStringLiteral("application/octet-stream"),
                                                 nembaFileStoreAgent, local, QStringLiteral("file-2")));
              }),
              QStringLiteral("nemba:file_too_large"));
    EXPECT_FALSE(QFile::exists(filesPath()));
    EXPECT_FALSE(store->fileRecord(QStringLiteral("file-2"), nembaFileStoreAgent, local));
}

TEST_F(FileStore, ReloadKeepsOnlyFilesWhoseBytesCanBeHad)
{
    const GatewayInbox inbox(root());
    const QByteArray bytes("hello");
    const QString digest = GatewayInbox::digest(bytes);
    inbox.write(nembaFileStoreAgent, bytes, QStringLiteral("text/plain"), digest);
    const QByteArray phoneBytes("phone");
    inbox.write(QStringLiteral("phone:agent"), phoneBytes, QStringLiteral("text/plain"), GatewayInbox::digest(phoneBytes));
    const QString missing = GatewayInbox::digest("not stored");

    writeFiles({
        {QStringLiteral("legacy"), entry(QStringLiteral("legacy"), {{QStringLiteral("ownerID"), local},
                                                                    {QStringLiteral("digest"), digest}})},
        {QStringLiteral("no-digest"), entry(QStringLiteral("no-digest"), {{QStringLiteral("ownerIDs"), QJsonArray{local}}})},
        {QStringLiteral("upper"), entry(QStringLiteral("upper"), {{QStringLiteral("ownerIDs"), QJsonArray{local}},
                                                                  {QStringLiteral("digest"), digest.toUpper()}})},
        {QStringLiteral("missing"), entry(QStringLiteral("missing"), {{QStringLiteral("ownerIDs"), QJsonArray{local}},
                                                                      {QStringLiteral("digest"), missing}})},
        {QStringLiteral("owner-folder"),
         entry(QStringLiteral("owner-folder"), {{QStringLiteral("ownerIDs"), QJsonArray{QStringLiteral("phone")}},
                                                {QStringLiteral("digest"), GatewayInbox::digest(phoneBytes)}})},
        {QStringLiteral("handle"), entry(QStringLiteral("handle"), {{QStringLiteral("ownerIDs"), QJsonArray{local}},
                                                                    {QStringLiteral("sessionID"), QStringLiteral("s")},
                                                                    {QStringLiteral("handle"), QStringLiteral("h")}})},
        // Two outer keys naming one file: the first met is kept.
        {QStringLiteral("x-1"), entry(QStringLiteral("twin"), {{QStringLiteral("ownerIDs"), QJsonArray{local}},
                                                              {QStringLiteral("remoteURL"), QStringLiteral("https://a.example/1")},
                                                              {QStringLiteral("sessionID"), QStringLiteral("s")}})},
        {QStringLiteral("x-2"), entry(QStringLiteral("twin"), {{QStringLiteral("ownerIDs"), QJsonArray{local}},
                                                              {QStringLiteral("remoteURL"), QStringLiteral("https://a.example/2")},
                                                              {QStringLiteral("sessionID"), QStringLiteral("s")}})},
    });
    const auto store = open();
    struct Case
    {
        QString id;
        QString owner;
        bool kept;
    };
    const QList<Case> cases{
        {QStringLiteral("legacy"), local, true},      {QStringLiteral("no-digest"), local, false},
        {QStringLiteral("upper"), local, false},      {QStringLiteral("missing"), local, false},
        {QStringLiteral("owner-folder"), QStringLiteral("phone"), true}, {QStringLiteral("handle"), local, true},
        {QStringLiteral("twin"), local, true},
    };
    for (const Case &testCase : cases)
        EXPECT_EQ(store->fileRecord(testCase.id, nembaFileStoreAgent, testCase.owner).has_value(), testCase.kept) << testCase.id.toStdString();
    EXPECT_EQ(store->cachedData(QStringLiteral("owner-folder"), FileRepresentation::original, nembaFileStoreAgent, QStringLiteral("phone")),
              phoneBytes);
    const NembaFileStore::Source twin = store->source(QStringLiteral("twin"), nembaFileStoreAgent, local);
    EXPECT_EQ(std::get<QUrl>(twin.content), QUrl(QStringLiteral("https://a.example/1")));

    // The next save writes the owner set, keyed afresh, and no legacy owner.
    static_cast<void>(store->store("more", QStringLiteral("m.txt"), QStringLiteral("text/plain"), nembaFileStoreAgent, local,
                                   QStringLiteral("more")));
    QFile file(filesPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject saved = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonObject legacy = saved.value(NembaFileStore::entryKey(nembaFileStoreAgent, QStringLiteral("legacy"))).toObject();
    EXPECT_EQ(legacy.value(QStringLiteral("ownerIDs")).toArray(), QJsonArray{local});
    EXPECT_FALSE(legacy.contains(QStringLiteral("ownerID")));
    EXPECT_EQ(saved.size(), 5);
}

TEST_F(FileStore, ADamagedFileIsKeptAsideAndNeverOverwritten)
{
    writeFiles({{QStringLiteral("good"), entry(QStringLiteral("good"), {{QStringLiteral("ownerIDs"), QJsonArray{local}},
                                                                       {QStringLiteral("handle"), QStringLiteral("h")}})},
                // One entry without any owner spoils the whole file.
                {QStringLiteral("bad"), entry(QStringLiteral("bad"), {})}});
    QFile original(filesPath());
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray damaged = original.readAll();
    original.close();

    QStringList warnings;
    QMutex mutex;
    LogForwarding::install([&](LogLevel level, const char *, const QString &message) {
        QMutexLocker lock(&mutex);
        if (level == LogLevel::warning)
            warnings.append(message);
    });
    const auto store = open();
    LogForwarding::install({});
    EXPECT_FALSE(store->fileRecord(QStringLiteral("good"), nembaFileStoreAgent, local));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.first().contains(QStringLiteral("files.json.corrupt")));

    static_cast<void>(store->store("new", QStringLiteral("n.txt"), QStringLiteral("text/plain"), nembaFileStoreAgent, local,
                                   QStringLiteral("new")));
    QFile kept(filesPath() + QStringLiteral(".corrupt"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), damaged);
    EXPECT_TRUE(open()->fileRecord(QStringLiteral("new"), nembaFileStoreAgent, local));

    // A second damaged file takes the next free name.
    writeFiles({{QStringLiteral("bad"), entry(QStringLiteral("bad"), {})}});
    static_cast<void>(open());
    EXPECT_TRUE(QFile::exists(filesPath() + QStringLiteral(".corrupt.2")));
    EXPECT_FALSE(QFile::exists(filesPath()));
}

TEST_F(FileStore, OnlyOwnersReachAFile)
{
    const auto store = open();
    static_cast<void>(store->store("hello", QStringLiteral("a.txt"), QStringLiteral("text/plain"), nembaFileStoreAgent, local,
                                   QStringLiteral("f")));
    const QString f = QStringLiteral("f");
    const QString stranger = QStringLiteral("phone");
    const QList<std::pair<const char *, std::function<void()>>> operations{
        {"cachedData", [&] { static_cast<void>(store->cachedData(f, FileRepresentation::original, nembaFileStoreAgent, stranger)); }},
        {"source", [&] { static_cast<void>(store->source(f, nembaFileStoreAgent, stranger)); }},
        {"storeLoaded", [&] { store->storeLoaded("x", f, nembaFileStoreAgent, stranger); }},
        {"attachment", [&] { static_cast<void>(store->attachment(f, nembaFileStoreAgent, stranger)); }},
        {"makePreview", [&] { static_cast<void>(runSync(store->makePreview(f, nembaFileStoreAgent, stranger, "x"))); }},
        {"another agent", [&] { static_cast<void>(store->cachedData(f, FileRepresentation::original, QStringLiteral("b"), local)); }},
    };
    for (const auto &[name, operation] : operations)
        EXPECT_EQ(codeOf(operation), QStringLiteral("nemba:file_not_found")) << name;
    EXPECT_FALSE(store->fileRecord(f, nembaFileStoreAgent, stranger));

    // Storing the same bytes as another owner shares the file with it.
    static_cast<void>(store->store("hello", QStringLiteral("a.txt"), QStringLiteral("text/plain"), nembaFileStoreAgent, stranger, f));
    EXPECT_EQ(store->cachedData(f, FileRepresentation::original, nembaFileStoreAgent, stranger), QByteArray("hello"));
    EXPECT_EQ(store->cachedData(f, FileRepresentation::original, nembaFileStoreAgent, local), QByteArray("hello"));
}

TEST_F(FileStore, AttachmentsCarryImageBytesBesideTheirPath)
{
    const auto store = open();
    struct Case
    {
        QString mimeType;
        bool withBytes;
    };
    const QList<Case> cases{
        {QStringLiteral("application/pdf"), false},
        {QStringLiteral("image/png"), true},
        {QStringLiteral("image/svg+xml"), false},
        {QStringLiteral("Image/PNG"), true},
    };
    for (const Case &testCase : cases) {
        const QString id = testCase.mimeType;
        static_cast<void>(store->store("bytes", QStringLiteral("f"), testCase.mimeType, nembaFileStoreAgent, local, id));
        const BackendAttachment attachment = store->attachment(id, nembaFileStoreAgent, local);
        ASSERT_TRUE(attachment.stagedPath()) << id.toStdString();
        EXPECT_TRUE(QFile::exists(*attachment.stagedPath()));
        EXPECT_EQ(attachment.inlineData().has_value(), testCase.withBytes) << id.toStdString();
        // Previews test the type as written: these come back unchanged and nothing is stored.
        if (testCase.mimeType != QLatin1String("image/png")) {
            EXPECT_EQ(runSync(store->makePreview(id, nembaFileStoreAgent, local, "bytes")), QByteArray("bytes"));
            EXPECT_FALSE(store->cachedData(id, FileRepresentation::preview, nembaFileStoreAgent, local));
        }
    }
}

TEST_F(FileStore, RegisteringAnAgentFileKeepsWhatTheSameSourceLoaded)
{
    const auto store = open();
    const auto deferred = [](const QString &handle) {
        BackendFile file;
        file.id = QStringLiteral("out");
        file.mimeType = QStringLiteral("text/plain");
        file.content = BackendFileContent::deferred(BackendFileHandle{handle});
        return file;
    };
    static_cast<void>(store->registerFile(deferred(QStringLiteral("h1")), QStringLiteral("s"), nembaFileStoreAgent, local));
    store->storeLoaded("loaded", QStringLiteral("out"), nembaFileStoreAgent, local);
    const NembaFile same = store->registerFile(deferred(QStringLiteral("h1")), QStringLiteral("s"), nembaFileStoreAgent, QStringLiteral("phone"));
    EXPECT_EQ(same.size, 6);
    EXPECT_EQ(same.name, QStringLiteral("file"));
    EXPECT_EQ(store->cachedData(QStringLiteral("out"), FileRepresentation::original, nembaFileStoreAgent, QStringLiteral("phone")),
              QByteArray("loaded"));

    const NembaFile changed = store->registerFile(deferred(QStringLiteral("h2")), QStringLiteral("s"), nembaFileStoreAgent, local);
    EXPECT_EQ(changed.size, 0);
    EXPECT_FALSE(store->cachedData(QStringLiteral("out"), FileRepresentation::original, nembaFileStoreAgent, local));
    // The owners accumulate.
    EXPECT_TRUE(store->fileRecord(QStringLiteral("out"), nembaFileStoreAgent, QStringLiteral("phone")));

    BackendFile unavailable;
    unavailable.id = QStringLiteral("none");
    EXPECT_EQ(codeOf([&] { static_cast<void>(store->registerFile(unavailable, QStringLiteral("s"), nembaFileStoreAgent, local)); }),
              QStringLiteral("nemba:file_unavailable"));
}
