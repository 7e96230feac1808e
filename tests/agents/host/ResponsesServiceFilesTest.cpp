/*
 * Checks how files pass through the service: registered or uploaded, downloaded as original or
 * preview, named in replies and attached to turns. Registering stores only where the content is, a
 * handle at the agent or a URL, and a download fetches it. Downloads are started without waiting,
 * so that several can overlap while a gate holds the load. Access goes by owner throughout: the
 * same file id used by another owner is treated as not available.
 */
#include "HostTestSupport.h"

#include "FakeHttpServer.h"

#include <QDir>
#include <QDirIterator>

using namespace nemba;
using namespace nemba::test;

namespace {

const QString responsesServiceFilesAgent = QStringLiteral("agent");
const QString responsesServiceFilesLocal = QStringLiteral("local");

class ServiceFiles : public HostFixture
{
protected:
    // Registers a file by handle alone. Its bytes are asked of the back end at the first download,
    // which looks up `handle` in the scripted files, so a test that downloads has to put them
    // there.
    NembaFile registerDeferred(const QString &id, const QString &handle, const QString &mimeType,
                               const QString &owner = QStringLiteral("local"))
    {
        BackendFile file;
        file.id = id;
        file.mimeType = mimeType;
        file.content = BackendFileContent::deferred(BackendFileHandle{handle});
        return runSync(service.files().registerFile(file, QStringLiteral("session-1"), responsesServiceFilesAgent, owner));
    }

    // Registers a file whose content is at `url`. No server is contacted by this helper's caller
    // until the file is downloaded, which is where the scheme matters.
    NembaFile registerRemote(const QString &id, const QUrl &url)
    {
        BackendFile file;
        file.id = id;
        file.mimeType = QStringLiteral("image/png");
        file.content = BackendFileContent::remote(url);
        return runSync(service.files().registerFile(file, QStringLiteral("session-1"), responsesServiceFilesAgent,
                                                    responsesServiceFilesLocal));
    }

    // Returns at once. The value or the error may be read only after `done` is set, so callers
    // wait for that first.
    std::shared_ptr<Collected<QByteArray>> download(const QString &id, FileRepresentation representation,
                                                    const QString &owner = QStringLiteral("local"))
    {
        return collect(service.downloadFile(id, representation, responsesServiceFilesAgent, owner));
    }

