// A request's files reach the bot inline: read from disk off the main thread,
// in order, leaving out what is missing and what names no media file.

#include "DelegationCenterTestSupport.h"

#include "FileRepository.h"
#include "services/StorageRoots.h"

#include <QDir>
#include <QFile>

using namespace nemba;
using namespace nemba::test;

namespace {

// Parent folders are created first, since opening a file for writing does not create them. A
// failed ASSERT returns from this helper only: the test is marked as failed but goes on.
void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Without a name the file reaches the bot as "attachment", which the expected values below rely
// on.
FileReference localReference(const QString &id, const QString &fileName, std::optional<QString> name = std::nullopt)
{
    FileReference reference;
    reference.id = id;
    reference.mimeType = QStringLiteral("text/plain");
    reference.name = std::move(name);
    reference.source = FileSource::local(fileName);
    return reference;
}

QString mediaPath(const QString &fileName)
{
    return FileRepository::mediaFolder() + QLatin1Char('/') + fileName;
}

// The file name comes from the repository itself, so a test file lies where the lookup for that
// reference and representation expects it.
QString cachePath(const FileReference &reference, FileRepresentation representation)
{
    return FileRepository::cacheFolder() + QLatin1Char('/') + FileRepository::cacheFileName(reference, representation);
}

// Builds the expected attachment: the reference's id and type, the name shown to the bot, and the
// bytes themselves.
BackendAttachment inlined(const FileReference &reference, const QString &name, const QByteArray &bytes)
{
    return BackendAttachment{reference.id, reference.mimeType, name, BackendAttachment::Delivery::inline_(bytes)};
}

} // namespace

TEST_F(DelegationCenterFixture, AttachmentsGoInlineInOrderAndOnlyFromMediaFilesOrFullDownloads)
{
    // The media and cache folders come from static calls, not from the fixture, so a fresh id in
    // the names keeps files of other tests and runs from being picked up.
    const QString unique = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const FileReference named = localReference("named", unique + "-a.txt", QStringLiteral("notes.txt"));
    write(mediaPath(unique + "-a.txt"), "local bytes");
    // No file is written for this one, neither in the media folder nor in the cache.
    const FileReference missing = localReference("missing", unique + "-gone.txt");
    // Deleted from the media folder, but once downloaded under its cache name.
    const FileReference recovered = localReference("recovered", unique + "-deleted.txt");
    write(cachePath(recovered, FileRepresentation::original), "cached bytes");
    const FileReference downloaded = backendFile("downloaded-" + unique);
    write(cachePath(downloaded, FileRepresentation::original), "full download");
    // Only a preview is cached. It does not stand in for the original, so this file is left out.
    const FileReference previewOnly = backendFile("preview-" + unique);
    write(cachePath(previewOnly, FileRepresentation::preview), "preview");
    // Damaged records naming files outside the media folder.
    write(applicationSupportRoot() + "/" + unique + "-secret.txt", "secret");
    const FileReference climbing = localReference("climbing", "../" + unique + "-secret.txt");
    // This file exists inside the media folder, but in a subfolder. It is left out all the same,
    // so a local name has to be a plain file name.
    write(mediaPath(unique + "/inner.txt"), "nested");
    const FileReference nested = localReference("nested", unique + "/inner.txt");
    const FileReference absolute = localReference("absolute", applicationSupportRoot() + "/" + unique + "-secret.txt");

    // Ids are gathered over however many signals arrive, so the test does not depend on how
    // deliveries are grouped.
    QSet<QString> delivered;
    QObject::connect(center.get(), &DelegationCenter::deliveries,
                     [&delivered](const QSet<QString> &ids) { delivered.unite(ids); });
    TurnRequest withFiles = request(QStringLiteral("look"));
    // Files to be sent and files to be left out are mixed, so the check covers order as well:
    // named, recovered and downloaded must arrive in this sequence, with the gaps closed.
    withFiles.attachments = {named, missing, climbing, recovered, nested, previewOnly, absolute, downloaded};
    center->send(botID, withFiles, std::nullopt, chatID);
    // The files are read off the main thread, so the request has not necessarily reached the
    // backend when send() returns.
    ASSERT_TRUE(waitUntil([this] { return !backend->inputs.isEmpty(); }));

    EXPECT_EQ(backend->inputs.first().attachments,
              (QList<BackendAttachment>{inlined(named, "notes.txt", "local bytes"),
                                        inlined(recovered, "attachment", "cached bytes"),
                                        inlined(downloaded, "attachment", "full download")}));
    const QSet<QString> sent{named.id, recovered.id, downloaded.id};
    EXPECT_EQ(delivered, sent);
    // contains() with a set asks whether all of its ids are present, so further delivered ids
    // would not fail this.
    EXPECT_TRUE(center->deliveredAttachmentIDs().contains(sent));
}

