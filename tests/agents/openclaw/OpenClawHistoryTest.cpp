/*
 * Checks how OpenClaw history JSON becomes message text, messages, turns and files. The
 * OpenClawMediaText tests feed literal JSON to free functions and need no gateway. The fixture
 * tests go through a backend talking to a fake gateway, with HOME pointing at a temporary folder,
 * because which local files may be handed out depends on the state folder found under HOME. There
 * a file path first becomes a handle, and loadFile later turns that handle into bytes, either from
 * disk or through artifacts.download.
 */
#include "OpenClawBackend.h"
#include "OpenClawMedia.h"
#include "OpenClawTestSupport.h"

#include "services/LocalAgentFile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTemporaryDir>

using namespace nemba;
using namespace nemba::test;

namespace {

// The same base64 text appears as image content in ContentFiles, and these bytes are written to
// a.png, so inline and on-disk reads are both compared with this one value.
const QByteArray png = QByteArray::fromBase64("iVBORw0KGgo=");

// A temporary HOME holding OpenClaw's state folder with one workspace image,
// and a note outside it.
class TemporaryHome
{
public:
    // The old HOME is saved in the initialiser list, before the body overwrites it. The workspace
    // folder must be made before the first write, because QFile does not create parent folders.
    TemporaryHome()
        : m_previous(qgetenv("HOME"))
    {
        qputenv("HOME", m_root.path().toUtf8());
        qunsetenv("OPENCLAW_STATE_DIR");
        QDir(m_root.path()).mkpath(QStringLiteral(".openclaw/workspace"));
        write(QStringLiteral(".openclaw/workspace/a.png"), png);
        write(QStringLiteral("notes.txt"), "private");
    }
    // The body runs before the members are destroyed, so HOME is put back before QTemporaryDir
    // removes the folder it pointed to.
    ~TemporaryHome() { qputenv("HOME", m_previous); }

    // The bytes are flushed when the local QFile is destroyed, so the file is complete once this
    // returns. An existing file of that name is replaced.
    void write(const QString &relative, const QByteArray &bytes) const
    {
        QFile file(m_root.filePath(relative));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
    }
    [[nodiscard]] QString path(const QString &relative) const { return m_root.filePath(relative); }

private:
    QTemporaryDir m_root;
    QByteArray m_previous;
};

// The member order matters: home is built first, so HOME is already redirected when the clock and
// gateway are built, and it is destroyed last, after the gateway has gone.
class OpenClawHistoryTest : public ::testing::Test
{
protected:
    // The state folder is looked up at the time of the call, when HOME already names the temporary
    // folder. The agent name "main" given here is what the history test expects back as agentId in
    // the request.
    std::shared_ptr<OpenClawBackend> makeBackend(const QString &endpoint)
    {
        return OpenClawBackend::create(BackendID{QStringLiteral("bot")},
                                       BackendDescriptor{BackendKind::openclaw(), QStringLiteral("Claw"), QString()}, endpoint,
                                       QString(), QStringLiteral("main"), fixedIdentity(), clock, {},
                                       {OpenClawBackend::stateFolder()});
    }

    TemporaryHome home;
    ManualClock clock;
    FakeOpenClawGateway gateway;
};

} // namespace

