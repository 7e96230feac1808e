#include "NembaFileStore.h"
#include "SmallDisk.h"
#include "TestSupport.h"

#include "ResponsesTransportError.h"
#include "foundation/system/Log.h"
#include "services/SaveFailures.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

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
    const NembaFile file = runSync(store->store(largest, QStringLiteral("big.bin"), QStringLiteral("application/octet-stream"),
                                        nembaFileStoreAgent, local, QStringLiteral("file-1")));
    EXPECT_EQ(file.size, NembaFileStore::largestFile);
    EXPECT_TRUE(QFile::exists(filesPath()));

    QFile::remove(filesPath());
    const QByteArray over(NembaFileStore::largestFile + 1, 'a');
    EXPECT_EQ(codeOf([&] {
                  static_cast<void>(runSync(store->store(over, QStringLiteral("big.bin"), QStringLiteral("application/octet-stream"),
                                                 nembaFileStoreAgent, local, QStringLiteral("file-2"))));
              }),
              QStringLiteral("nemba:file_too_large"));
    EXPECT_FALSE(QFile::exists(filesPath()));
    EXPECT_FALSE(runSync(store->fileRecord(QStringLiteral("file-2"), nembaFileStoreAgent, local)));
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
        EXPECT_EQ(runSync(store->fileRecord(testCase.id, nembaFileStoreAgent, testCase.owner)).has_value(), testCase.kept) << testCase.id.toStdString();
    EXPECT_EQ(runSync(store->cachedData(QStringLiteral("owner-folder"), FileRepresentation::original, nembaFileStoreAgent, QStringLiteral("phone"))),
              phoneBytes);
    const NembaFileStore::Source twin = runSync(store->source(QStringLiteral("twin"), nembaFileStoreAgent, local));
    EXPECT_EQ(std::get<QUrl>(twin.content), QUrl(QStringLiteral("https://a.example/1")));

    // The next save writes the owner set, keyed afresh, and no legacy owner.
    static_cast<void>(runSync(store->store("more", QStringLiteral("m.txt"), QStringLiteral("text/plain"), nembaFileStoreAgent, local,
                                   QStringLiteral("more"))));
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
    // Answered after the records were read.
    EXPECT_FALSE(runSync(store->fileRecord(QStringLiteral("good"), nembaFileStoreAgent, local)));
    LogForwarding::install({});
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.first().contains(QStringLiteral("files.json.corrupt")));

    static_cast<void>(runSync(store->store("new", QStringLiteral("n.txt"), QStringLiteral("text/plain"), nembaFileStoreAgent, local,
                                   QStringLiteral("new"))));
    QFile kept(filesPath() + QStringLiteral(".corrupt"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), damaged);
    EXPECT_TRUE(runSync(open()->fileRecord(QStringLiteral("new"), nembaFileStoreAgent, local)));

    // A second damaged file takes the next free name.
    writeFiles({{QStringLiteral("bad"), entry(QStringLiteral("bad"), {})}});
    static_cast<void>(open());
    EXPECT_TRUE(QFile::exists(filesPath() + QStringLiteral(".corrupt.2")));
    EXPECT_FALSE(QFile::exists(filesPath()));
}

