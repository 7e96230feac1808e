/*
 * Runs the shell window over a real coordinator and follows attachments from the composer to the
 * sent message. Files are picked, pasted or removed in the composer, which reads them
 * asynchronously; the result must show up both in the coordinator's draft and in the strip of
 * tiles. One test walks through a fixed sequence of steps, each building on the draft left by the
 * one before. Chats must be seeded before open(), because that is where the coordinator starts.
 */
#include "ChatPaneModel.h"
#include "ChatSidebarModel.h"
#include "ComposerState.h"

#include "ChatCoordinatorTestSupport.h"
#include "QmlViewHost.h"
#include "ShellWindowTestSupport.h"
#include "QuickItems.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace nemba {
namespace {

// The colour makes the images differ in content. The format is named explicitly because a buffer
// has no file suffix to derive it from.
QByteArray png(QColor colour)
{
    QImage image(6, 4, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The shell over a real coordinator: files the composer reads become the
// chat's draft attachments, go out with the message and stay with their chat.
class ComposerAttachmentFlowTest : public test::ChatCoordinatorFixture
{
protected:
    test::QmlViewHost host;
    QTemporaryDir files;
    std::unique_ptr<ChatSidebarModel> sidebar;
    std::unique_ptr<QQuickWindow> window;

    // Set once before the first test, so that files stored through QStandardPaths go to test
    // folders from the start.
    static void SetUpTestSuite() { QStandardPaths::setTestModeEnabled(true); }

    void open()
    {
        start();
        sidebar = std::make_unique<ChatSidebarModel>();
        sidebar->setDefaults(*defaults);
        QString error;
        window = test::openShellWindow(host.engine, coordinator.get(), sidebar.get(), QSize(900, 600), error);
        ASSERT_TRUE(window) << error.toStdString();
        // Waiting for exposure matters for the later steps, which click at positions in the window
        // and rely on rendered frames.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle();
    }

    // The window was given plain pointers to the sidebar and the coordinator, so it goes first,
    // then the sidebar, and the base class cleans up last.
    void TearDown() override
    {
        window.reset();
        sidebar.reset();
        ChatCoordinatorFixture::TearDown();
    }

    void settle()
    {
        // A rendered frame can lay out or create items that queue further events, so one round may
        // not be enough; three rounds let such follow-up work come through.
        for (int i = 0; i < 3; ++i) {
            test::pumpEvents();
            window->grabWindow();
        }
    }

    [[nodiscard]] QQuickItem *find(const QString &name) const { return test::findItem(window->contentItem(), name); }

    // The composer of the pane on screen (a new pane comes with each chat).
    [[nodiscard]] ComposerState *composer() const
    {
        // Looked up anew at each call and not stored, since a pointer from before a chat switch
        // would belong to the old pane.
        QQuickItem *item = find(QStringLiteral("chatComposer"));
        return item ? qobject_cast<ComposerState *>(item->property("composerModel").value<QObject *>()) : nullptr;
    }

    // Waits, bounded, until every file the composer is reading has been read.
    void awaitReads()
    {
        ComposerState *state = composer();
        ASSERT_TRUE(state);
        // isAdopting() is compared with 0 as a count, so several files read at once are all waited
        // for. The settle() after it brings the new tiles into the strip.
        ASSERT_TRUE(test::waitUntil([state] { return state->isAdopting() == 0; }));
        settle();
    }

    QUrl file(const QString &name, const QByteArray &bytes)
    {
        // The file is closed, and so flushed, when out leaves the scope, which means that its
        // contents are complete once the caller has the URL.
        QFile out(files.filePath(name));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return QUrl::fromLocalFile(out.fileName());
    }

    [[nodiscard]] static QStringList namesOf(const QList<FileReference> &references)
    {
        QStringList names;
        // A reference without a name becomes an empty string and is not skipped, so it still makes
        // the comparison of lists fail.
        for (const FileReference &reference : references)
            names.append(reference.name.value_or(QString()));
        return names;
    }

    // The tiles in the strip, by name.
    [[nodiscard]] QStringList stripNames() const
    {
        QStringList names;
        if (ComposerState *state = composer()) {
            for (const CompletionListModel::Row &row : state->attachmentItems()->rows())
                names.append(row.title);
        }
        return names;
    }
};

TEST_F(ComposerAttachmentFlowTest, PickedPastedAndRemovedFilesGoOutWithTheMessageAndStayWithTheirChat)
{
    seedChat(QStringLiteral("one"), 10, botA);
    seedChat(QStringLiteral("two"), 20, botA);
    open();
    coordinator->openBotChat(QStringLiteral("one"));
    settle();
    ASSERT_TRUE(composer());

    const QUrl red = file(QStringLiteral("red.png"), png(Qt::red));
    const QUrl green = file(QStringLiteral("green.png"), png(Qt::green));
    auto pick = [&](const QUrl &url) {
        composer()->adoptFiles({url});
        awaitReads();
    };
    auto paste = [&] {
        // Allocated without a matching delete because the clipboard takes ownership of the data in
        // setMimeData().
        auto *data = new QMimeData;
        data->setData(QStringLiteral("image/png"), png(Qt::blue));
        QGuiApplication::clipboard()->setMimeData(data);
        composer()->pasteImage();
        awaitReads();
    };
    // Clicks the first remove button that the search finds, which the steps below expect to belong
    // to the oldest attachment: removing from red.png and the pasted image leaves the pasted one.
    auto removeFirst = [&] {
        QQuickItem *remove = find(QStringLiteral("removeAttachment"));
        ASSERT_TRUE(remove);
        QTest::mouseClick(window.get(), Qt::LeftButton, {},
                          remove->mapToScene(QPointF(remove->width() / 2, remove->height() / 2)).toPoint());
        settle();
    };
    // The composer's send (its bots are not connected here, so Return would not send).
    auto send = [&] {
        QQuickItem *view = find(QStringLiteral("chatView"));
        ASSERT_TRUE(view);
        auto *pane = qobject_cast<ChatPaneModel *>(view->property("pane").value<QObject *>());
        ASSERT_TRUE(pane);
        pane->send();
        settle();
    };
    auto switchChat = [&](const QString &id) {
        coordinator->openBotChat(id);
        settle();
    };

    const QString pasted = QStringLiteral("Pasted image");
    // The order of the rows is part of the test. Picking red.png a second time adds no second
    // entry, so the draft still has two names. Sending empties it, and green.png, picked
    // afterwards but not sent, shows neither in the other chat nor after coming back.
    const struct
    {
        const char *step;
        std::function<void()> act;
        QStringList draft;
    } steps[] = {
        {"pick", [&] { pick(red); }, {QStringLiteral("red.png")}},
        {"paste", paste, {QStringLiteral("red.png"), pasted}},
        {"pick again", [&] { pick(red); }, {QStringLiteral("red.png"), pasted}},
        {"remove", removeFirst, {pasted}},
        {"send", send, {}},
        {"pick after sending", [&] { pick(green); }, {QStringLiteral("green.png")}},
        {"another chat", [&] { switchChat(QStringLiteral("two")); }, {}},
        {"back again", [&] { switchChat(QStringLiteral("one")); }, {}},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.step);
        step.act();
        // The coordinator's draft, the composer's tiles and the strip's visibility are compared
        // with the same list, so a step that updates just one of them fails.
        EXPECT_EQ(namesOf(coordinator->draftAttachments()), step.draft);
        EXPECT_EQ(stripNames(), step.draft);
        EXPECT_EQ(find(QStringLiteral("composerAttachmentStrip"))->isVisible(), !step.draft.isEmpty());
    }

    // Only the file left in the strip went out, with the message the agent sent.
    const MessageList messages = coordinator->conversations().messages(QStringLiteral("one"));
    // Searched from the end, because the wanted message is the latest one from the user and others
    // may stand before or after it in the chat.
    const auto sent = std::find_if(messages.crbegin(), messages.crend(), [](const ChatMessage &message) {
        return message.origin.kind() == MessageOrigin::Kind::user;
    });
    ASSERT_NE(sent, messages.crend());
    // Nothing was typed, so this also shows that a message may consist of attachments alone.
    EXPECT_EQ(sent->content, QString());
    EXPECT_EQ(namesOf(sent->attachments), QStringList{pasted});
}

} // namespace
} // namespace nemba
