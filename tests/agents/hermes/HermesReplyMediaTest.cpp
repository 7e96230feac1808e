/*
 * Checks which files named in a reply are handed to the user, and that live replies and reloaded
 * history agree on them. The fixture builds real folders, because the decision depends on what
 * exists on disk and where links lead. Replies go through resolveReplyMedia and whole
 * conversations through historyMessages, both with the same session and list of permitted folders.
 * Ids are compared with localID, so a change in how they are derived shows up in both paths.
 */
#include "HermesTUITurnSink.h"
#include "NembaFileMarkdown.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include "services/LocalAgentFile.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

const QString session = QStringLiteral("session-1");

// The expected id of a file: the session, a zero character and the path. A path cannot contain a
// zero character, so the session and the path cannot run into each other.
QString localID(const QString &path)
{
    return LocalAgentFile::fileID(session + QChar(0), path);
}

// An agent folder with a picture and a report, and beside it a folder the
// agent may not hand out, reached directly, through a link, and through a
// sibling whose name merely starts like the agent's.
class MediaFolders : public ::testing::Test
{
protected:
    // Runs anew for each test with its own temporary folder, so a test may change the files
    // freely.
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        const QDir root(m_root.path());
        ASSERT_TRUE(root.mkpath(QStringLiteral("agent")) && root.mkpath(QStringLiteral("private"))
                    && root.mkpath(QStringLiteral("agent-other")));
        agent = root.filePath(QStringLiteral("agent"));
        write(agent + QStringLiteral("/pic.png"));
        write(agent + QStringLiteral("/report.pdf"));
        write(root.filePath(QStringLiteral("private/secret.txt")));
        write(root.filePath(QStringLiteral("agent-other/near.txt")));
        // The link lies inside the agent's folder but its target does not, so a check of the
        // written path alone would let it through.
        ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("private/secret.txt")), agent + QStringLiteral("/link.txt")));
        privatePath = root.filePath(QStringLiteral("private/secret.txt"));
        siblingPath = root.filePath(QStringLiteral("agent-other/near.txt"));
    }

    // Returns void because the ASSERT macros need it. A failure here ends this helper and is
    // reported, but SetUp goes on.
    static void write(const QString &path)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("content");
    }

    QString agent;
    QString privatePath;
    QString siblingPath;

private:
    QTemporaryDir m_root;
};

// Turns each file into one line of name, type, kind and availability, so a mismatch prints as
// readable text.
QStringList describe(const QList<BackendFile> &files)
{
    QStringList lines;
    for (const BackendFile &file : files)
        lines.append(QStringLiteral("%1 %2 %3 %4")
                         .arg(file.name.value_or(QString()), file.mimeType,
                              file.kind == BackendFile::Kind::image ? QStringLiteral("image") : QStringLiteral("file"),
                              file.isUnavailable() ? QStringLiteral("unavailable") : QStringLiteral("deferred")));
    return lines;
}

} // namespace

TEST_F(MediaFolders, resolvesOnlyFilesInsideTheGivenFolders)
{
    // Seven references to six files: the picture appears as a link and again as a marker. %2 is
    // the file outside and %3 the one in the folder "agent-other", which a plain prefix test on
    // "agent" would accept.
    const QString text = QStringLiteral("Chart: ![Sales](%1/pic.png)\n\nMEDIA:%1/pic.png\nMEDIA:%1/report.pdf\n"
                                        "MEDIA:%1/missing.txt\nMEDIA:%2\nMEDIA:%1/link.txt\nMEDIA:%3")
                             .arg(agent, privatePath, siblingPath);
    // The empty argument is the set of ids already known, and the last is the list of folders that
    // files may come from.
    const auto resolved = runSync(HermesTUITurnSink::resolveReplyMedia(text, session, {}, {agent}));
    // Files come in order of first mention, and the picture keeps its alt text as its name. A
    // refused file is still listed as unavailable, just like a missing one, with a type that
    // follows its extension.
    EXPECT_EQ(describe(resolved.files), (QStringList{
                                            "Sales image/png image deferred",
                                            "report.pdf application/pdf file deferred",
                                            "missing.txt text/plain file unavailable",
                                            "secret.txt text/plain file unavailable",
                                            "link.txt text/plain file unavailable",
                                            "near.txt text/plain file unavailable",
                                        }));
    ASSERT_EQ(resolved.files.size(), 6);
    EXPECT_EQ(resolved.files[0].id, localID(agent + QStringLiteral("/pic.png")));
    // The link's id comes from the path as written in the reply, not from the target it leads to.
    EXPECT_EQ(resolved.files[4].id, localID(agent + QStringLiteral("/link.txt")));
    // The marker lines are gone from the text, those of the refused files included, and so are the
    // newlines before them.
    EXPECT_EQ(resolved.text, QStringLiteral("Chart: ![Sales](%1)").arg(NembaFileMarkdown::fileLinkSource(resolved.files[0].id)));

    // A file already known yields nothing, but its link is still re-pointed.
    const auto again = runSync(HermesTUITurnSink::resolveReplyMedia(QStringLiteral("![x](%1/pic.png)").arg(agent), session,
                                                                    {resolved.files[0].id}, {agent}));
    EXPECT_TRUE(again.files.isEmpty());
    EXPECT_EQ(again.text, QStringLiteral("![x](%1)").arg(NembaFileMarkdown::fileLinkSource(resolved.files[0].id)));
}