TEST(OpenClawMediaText, MessageTextAndAttachmentLines)
{
    // A bare string is returned as it is, with its outer spaces kept.
    EXPECT_EQ(openClawMessageText(QJsonValue(QStringLiteral(" hi "))), QStringLiteral(" hi "));
    // A "text" field that is present settles the result. The fixed phrase here and the blank text
    // on the next line both give no text, and "content" is not tried as a fallback.
    EXPECT_EQ(openClawMessageText(json(R"({"text":"No response requested.","content":"x"})")), std::nullopt);
    EXPECT_EQ(openClawMessageText(json(R"({"text":"  ","content":[{"type":"text","text":"x"}]})")), std::nullopt);
    // Parts typed "text" and "output_text" are joined with nothing between them, giving "ab". The
    // type is case-sensitive, so "Text" with "c" is passed over, and the part without text adds
    // nothing.
    EXPECT_EQ(openClawMessageText(json(R"({"content":[{"type":"text","text":"a"},{"type":"output_text","text":"b"},
                                                      {"type":"Text","text":"c"},{"type":"input_text"}]})")),
              QStringLiteral("ab"));
    EXPECT_EQ(openClawMessageText(QJsonValue(3)), std::nullopt);

    // Attachment blocks come off the end of the text, one after another, so two in a row leave
    // "Look". A block stays when a newline follows it, when its path is relative or empty, or when
    // the brackets lack the comma between name and type. A Windows drive path counts as absolute,
    // and a text that is nothing but an attachment becomes empty.
    const std::pair<const char *, const char *> lines[] = {
        {"Look\n\nATTACHMENT: /tmp/a.pdf  (a.pdf, application/pdf)\n\nATTACHMENT: C:\\x\\b.png  (b.png, image/png)", "Look"},
        {"Look\n\nATTACHMENT: /tmp/a.pdf  (a.pdf, application/pdf)\n", "Look\n\nATTACHMENT: /tmp/a.pdf  (a.pdf, application/pdf)\n"},
        {"Look\n\nATTACHMENT: rel/a.pdf  (a.pdf, application/pdf)", "Look\n\nATTACHMENT: rel/a.pdf  (a.pdf, application/pdf)"},
        {"ATTACHMENT: /a  (a, text/plain)", ""},
        {"ATTACHMENT:  (a, b)", "ATTACHMENT:  (a, b)"},
        {"ATTACHMENT: /a  (no comma)", "ATTACHMENT: /a  (no comma)"},
    };
    for (const auto &[text, stripped] : lines)
        EXPECT_EQ(stripAttachmentLines(QString::fromUtf8(text)), QString::fromUtf8(stripped)) << text;
}

TEST(OpenClawMediaText, HistoryMessages)
{
    // A system message and a value that is not an object both give no message.
    EXPECT_FALSE(openClawHistoryMessage(json(R"({"role":"system","text":"s"})"), 0));
    EXPECT_FALSE(openClawHistoryMessage(QJsonValue(QStringLiteral("x")), 0));

    // The role is matched in any letter case. A message without an id gets one from the position
    // passed in, so position 1 gives "openclaw-position-1".
    const std::optional<BackendMessage> positioned = openClawHistoryMessage(json(R"({"role":"USER","text":"hi"})"), 1);
    ASSERT_TRUE(positioned);
    EXPECT_EQ(positioned->id, QStringLiteral("openclaw-position-1"));
    EXPECT_EQ(positioned->role, BackendRole::user);

    // A tool result is recognised despite the capitals and underscore. It becomes an assistant
    // message that carries one tool and no text, and it is marked as not recording a reply, so
    // tool output cannot pass for the agent's answer.
    const std::optional<BackendMessage> tool
        = openClawHistoryMessage(json(R"({"role":"TOOL_RESULT","messageId":"t","text":"ignored","toolCallId":"c"})"), 0);
    ASSERT_TRUE(tool);
    EXPECT_EQ(tool->role, BackendRole::assistant);
    EXPECT_FALSE(tool->recordsReply);
    EXPECT_TRUE(tool->text.isEmpty());
    ASSERT_EQ(tool->tools.size(), 1);
    EXPECT_EQ(tool->tools[0].id, QStringLiteral("c"));

    struct Time
    {
        const char *message;
        std::optional<qint64> seconds;
    };
    // Large numbers are read as milliseconds and smaller ones as seconds: 1700000000123 and
    // 1700000000.123 both give second 1700000000, while 10000000000 still counts as seconds. A
    // string timestamp gives no time and also keeps the valid createdAt beside it from being used;
    // createdAt counts when timestamp is absent.
    const Time times[] = {
        {R"({"role":"user","timestamp":1700000000123})", 1700000000},
        {R"({"role":"user","timestamp":1700000000.123})", 1700000000},
        {R"({"role":"user","timestamp":10000000000})", 10000000000},
        {R"({"role":"user","timestamp":"2026-01-01T00:00:00Z","createdAt":1700000000})", std::nullopt},
        {R"({"role":"user","createdAt":1700000000})", 1700000000},
    };
    for (const Time &time : times) {
        const std::optional<BackendMessage> message = openClawHistoryMessage(json(time.message), 0);
        ASSERT_TRUE(message);
        // The optional keeps a missing time distinct from second 0.
        EXPECT_EQ(message->createdAt ? std::optional<qint64>(message->createdAt->toSecsSinceEpoch()) : std::nullopt, time.seconds)
            << time.message;
    }
    // The table compares whole seconds, so a form that lost its milliseconds would pass there.
    // Comparing the full times catches it.
    EXPECT_EQ(openClawHistoryMessage(json(R"({"role":"user","timestamp":1700000000123})"), 0)->createdAt,
              openClawHistoryMessage(json(R"({"role":"user","timestamp":1700000000.123})"), 0)->createdAt);
}