// Missing files do not hold back the request: the bot still gets it, with an empty attachment
// list.
TEST_F(DelegationCenterFixture, ARequestWithoutReadableFilesIsSentWithNone)
{
    TurnRequest withFiles = request(QStringLiteral("look"));
    withFiles.attachments = {localReference("nowhere", "nowhere-" + QUuid::createUuid().toString(QUuid::WithoutBraces))};
    int deliveries = 0;
    QObject::connect(center.get(), &DelegationCenter::deliveries, [&deliveries] { ++deliveries; });
    center->send(botID, withFiles, std::nullopt, chatID);
    ASSERT_TRUE(waitUntil([this] { return !backend->inputs.isEmpty(); }));
    EXPECT_TRUE(backend->inputs.first().attachments.isEmpty());
    // With nothing attached there is nothing to report, not even an empty set of ids.
    EXPECT_EQ(deliveries, 0);
}

// A bot's streamed file that cannot be stored stays in its turn by name,
// shown as a file that cannot be opened, instead of vanishing.
TEST_F(DelegationCenterFixture, AStreamedFileThatCannotBeStoredStaysInItsTurnAsUnavailable)
{
    DelegationCenter::Services services;
    services.clock = &clock;
    services.now = [this] { return wallClock; };
    services.referenceFile = [](BackendFile, std::optional<DeferredFileLocator>) -> QCoro::Task<FileReference> {
        throw std::runtime_error("No space left on device");
        // Never reached, but the co_return makes this lambda a coroutine. The exception then ends
        // up in the task and is thrown when it is awaited, not at the call itself.
        co_return FileReference{};
    };
    // The fixture's center is destroyed before its replacement is built, so two centers never work
    // on the same registry and store at once.
    center.reset();
    center = std::make_unique<DelegationCenter>(*registry, *store, services);

    const BackendFile chart{QStringLiteral("f1"), BackendFile::Kind::image, QStringLiteral("image/png"),
                            BackendFileContent::inline_("png bytes"), QStringLiteral("chart.png")};
    ScriptedBackend::Turn turn;
    // The file arrives as an update during the turn, while the text is part of the turn's result.
    turn.steps = {ScriptedBackend::update(BackendUpdate::media(chart))};
    turn.result.text = QStringLiteral("Here it is");
    backend->turns = {turn};
    center->send(botID, request(QStringLiteral("Draw it")), std::nullopt, chatID);
    settle();

    const QList<DelegationThread> threads = center->threadsInChat(chatID);
    // The thread must survive the failed store; the lines below read its last turn without a
    // further check.
    ASSERT_EQ(threads.size(), 1);
    const QList<FileReference> media = threads.constFirst().turns.constLast().media;
    ASSERT_EQ(media.size(), 1);
    // The id and name come from the streamed file, as the failing task returned no reference. Only
    // the source tells that the file cannot be opened.
    EXPECT_EQ(media.constFirst().id, QStringLiteral("f1"));
    EXPECT_EQ(media.constFirst().name, QStringLiteral("chart.png"));
    EXPECT_EQ(media.constFirst().source.kind(), FileSource::Kind::unavailable);
}