TEST_F(MediaFolders, aTildePathIsTheSameFileAsItsExpandedForm)
{
    const QByteArray home = qgetenv("HOME");
    // HOME belongs to the whole process, so the guard puts it back even when an ASSERT leaves the
    // test early.
    const auto restore = qScopeGuard([&] { qputenv("HOME", home); });
    // Makes the parent of the agent's folder the home, so "~/agent" and the agent's full path name
    // the same place.
    qputenv("HOME", QFileInfo(agent).path().toUtf8());

    // The permitted folder is written with a tilde too, so it has to be expanded before the full
    // path can match it.
    const auto resolved = runSync(HermesTUITurnSink::resolveReplyMedia(
        QStringLiteral("MEDIA:~/agent/report.pdf\nMEDIA:%1/report.pdf").arg(agent), session, {}, {QStringLiteral("~/agent")}));
    // Two spellings give one file, and its id is that of the expanded path.
    ASSERT_EQ(resolved.files.size(), 1);
    EXPECT_EQ(resolved.files[0].id, localID(agent + QStringLiteral("/report.pdf")));
    EXPECT_FALSE(resolved.files[0].isUnavailable());
}

TEST_F(MediaFolders, historyGivesTheIdsOfLiveRepliesAndRestoresWhatWasShown)
{
    const auto message = [](const char *id, BackendRole role, QString text) {
        BackendMessage message;
        message.id = QString::fromUtf8(id);
        message.role = role;
        message.text = std::move(text);
        message.recordsReply = role == BackendRole::assistant;
        return message;
    };
    // Five messages form two turns, since a user message starts a new one: u1 with a1 and a2, then
    // u2 with a3. The report appears in three replies, to test repeats within a turn and across
    // turns.
    const QList<BackendMessage> history{
        message("u1", BackendRole::user, QStringLiteral("Look at this\n@image: %1/pic.png\n@file: notes.txt\n\n\n").arg(agent)),
        message("a1", BackendRole::assistant, QStringLiteral("Here.\nMEDIA:%1/report.pdf").arg(agent)),
        message("a2", BackendRole::assistant, QStringLiteral("Again.\nMEDIA:%1/report.pdf\nMEDIA:%1/gone.png").arg(agent)),
        message("u2", BackendRole::user, QStringLiteral("More\n\n\n\n\nplease")),
        message("a3", BackendRole::assistant, QStringLiteral("MEDIA:%1/report.pdf").arg(agent)),
    };

    // The live reply of the first turn gave the report this id.
    const auto live = runSync(HermesTUITurnSink::resolveReplyMedia(history[1].text, session, {}, {agent}));
    ASSERT_EQ(live.files.size(), 1);

    // Shown before: the picture that is now gone, recorded under its plain path.
    ConversationTurn<BackendFile> shown;
    // The id of the turn's user message, which is how the earlier turn is matched with the rebuilt
    // one.
    shown.id = QStringLiteral("u1");
    BackendFile previous;
    // The plain path is not the id that history produces, so restoring has to recognise the file
    // under either form.
    previous.id = agent + QStringLiteral("/gone.png");
    previous.kind = BackendFile::Kind::image;
    previous.mimeType = QStringLiteral("image/png");
    previous.content = BackendFileContent::inline_("png bytes");
    previous.name = QStringLiteral("Gone");

    // At this point the earlier turn has no media, so nothing can be restored and the missing
    // picture must come out as unavailable.
    const auto turns = runSync(HermesTUITurnSink::historyMessages(history, session, {shown}, {agent}));
    ASSERT_EQ(turns.size(), 2);
    // The image and file lines of the request are stripped with the blank lines after them.
    EXPECT_EQ(turns[0].request, "Look at this");
    EXPECT_EQ(turns[1].request, "More\n\nplease");
    // The report is counted once although a1 and a2 both name it, and the picture the user sent is
    // not among the reply's media.
    ASSERT_EQ(turns[0].media.size(), 2);
    EXPECT_EQ(turns[0].media[0].id, live.files[0].id);
    EXPECT_EQ(turns[0].media[1].id, localID(agent + QStringLiteral("/gone.png")));
    EXPECT_TRUE(turns[0].media[1].isUnavailable());
    // Repeats are dropped within a turn but not across turns, so the report shows again here under
    // the same id.
    ASSERT_EQ(turns[1].media.size(), 1);
    EXPECT_EQ(turns[1].media[0].id, live.files[0].id);

    shown.media = {previous};
    const auto refreshed = runSync(HermesTUITurnSink::historyMessages(history, session, {shown}, {agent}));
    ASSERT_EQ(refreshed[0].media.size(), 2);
    // The restored file takes the id of the current scheme, while its content and name come from
    // the earlier record.
    EXPECT_EQ(refreshed[0].media[1].id, localID(agent + QStringLiteral("/gone.png")));
    EXPECT_EQ(refreshed[0].media[1].content, previous.content);
    EXPECT_EQ(refreshed[0].media[1].name, QStringLiteral("Gone"));

    // A previous file that was itself unavailable restores nothing.
    previous.content = BackendFileContent::unavailable();
    shown.media = {previous};
    EXPECT_TRUE(runSync(HermesTUITurnSink::historyMessages(history, session, {shown}, {agent}))[0].media[1].isUnavailable());
}