TEST_F(FileStore, OnlyOwnersReachAFile)
{
    const auto store = open();
    static_cast<void>(runSync(store->store("hello", QStringLiteral("a.txt"), QStringLiteral("text/plain"), nembaFileStoreAgent, local,
                                   QStringLiteral("f"))));
    const QString f = QStringLiteral("f");
    const QString stranger = QStringLiteral("phone");
    const QList<std::pair<const char *, std::function<void()>>> operations{
        {"cachedData", [&] { static_cast<void>(runSync(store->cachedData(f, FileRepresentation::original, nembaFileStoreAgent, stranger))); }},
        {"source", [&] { static_cast<void>(runSync(store->source(f, nembaFileStoreAgent, stranger))); }},
        {"storeLoaded", [&] { runSync(store->storeLoaded("x", f, nembaFileStoreAgent, stranger)); }},
        {"attachment", [&] { static_cast<void>(runSync(store->attachment(f, nembaFileStoreAgent, stranger))); }},
        {"makePreview", [&] { static_cast<void>(runSync(store->makePreview(f, nembaFileStoreAgent, stranger, "x"))); }},
        {"another agent", [&] { static_cast<void>(runSync(store->cachedData(f, FileRepresentation::original, QStringLiteral("b"), local))); }},
    };
    for (const auto &[name, operation] : operations)
        EXPECT_EQ(codeOf(operation), QStringLiteral("nemba:file_not_found")) << name;
    EXPECT_FALSE(runSync(store->fileRecord(f, nembaFileStoreAgent, stranger)));

    // Storing the same bytes as another owner shares the file with it.
    static_cast<void>(runSync(store->store("hello", QStringLiteral("a.txt"), QStringLiteral("text/plain"), nembaFileStoreAgent, stranger, f)));
    EXPECT_EQ(runSync(store->cachedData(f, FileRepresentation::original, nembaFileStoreAgent, stranger)), QByteArray("hello"));
    EXPECT_EQ(runSync(store->cachedData(f, FileRepresentation::original, nembaFileStoreAgent, local)), QByteArray("hello"));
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
        static_cast<void>(runSync(store->store("bytes", QStringLiteral("f"), testCase.mimeType, nembaFileStoreAgent, local, id)));
        const BackendAttachment attachment = runSync(store->attachment(id, nembaFileStoreAgent, local));
        ASSERT_TRUE(attachment.stagedPath()) << id.toStdString();
        EXPECT_TRUE(QFile::exists(*attachment.stagedPath()));
        EXPECT_EQ(attachment.inlineData().has_value(), testCase.withBytes) << id.toStdString();
        // Previews test the type as written: these come back unchanged and nothing is stored.
        if (testCase.mimeType != QLatin1String("image/png")) {
            EXPECT_EQ(runSync(store->makePreview(id, nembaFileStoreAgent, local, "bytes")), QByteArray("bytes"));
            EXPECT_FALSE(runSync(store->cachedData(id, FileRepresentation::preview, nembaFileStoreAgent, local)));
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
    static_cast<void>(runSync(store->registerFile(deferred(QStringLiteral("h1")), QStringLiteral("s"), nembaFileStoreAgent, local)));
    runSync(store->storeLoaded("loaded", QStringLiteral("out"), nembaFileStoreAgent, local));
    const NembaFile same = runSync(store->registerFile(deferred(QStringLiteral("h1")), QStringLiteral("s"), nembaFileStoreAgent, QStringLiteral("phone")));
    EXPECT_EQ(same.size, 6);
    EXPECT_EQ(same.name, QStringLiteral("file"));
    EXPECT_EQ(runSync(store->cachedData(QStringLiteral("out"), FileRepresentation::original, nembaFileStoreAgent, QStringLiteral("phone"))),
              QByteArray("loaded"));

    const NembaFile changed = runSync(store->registerFile(deferred(QStringLiteral("h2")), QStringLiteral("s"), nembaFileStoreAgent, local));
    EXPECT_EQ(changed.size, 0);
    EXPECT_FALSE(runSync(store->cachedData(QStringLiteral("out"), FileRepresentation::original, nembaFileStoreAgent, local)));
    // The owners accumulate.
    EXPECT_TRUE(runSync(store->fileRecord(QStringLiteral("out"), nembaFileStoreAgent, QStringLiteral("phone"))));

    BackendFile unavailable;
    unavailable.id = QStringLiteral("none");
    EXPECT_EQ(codeOf([&] { static_cast<void>(runSync(store->registerFile(unavailable, QStringLiteral("s"), nembaFileStoreAgent, local))); }),
              QStringLiteral("nemba:file_unavailable"));
}

namespace {

BackendFile inlineFile(const QString &id, const QByteArray &bytes)
{
    BackendFile file;
    file.id = id;
    file.mimeType = QStringLiteral("text/plain");
    file.content = BackendFileContent::inline_(bytes);
    return file;
}

// The entry keys "files.json" holds; fails the test when it does not parse.
QStringList savedKeys(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "no " << path.toStdString();
        return {};
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    return document.object().keys();
}

// Awaits every task, each in turn; the tasks run side by side meanwhile.
template<typename T>
QList<T> awaitAll(std::vector<QCoro::Task<T>> tasks)
{
    QList<T> results;
    for (QCoro::Task<T> &task : tasks)
        results.append(runSync(std::move(task)));
    return results;
}

} // namespace

TEST_F(FileStore, ConcurrentUploadsAndADownloadOfOneFileKeepTheRecordsWhole)
{
    const auto store = open();
    std::vector<QCoro::Task<NembaFile>> uploads;
    for (int i = 0; i < 40; ++i)
        uploads.push_back(store->store(QByteArray("upload-") + QByteArray::number(i), QStringLiteral("u.txt"),
                                       QStringLiteral("text/plain"), nembaFileStoreAgent, local,
                                       QStringLiteral("u%1").arg(i)));
    // The same file again and again, with a download of it among the writes.
    std::vector<QCoro::Task<NembaFile>> rewrites;
    std::vector<QCoro::Task<std::optional<QByteArray>>> downloads;
    for (int i = 0; i < 10; ++i) {
        rewrites.push_back(store->store(QByteArray("same-") + QByteArray::number(i), QStringLiteral("s.txt"),
                                        QStringLiteral("text/plain"), nembaFileStoreAgent, local, QStringLiteral("same")));
        downloads.push_back(store->cachedData(QStringLiteral("same"), FileRepresentation::original, nembaFileStoreAgent, local));
    }
    const QList<NembaFile> uploaded = awaitAll(std::move(uploads));
    (void)awaitAll(std::move(rewrites));
    const QList<std::optional<QByteArray>> downloaded = awaitAll(std::move(downloads));

    for (qsizetype i = 0; i < downloaded.size(); ++i) {
        // Each download sees the write queued just before it.
        ASSERT_TRUE(downloaded.at(i));
        EXPECT_EQ(*downloaded.at(i), QByteArray("same-") + QByteArray::number(i));
    }
    const QStringList keys = savedKeys(filesPath());
    EXPECT_EQ(keys.size(), 41);
    for (const NembaFile &file : uploaded)
        EXPECT_TRUE(keys.contains(NembaFileStore::entryKey(nembaFileStoreAgent, file.id))) << file.id.toStdString();
    // A new start reads the same.
    EXPECT_EQ(runSync(open()->cachedData(QStringLiteral("same"), FileRepresentation::original, nembaFileStoreAgent, local)),
              QByteArray("same-9"));
}

// The child's side of the kill test below: registers files in bursts, printing
// each id once its call has returned, until it is killed.
TEST_F(FileStore, RegistersFilesUntilKilled)
{
    const QString root = qEnvironmentVariable("NEMBA_FILE_STORE_CHILD_ROOT");
    if (root.isEmpty())
        GTEST_SKIP() << "run by FileStore.AKillDuringABurstLosesNoAnsweredFile";
    NembaFileStore store{GatewayInbox(root)};
    for (int burst = 0;; ++burst) {
        std::vector<QCoro::Task<NembaFile>> registering;
        for (int i = 0; i < 25; ++i) {
            const QString id = QStringLiteral("f-%1-%2").arg(burst).arg(i);
            registering.push_back(store.registerFile(inlineFile(id, id.toUtf8()), QStringLiteral("s"),
                                                     nembaFileStoreAgent, local));
        }
        for (QCoro::Task<NembaFile> &task : registering) {
            const NembaFile file = runSync(std::move(task));
            std::printf("%s\n", qPrintable(file.id));
            std::fflush(stdout);
        }
    }
}

TEST_F(FileStore, AKillDuringABurstLosesNoAnsweredFile)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NEMBA_FILE_STORE_CHILD_ROOT"), root());
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=FileStore.RegistersFilesUntilKilled")});
    ASSERT_TRUE(child.waitForStarted());
    QStringList answered;
    QByteArray pending;
    while (answered.size() < 300 && child.state() == QProcess::Running) {
        child.waitForReadyRead(1000);
        pending += child.readAllStandardOutput();
        qsizetype newline;
        while ((newline = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(newline));
            pending.remove(0, newline + 1);
            if (line.startsWith(QLatin1String("f-")))
                answered.append(line);
        }
    }
    child.kill(); // SIGKILL, in the middle of a burst
    ASSERT_TRUE(child.waitForFinished());
    ASSERT_GE(answered.size(), 300) << child.readAllStandardError().toStdString();
    // The lines printed before the kill were answered too.
    pending += child.readAllStandardOutput();
    for (const QByteArray &line : pending.split('\n')) {
        if (line.startsWith("f-"))
            answered.append(QString::fromUtf8(line));
    }

    const QStringList keys = savedKeys(filesPath());
    for (const QString &id : std::as_const(answered))
        EXPECT_TRUE(keys.contains(NembaFileStore::entryKey(nembaFileStoreAgent, id))) << id.toStdString();
    const auto reopened = open();
    EXPECT_EQ(runSync(reopened->cachedData(answered.constLast(), FileRepresentation::original, nembaFileStoreAgent, local)),
              answered.constLast().toUtf8());
}