TEST(OpenClawMediaText, ContentFiles)
{
    const QJsonObject message
        = json(R"({"content":[{"type":"text","text":"a"},{"type":"image","content":"iVBORw0KGgo="},{"type":"Image"},
                              {"type":"image"},{"type":"file","url":"https://x.example/a.pdf","mime_type":"application/pdf"},
                              {"type":"audio","url":"data:audio/wav;base64,QUJD","name":"a.wav"},
                              {"type":"video","artifactId":"art-1","content":"not base64"}]})");
    // Seven items give five files: the text part and the capitalised "Image" are passed over. File
    // numbers count the files found and not the content positions, so the image at content index 3
    // is "m:file:1".
    const QList<BackendFile> files = openClawContentFiles(message, QStringLiteral("m"));
    ASSERT_EQ(files.size(), 5);
    EXPECT_EQ(files[0].id, QStringLiteral("m:file:0"));
    EXPECT_EQ(files[0].inlineData(), png);
    EXPECT_EQ(files[0].kind, BackendFile::Kind::image);
    EXPECT_EQ(files[1].id, QStringLiteral("m:file:1"));
    // An image with no data, link or artifact is still listed, with a PNG type filled in, but as
    // unavailable.
    EXPECT_EQ(files[1].mimeType, QStringLiteral("image/png"));
    EXPECT_TRUE(files[1].isUnavailable());
    // Content items never give remote files.
    EXPECT_TRUE(files[2].isUnavailable());
    EXPECT_EQ(files[2].mimeType, QStringLiteral("application/pdf"));
    EXPECT_EQ(files[3].inlineData(), QByteArray("ABC"));
    EXPECT_EQ(files[3].name, QStringLiteral("a.wav"));
    // An artifactId serves as both the file's id and its handle, so the content text beside it is
    // not taken as inline bytes.
    EXPECT_EQ(files[4].id, QStringLiteral("art-1"));
    EXPECT_EQ(files[4].content.handle()->rawValue, QStringLiteral("art-1"));
}