    // Previews are stored as JPEG, and the originals in these tests are PNG, so counting *.jpg
    // counts previews alone. Subfolders are searched too; a folder that does not exist gives 0.
    int storedPreviews() const
    {
        int count = 0;
        QDirIterator it(folder.path() + QStringLiteral("/Inbox"), {QStringLiteral("*.jpg")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            ++count;
        }
        return count;
    }
};

} // namespace

TEST_F(ServiceFiles, ConcurrentDownloadsShareOneLoadAndOnePreview)
{
    const QByteArray image = png(2000, 1000);
    const AsyncResult<void> loading;
    prepare = [&](ScriptedBackend &backend) {
        backend.files.insert(QStringLiteral("h1"), image);
        // Keeps the first load open until all four requests are made. Without the gate it could
        // finish early, and the later requests would be served from the stored file instead of
        // sharing the load.
        backend.loadGate = loading;
    };
    registerDeferred(QStringLiteral("img"), QStringLiteral("h1"), QStringLiteral("image/png"));

    const auto first = download(QStringLiteral("img"), FileRepresentation::original);
    const auto second = download(QStringLiteral("img"), FileRepresentation::original);
    const auto preview = download(QStringLiteral("img"), FileRepresentation::preview);
    // Another owner never shares a download (and may not read this file at all).
    const auto stranger = download(QStringLiteral("img"), FileRepresentation::original, QStringLiteral("phone"));
    ASSERT_TRUE(waitUntil([&] { return backend() && backend()->loads.size() == 1; }));
    loading.resolve();
    ASSERT_TRUE(waitUntil([&] { return first->done && second->done && preview->done && stranger->done; }));

    // Compares the whole list, so a second load of the same handle would fail here: two originals
    // and a preview cost one load.
    EXPECT_EQ(backend()->loads, QStringList{QStringLiteral("h1")});
    EXPECT_EQ(first->value, image);
    EXPECT_EQ(second->value, image);
    EXPECT_EQ(errorText(stranger->error), QStringLiteral("nemba:file_not_found / The file is not available."));
    ASSERT_TRUE(preview->value) << errorText(preview->error).toStdString();
    const QImage previewImage = QImage::fromData(*preview->value, "JPEG");
    // The longer side is brought down to 1024 and the ratio kept: 1000 * 1024 / 2000 = 512.
    EXPECT_EQ(previewImage.size(), QSize(1024, 512));
    EXPECT_EQ(storedPreviews(), 1);

    // Later requests come from the inbox: no load, no new preview.
    const auto again = download(QStringLiteral("img"), FileRepresentation::preview);
    ASSERT_TRUE(waitUntil([&] { return again->done; }));
    EXPECT_EQ(again->value, preview->value);
    EXPECT_EQ(backend()->loads.size(), 1);
    EXPECT_EQ(storedPreviews(), 1);
}

TEST_F(ServiceFiles, RemoteFilesComeOnlyOverHTTPS)
{
    FakeHttpServer server(FakeHttpServer::Scheme::https);
    FakeHttpServer plain(FakeHttpServer::Scheme::http);
    const QByteArray image = png(8, 8);
    // Both servers offer the same image at the same path, so the scheme is the only difference
    // between the two downloads.
    server.route("GET", "/a.png", FakeHttpResponse::bytes(200, image, "image/png"));
    plain.route("GET", "/a.png", FakeHttpResponse::bytes(200, image, "image/png"));
    registerRemote(QStringLiteral("secure"), server.url(QStringLiteral("/a.png")));
    registerRemote(QStringLiteral("plain"), plain.url(QStringLiteral("/a.png")));

    const auto secure = download(QStringLiteral("secure"), FileRepresentation::original);
    const auto refused = download(QStringLiteral("plain"), FileRepresentation::original);
    ASSERT_TRUE(waitUntil([&] { return secure->done && refused->done; }));
    EXPECT_EQ(secure->value, image) << errorText(secure->error).toStdString();
    EXPECT_EQ(errorText(refused->error), QStringLiteral("nemba:file_not_found / The file is not available."));
    // The refusal comes before any request is sent; the plain server never hears of it.
    EXPECT_TRUE(plain.requests().isEmpty());
}

TEST_F(ServiceFiles, RepliesKeepOnlyImagesOfTheCallersFiles)
{
    registerDeferred(QStringLiteral("mine"), QStringLiteral("h"), QStringLiteral("image/png"));
    registerDeferred(QStringLiteral("theirs"), QStringLiteral("h"), QStringLiteral("image/png"), QStringLiteral("phone"));
    struct Case
    {
        QString text;
        QString published;
        QStringList files;
    };
    // In the first row the web image is cut out and the spaces on both sides of it stay, while the
    // file named twice is listed once. The second row has an empty id, an id with a slash, a
    // broken percent escape and another owner's file: all four go and nothing is left. In the
    // third the image stands in a code span, so it is plain text and stays.
    const QList<Case> cases{
        {QStringLiteral("A ![x](nemba:file/mine) B ![w](https://example.com/a.png) C ![y](nemba:file/mine)"),
         QStringLiteral("A ![x](nemba:file/mine) B  C ![y](nemba:file/mine)"), {QStringLiteral("mine")}},
        {QStringLiteral("![a](nemba:file/)![b](nemba:file/a/b)![c](nemba:file/%ZZ)![d](nemba:file/theirs)"), QString(), {}},
        {QStringLiteral("`![a](https://example.com/a.png)`"), QStringLiteral("`![a](https://example.com/a.png)`"), {}},
    };
    for (const Case &testCase : cases) {
        const PublishedReply published = runSync(service.publishReplyFiles(testCase.text, responsesServiceFilesAgent, responsesServiceFilesLocal));
        EXPECT_EQ(published.text, testCase.published);
        QStringList ids;
        for (const NembaFile &file : published.files)
            ids.append(file.id);
        // Compares ids in order as well as in number, so a duplicate or an extra file would fail.
        EXPECT_EQ(ids, testCase.files);
    }
}

TEST_F(ServiceFiles, TurnInputReadsTextsAndTheCallersFiles)
{
    // The same bytes, name and type are uploaded twice. The ids have to differ, so an id cannot be
    // derived from the content alone.
    const NembaFile uploaded = runSync(service.uploadFile("%PDF-1.4", QStringLiteral("a.pdf"), QStringLiteral("application/pdf"), responsesServiceFilesAgent, responsesServiceFilesLocal));
    const NembaFile other = runSync(service.uploadFile("%PDF-1.4", QStringLiteral("a.pdf"), QStringLiteral("application/pdf"), responsesServiceFilesAgent, responsesServiceFilesLocal));
    EXPECT_TRUE(uploaded.id.startsWith(QStringLiteral("file_")));
    // The prefix takes 5 characters, which leaves 36 for the part that tells files apart.
    EXPECT_EQ(uploaded.id.size(), 41);
    EXPECT_NE(uploaded.id, other.id);

    // Builds one content part: its type and a single further field, such as `text` or `file_id`.
    const auto part = [](const QString &type, const QString &key, const QString &value) {
        return JSONValue::object({{QStringLiteral("type"), JSONValue::string(type)}, {key, JSONValue::string(value)}});
    };
    // A message with a file between two texts, a reasoning item whose text must not be read, and a
    // message without content.
    const QList<ResponseInputItem> items{
        {QStringLiteral("message"),
         {{QStringLiteral("content"), JSONValue::array({part(QStringLiteral("input_text"), QStringLiteral("text"), QStringLiteral("Read ")),
                                                        part(QStringLiteral("input_file"), QStringLiteral("file_id"), uploaded.id),
                                                        part(QStringLiteral("input_text"), QStringLiteral("text"), QStringLiteral("this"))})}}},
        {QStringLiteral("reasoning"), {{QStringLiteral("content"), JSONValue::array({part(QStringLiteral("input_text"), QStringLiteral("text"), QStringLiteral("no"))})}}},
        {QStringLiteral("message"), {{QStringLiteral("content"), JSONValue::array({})}}},
    };
    // Texts within a message are joined with nothing between them, so the space comes from "Read "
    // itself. The result ends in one newline although the last message is empty, and the reasoning
    // item's "no" is missing.
    EXPECT_EQ(NembaResponsesService::inputText(items), QStringLiteral("Read this\n"));
    const QList<BackendAttachment> attachments = runSync(service.inputAttachments(items, responsesServiceFilesAgent, responsesServiceFilesLocal));
    ASSERT_EQ(attachments.size(), 1);
    EXPECT_EQ(attachments.first().id, uploaded.id);
    EXPECT_EQ(attachments.first().name, QStringLiteral("a.pdf"));
    // The attachment carries a path to a staged copy, besides its id and name.
    EXPECT_TRUE(attachments.first().stagedPath());

    // Another owner's turn cannot name the file.
    try {
        // One file that the owner may not use fails the whole call, unlike a reply, where such an
        // image is just left out. ADD_FAILURE is reached only if nothing was thrown.
        static_cast<void>(runSync(service.inputAttachments(items, responsesServiceFilesAgent, QStringLiteral("phone"))));
        ADD_FAILURE();
    } catch (const ResponsesTransportError &error) {
        EXPECT_EQ(error.code(), QStringLiteral("nemba:file_not_found"));
    }
}