TEST_F(FileStore, TheSweepNeverRemovesAFileWrittenWhileItRuns)
{
    // Enough week-old files for the sweep to take a while, all of them due.
    const GatewayInbox inbox(root());
    const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-8);
    for (int i = 0; i < 300; ++i) {
        const QByteArray bytes = QByteArray("old-") + QByteArray::number(i);
        const QString digest = GatewayInbox::digest(bytes);
        inbox.write(nembaFileStoreAgent, bytes, QStringLiteral("text/plain"), digest);
        QFile file(inbox.filePath(nembaFileStoreAgent, digest, QStringLiteral("text/plain")));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(old, QFileDevice::FileModificationTime));
    }
    const auto store = open();
    QCoro::Task<> sweeping = store->sweep();
    QCoro::Task<NembaFile> storing = store->store("fresh", QStringLiteral("f.txt"), QStringLiteral("text/plain"),
                                                  nembaFileStoreAgent, local, QStringLiteral("fresh"));
    QCoro::Task<> sweepingAgain = store->sweep();
    runSync(std::move(sweeping));
    (void)runSync(std::move(storing));
    runSync(std::move(sweepingAgain));

    EXPECT_EQ(runSync(store->cachedData(QStringLiteral("fresh"), FileRepresentation::original, nembaFileStoreAgent, local)),
              QByteArray("fresh"));
    EXPECT_FALSE(QFile::exists(inbox.filePath(nembaFileStoreAgent, GatewayInbox::digest("old-0"), QStringLiteral("text/plain"))));
}