TEST_F(OpenClawHistoryTest, LocalPathsGetHandlesOnlyInsideTheStateFolder)
{
    const OpenClawFileScope scope{QStringLiteral("s"), resolvedOpenClawFolders({OpenClawBackend::stateFolder()})};
    // Eight references give five files. The path with a leading space, the plain http link and the
    // data URL are dropped; a path outside the folder and a Windows path stay in the list as
    // unavailable.
    const QList<BackendFile> files = runSync(openClawReferenceFiles(
        {QStringLiteral("~/notes.txt"), QStringLiteral("~/.openclaw/workspace/a.png"), QStringLiteral(" ~/.openclaw/workspace/a.png"),
         QStringLiteral("http://x.example/b.png"), QStringLiteral("https://x.example/img/c.png"), QStringLiteral("data:image/png;base64,AA"),
         QStringLiteral("D:\\out\\d.png"), QStringLiteral("file://") + home.path(QStringLiteral(".openclaw/workspace/a.png"))},
        scope));
    ASSERT_EQ(files.size(), 5);
    // The id is built from the session id, a zero character and the full path with "~" expanded to
    // HOME.
    EXPECT_EQ(files[0].id, LocalAgentFile::fileID(QStringLiteral("s") + QChar(0), home.path(QStringLiteral("notes.txt"))));
    EXPECT_TRUE(files[0].isUnavailable());
    EXPECT_EQ(files[1].name, QStringLiteral("a.png"));
    EXPECT_EQ(files[1].kind, BackendFile::Kind::image);
    ASSERT_TRUE(files[1].content.handle());
    EXPECT_EQ(files[2].remoteURL(), QUrl(QStringLiteral("https://x.example/img/c.png")));
    EXPECT_EQ(files[2].name, QStringLiteral("c.png"));
    EXPECT_TRUE(files[3].isUnavailable());
    // Nothing is split at backslashes here, so the whole Windows path serves as the name.
    EXPECT_EQ(files[3].name, QStringLiteral("D:\\out\\d.png"));
    // The file URL names the same file as the path: the same id, kept once by the caller.
    EXPECT_EQ(files[4].id, files[1].id);

    // A link out of the folder is followed before the check.
    QFile::link(home.path(QStringLiteral("notes.txt")), home.path(QStringLiteral(".openclaw/workspace/link.txt")));
    const QList<BackendFile> linked = runSync(openClawReferenceFiles({QStringLiteral("~/.openclaw/workspace/link.txt")}, scope));
    ASSERT_EQ(linked.size(), 1);
    EXPECT_TRUE(linked[0].isUnavailable());
}

TEST_F(OpenClawHistoryTest, HistoryReadsTurnsToolsAndFiles)
{
    // The user message opens the one turn expected, and the messages after it join that turn.
    // Inside it a.png is named twice, by the Markdown image and by mediaUrl, and must be listed
    // once.
    gateway.on(QStringLiteral("chat.history"), [](const FakeOpenClawCall &call) {
        call.ok(json(R"js({"messages":[
            {"role":"system","text":"ignored"},
            {"role":"user","text":"Draw\n\nATTACHMENT: /tmp/in.pdf  (in.pdf, application/pdf)"},
            {"role":"assistant","id":"a1","toolCalls":[{"id":"c1","name":"exec","arguments":{"command":"ls"}}]},
            {"role":"toolResult","toolCallId":"c1","content":"listing"},
            {"role":"assistant","id":"a2","text":"Here ![chart](~/.openclaw/workspace/a.png) ![x](https://x.example/x.png)",
             "mediaUrl":"~/.openclaw/workspace/a.png","mediaUrls":["~/notes.txt"]}]})js"));
    });
    auto backend = makeBackend(gateway.endpoint());
    const QList<ConversationTurn<BackendFile>> turns = runSync(backend->history(QStringLiteral("s")));
    ASSERT_EQ(gateway.calls().size(), 1);
    EXPECT_EQ(gateway.calls()[0].params,
              QJsonValue(QJsonObject{{QStringLiteral("sessionKey"), QStringLiteral("s")},
                                     {QStringLiteral("agentId"), QStringLiteral("main")},
                                     {QStringLiteral("limit"), 200}}));
    ASSERT_EQ(turns.size(), 1);
    const ConversationTurn<BackendFile> &turn = turns[0];
    EXPECT_EQ(turn.request, QStringLiteral("Draw"));
    ASSERT_EQ(turn.tools.size(), 1);
    // The call in message a1 has no outcome of its own. The toolResult message with the same id,
    // c1, completes it and supplies the output.
    EXPECT_EQ(turn.tools[0].status, BackendToolStatus::complete);
    EXPECT_EQ(turn.tools[0].output, QStringLiteral("listing"));
    ASSERT_EQ(turn.media.size(), 2);
    const QString image = turn.media[0].id;
    EXPECT_TRUE(turn.media[0].content.handle());
    EXPECT_TRUE(turn.media[1].isUnavailable());
    // The local image link is rewritten to point at the file's id, while the remote image is cut
    // out of the text and leaves the space before it.
    EXPECT_EQ(turn.text, QStringLiteral("Here ![chart](nemba:file/") + image + QStringLiteral(") "));
    EXPECT_TRUE(turn.filesAreComplete);

    // The handle reads the file; a handle outside the folder is refused without asking the gateway.
    EXPECT_EQ(runSync(backend->loadFile(*turn.media[0].content.handle(), QStringLiteral("s"))), png);
    // makeHandle gives a handle even for a path outside the folder, so holding one proves nothing
    // and loadFile has to check the folder again.
    const std::optional<QString> outside = runSync(LocalAgentFile::makeHandle(home.path(QStringLiteral("notes.txt"))));
    ASSERT_TRUE(outside);
    EXPECT_EQ(waitError(observe(backend->loadFile(BackendFileHandle{*outside}, QStringLiteral("s")))),
              QStringLiteral("That agent file is no longer available."));
    // The count is still the single chat.history call, so neither the local read nor the refusal
    // reached the gateway.
    EXPECT_EQ(gateway.calls().size(), 1);
}