// A save of the records that runs out of disk keeps "files.json" as it was,
// every file it named still found, and says so for the window.
TEST_F(FileStore, ASaveOnAFullDiskKeepsTheRecordsAndIsReported)
{
    SmallDisk disk(folder.path());
    if (!disk.isMounted())
        GTEST_SKIP() << disk.whyNot();
    QList<SaveFailures::Data> reported;
    QObject listener;
    QObject::connect(&SaveFailures::shared(), &SaveFailures::failed, &listener,
                     [&reported](SaveFailures::Data data) { reported.append(data); });
    {
        const auto store = open();
        for (int i = 0; i < 75; ++i) {
            const QString id = QStringLiteral("f-%1").arg(i);
            (void)runSync(store->registerFile(inlineFile(id, id.toUtf8()), QStringLiteral("s"), nembaFileStoreAgent, local));
        }
        const QByteArray before = [this] {
            QFile file(filesPath());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        // Room for one more file's bytes, none for the records that name it.
        disk.fill(4096);
        (void)runSync(store->registerFile(inlineFile(QStringLiteral("late"), "late"), QStringLiteral("s"),
                                          nembaFileStoreAgent, local));
        QFile file(filesPath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), before);
    }
    pumpEvents();
    EXPECT_TRUE(reported.contains(SaveFailures::Data::sharedFiles));
    EXPECT_EQ(savedKeys(filesPath()).size(), 75);
    EXPECT_EQ(runSync(open()->cachedData(QStringLiteral("f-74"), FileRepresentation::original, nembaFileStoreAgent, local)),
              QByteArray("f-74"));
}