TEST_F(OpenClawHistoryTest, AGatewayOnAnotherComputerGetsNoLocalFiles)
{
    // Both backends are given the same state folder; the endpoint decides whether it is kept. With
    // no folders in the scope, the a.png path that gets a handle in the test above is unavailable.
    EXPECT_TRUE(makeBackend(QStringLiteral("wss://192.0.2.7:1"))->mediaFolders().isEmpty());
    EXPECT_EQ(makeBackend(gateway.endpoint())->mediaFolders(), QStringList{OpenClawBackend::stateFolder()});
    const QList<BackendFile> files = runSync(openClawReferenceFiles({QStringLiteral("~/.openclaw/workspace/a.png")},
                                                                    OpenClawFileScope{QStringLiteral("s"), {}}));
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files[0].isUnavailable());
}

TEST_F(OpenClawHistoryTest, OddPayloadsGiveAnEmptyHistory)
{
    // The three shapes are "messages" that is not an array, "messages" missing, and a payload that
    // is not an object. They must end as an empty list and not as an error.
    const QJsonValue payloads[] = {QJsonObject{{QStringLiteral("messages"), QStringLiteral("x")}}, QJsonObject{}, QJsonArray{1}};
    for (const QJsonValue &payload : payloads) {
        gateway.on(QStringLiteral("chat.history"), [payload](const FakeOpenClawCall &call) { call.ok(payload); });
        EXPECT_TRUE(runSync(makeBackend(gateway.endpoint())->history(QStringLiteral("s"))).isEmpty());
    }
}

TEST_F(OpenClawHistoryTest, ArtifactsDownloadInlineOrByURL)
{
    gateway.serve("/files/b.bin", {200, "from url"});
    QJsonObject reply;
    // The handler holds a reference to reply and answers with whatever it contains when the call
    // arrives, so reply is set before each load.
    gateway.on(QStringLiteral("artifacts.download"), [&reply](const FakeOpenClawCall &call) { call.ok(reply); });
    auto backend = makeBackend(gateway.endpoint());
    const BackendFileHandle artifact{QStringLiteral("art-1")};
    reply = json(R"({"encoding":"base64","data":"QUJD"})");
    EXPECT_EQ(runSync(backend->loadFile(artifact, QStringLiteral("s"))), QByteArray("ABC"));
    // "QUJ" has three characters, not a full base64 group of four, so the data is rejected and the
    // relative url is fetched from the gateway instead.
    reply = json(R"({"encoding":"base64","data":"QUJ","url":"/files/b.bin"})");
    EXPECT_EQ(runSync(backend->loadFile(artifact, QStringLiteral("s"))), QByteArray("from url"));
    // With neither data nor url in the reply, the load must fail with an error and not return
    // empty bytes.
    reply = {};
    EXPECT_EQ(waitError(observe(backend->loadFile(artifact, QStringLiteral("s")))), QStringLiteral("OpenClaw did not return artifact bytes."));
    EXPECT_EQ(gateway.calls().last().params.toObject().value(QStringLiteral("artifactId")), QJsonValue(QStringLiteral("art-1")));
}
