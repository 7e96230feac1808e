/*
 * Drives ComposerState the way a text field and a chat would, through setters, keys and commits,
 * and reads back what they should show. Prompt, attachments, connection and responding state
 * decide the primary action and the reason shown when a message cannot go. Mention and command
 * lists share handleCompletionKey; a commit leaves a pending result for the field to pick up. The
 * last tests cover the field height after a zoom change and the image taken from the clipboard.
 */
#include "Bot.h"
#include "ComposerState.h"

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>

namespace nemba {
namespace {

BackendConfiguration composerStateBot(const QString &id, const QString &name)
{
    return BackendConfiguration::direct(BackendID{id}, BackendKind::responses(), name, QString(), QString(),
                                        QStringLiteral("https://example.test"));
}

// One bot for each status the list words differently. Ada is also the start of Ada Lovelace, so
// the query ada leaves two rows. Each call builds a fresh list with equal contents, so a test may
// call it again for its expected values.
QList<MentionCandidate> candidates()
{
    return {{composerStateBot(QStringLiteral("ada"), QStringLiteral("Ada")), BackendConnectionStatus::connected(QStringLiteral("m")),
             QStringLiteral("This computer")},
            {composerStateBot(QStringLiteral("adl"), QStringLiteral("Ada Lovelace")), BackendConnectionStatus::connecting(),
             QStringLiteral("example.test")},
            {composerStateBot(QStringLiteral("bo"), QStringLiteral("Bo")), BackendConnectionStatus::notConfigured(),
             QStringLiteral("example.test")}};
}

QList<BackendCommand> composerStateCommands()
{
    // The argument offers two choices with different first letters, so a short prefix such as sl
    // leaves exactly one.
    BackendCommandArgument speed{QStringLiteral("speed"), std::nullopt,
                                 {{QStringLiteral("fast"), std::nullopt, std::nullopt, {}},
                                  {QStringLiteral("slow"), QStringLiteral("Takes its time"), std::nullopt, {}}}};
    return {{QStringLiteral("model"), QStringLiteral("Pick a model"), QStringLiteral("<name>"), {QStringLiteral("m")}, {speed}},
            {QStringLiteral("help"), std::nullopt, std::nullopt, {}, {}}};
}

TEST(ComposerStateTest, PrimaryActionTextsAndHints)
{
    struct Case {
        QString prompt;
        int attachments;
        QString connection;
        bool responding;
        bool activeTurn;
        QString action;
        QString label;
    };
    // While the bot is responding, a blank prompt turns the action into stop, but typed text
    // disables it: the message can neither be sent nor does the button stop the turn. An active
    // turn alone does not block sending. An attachment counts as content, so it can go with an
    // empty prompt, whereas spaces and line breaks do not count.
    const Case cases[] = {
        {QStringLiteral("hello"), 0, QStringLiteral("ready"), false, false, QStringLiteral("send"), QStringLiteral("Send message")},
        {QStringLiteral("hello"), 0, QStringLiteral("ready"), false, true, QStringLiteral("send"), QStringLiteral("Send message")},
        {QStringLiteral("hello"), 0, QStringLiteral("ready"), true, true, QStringLiteral("disabled"), QStringLiteral("Send message")},
        {QStringLiteral(" \n "), 0, QStringLiteral("ready"), true, true, QStringLiteral("stop"), QStringLiteral("Stop")},
        {QStringLiteral(" \n "), 0, QStringLiteral("ready"), false, false, QStringLiteral("disabled"), QStringLiteral("Send message")},
        {QString(), 1, QStringLiteral("ready"), false, false, QStringLiteral("send"), QStringLiteral("Send message")},
        {QStringLiteral("hello"), 0, QStringLiteral("notConnected"), false, false, QStringLiteral("disabled"), QStringLiteral("Send message")},
    };
    for (const Case &c : cases) {
        ComposerState state;
        state.setPrompt(c.prompt);
        QList<FileReference> attachments;
        for (int i = 0; i < c.attachments; ++i)
            attachments.append(FileReference{QStringLiteral("user:%1").arg(i), FileReference::Kind::image, QStringLiteral("image/png"), std::nullopt, FileSource::unavailable(), std::nullopt});
        state.setAttachments(attachments);
        state.setConnectionName(c.connection);
        state.setResponding(c.responding);
        state.setHasActiveTurn(c.activeTurn);
        QSignalSpy sends(&state, &ComposerState::sendRequested);
        QSignalSpy stops(&state, &ComposerState::stopRequested);
        EXPECT_EQ(state.primaryActionName(), c.action) << c.prompt.toStdString();
        EXPECT_EQ(state.sendLabel(), c.label);
        // Stands for the Return key. The sends are counted before triggerPrimaryAction runs, so
        // the count belongs to submit alone.
        state.submit();
        EXPECT_EQ(sends.size(), c.action == QLatin1String("send") ? 1 : 0) << "Return sends only when allowed";
        state.triggerPrimaryAction();
        // The count covers submit and triggerPrimaryAction together, so in the stop case exactly
        // one of the two calls may ask for a stop.
        EXPECT_EQ(stops.size(), c.action == QLatin1String("stop") ? 1 : 0);
    }

    struct Texts {
        QString connection;
        QString placeholder;
        QString hint;
    };
    const Texts texts[] = {
        {QStringLiteral("ready"), QStringLiteral("Message"), QString()},
        {QStringLiteral("connecting"), QStringLiteral("Bot not connected"), QStringLiteral("Connecting…")},
        {QStringLiteral("notConnected"), QStringLiteral("Bot not connected"), QStringLiteral("Not connected")},
        {QStringLiteral("needsSetup"), QStringLiteral("Connect a bot to begin"), QStringLiteral("No bot set up")},
    };
    for (const Texts &t : texts) {
        ComposerState state;
        state.setConnectionName(t.connection);
        EXPECT_EQ(state.placeholderText(), t.placeholder);
        EXPECT_EQ(state.sendHint(), t.hint);
        // A placeholder set from outside wins over the text of every connection state in the
        // table, the ready one included.
        state.setPlaceholder(QStringLiteral("Ask Ada"));
        EXPECT_EQ(state.placeholderText(), QStringLiteral("Ask Ada"));
    }
}

// Return with a message the bot cannot take says why, in the chat's words
// where it has them; a message that may go, or nothing to send, says nothing.
TEST(ComposerStateTest, ReturnWhileTheBotIsUnavailableSaysWhy)
{
    struct Case {
        QString prompt;
        QString connection;
        QString reason;
        QString failure;
    };
    // With an empty reason the failure falls back to the hint of the connection state. A given
    // reason replaces it, so the third case does not show the needsSetup hint. A blank prompt
    // reports nothing even when the bot is away, since there is nothing to send.
    const Case cases[] = {
        {QStringLiteral("hello"), QStringLiteral("notConnected"), QString(), QStringLiteral("Not connected")},
        {QStringLiteral("hello"), QStringLiteral("connecting"), QString(), QStringLiteral("Connecting…")},
        {QStringLiteral("hello"), QStringLiteral("needsSetup"), QStringLiteral("The bot refused its API key (HTTP 401)."),
         QStringLiteral("The bot refused its API key (HTTP 401).")},
        {QStringLiteral("hello"), QStringLiteral("ready"), QString(), QString()},
        {QStringLiteral(" "), QStringLiteral("notConnected"), QString(), QString()},
    };
    for (const Case &c : cases) {
        ComposerState state;
        state.setPrompt(c.prompt);
        state.setConnectionName(c.connection);
        state.setUnavailableReason(c.reason);
        QSignalSpy sends(&state, &ComposerState::sendRequested);
        state.submit();
        EXPECT_EQ(state.failure(), c.failure) << c.connection.toStdString();
        // The title follows the failure text: both are set or both are empty.
        EXPECT_EQ(state.failureTitle(), c.failure.isEmpty() ? QString() : QStringLiteral("Can't send this message"));
        EXPECT_EQ(sends.size(), c.connection == QLatin1String("ready") && !c.prompt.trimmed().isEmpty() ? 1 : 0);
    }
}

TEST(ComposerStateTest, MentionListSelectionClampsAndCommits)
{
    ComposerState state;
    QAbstractItemModelTester tester(state.mentionItems(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Candidates alone do not open the list; it takes a query as well.
    state.setMentionCandidates(candidates());
    EXPECT_FALSE(state.completionListIsOpen());
    EXPECT_FALSE(state.handleCompletionKey(MentionKey::down)) << "no list: the field keeps the key";

    // An empty query is still a query: it opens the list and matches all three candidates.
    state.setMentionQuery(QString());
    ASSERT_EQ(state.mentionItems()->rowCount(), 3);
    const auto &rows = state.mentionItems()->rows();
    EXPECT_EQ(rows.at(0).summary, QStringLiteral("This computer")) << "connected: the host";
    EXPECT_EQ(rows.at(1).summary, QStringLiteral("Connecting…"));
    // The spoken text joins name, summary and status, so it tells what a sighted user reads from
    // the dot.
    EXPECT_EQ(rows.at(0).accessibleText, QStringLiteral("Ada. This computer. ") + Bot::statusText(candidates().at(0).configuration, candidates().at(0).status));
    // A bot that is not configured gets no dot at all.
    EXPECT_EQ(rows.at(2).dot, CompletionListModel::Dot::absent);

    EXPECT_TRUE(state.handleCompletionKey(MentionKey::up));
    EXPECT_EQ(state.selectedMentionRow(), 0) << "no wrap at the top";
    // Five presses on three rows run past the end. Each one is still taken by the list, so the
    // field does not move its cursor.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(state.handleCompletionKey(MentionKey::down));
    EXPECT_EQ(state.selectedMentionRow(), 2) << "no wrap at the bottom";

    // The query shrinks the list from three rows to two while row 2 is selected. Without the reset
    // to 0 the selection would point past the end.
    state.setMentionQuery(QStringLiteral("ada"));
    EXPECT_EQ(state.selectedMentionRow(), 0) << "a new query starts at the first row";
    EXPECT_EQ(state.mentionItems()->rowCount(), 2);
    // Hovering moves the same selection the keys use, so the commit that follows takes row 1, Ada
    // Lovelace.
    state.hoverMentionRow(1);
    EXPECT_TRUE(state.handleCompletionKey(MentionKey::commit));
    ASSERT_TRUE(state.pendingMention());
    EXPECT_EQ(state.pendingMention()->id.rawValue, QStringLiteral("adl"));
    EXPECT_FALSE(state.completionListIsOpen());
    // A commit only stores the mention and closes the list. It stays pending until this call
    // reports that the field has put it into the text.
    state.mentionCommitted();
    EXPECT_FALSE(state.pendingMention());

    state.setMentionQuery(QStringLiteral("zz"));
    EXPECT_FALSE(state.completionListIsOpen()) << "a query matching nobody shows no list";
}

TEST(ComposerStateTest, CommandCommitsMakeInsertionsAndMentionsWin)
{
    ComposerState state;
    QAbstractItemModelTester tester(state.commandItems(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    state.setCommandCandidates(composerStateCommands());
    const QString text = QStringLiteral("/m");
    // The number is the cursor position, here right behind the m. The report is empty when the
    // text at the cursor asks for no completion, hence the check before use.
    auto report = ComposerCommand::report(text, 2, composerStateCommands());
    ASSERT_TRUE(report);
    state.setCommandReport(report);
    ASSERT_EQ(state.commandItems()->rowCount(), 1);
    EXPECT_EQ(state.commandItems()->rows().at(0).title, QStringLiteral("/model"));
    EXPECT_EQ(state.commandItems()->rows().at(0).hint, QStringLiteral("<name>"));
    EXPECT_EQ(state.commandItems()->rows().at(0).accessibleText, QStringLiteral("/model. Pick a model"));
    EXPECT_TRUE(state.handleCompletionKey(MentionKey::commit));
    ASSERT_TRUE(state.pendingCommandInsertion());
    // The text ends in a space, so the cursor is ready for an argument right after the insertion.
    EXPECT_EQ(state.pendingCommandInsertion()->text, QStringLiteral("/model "));
    EXPECT_EQ(state.pendingCommandInsertion()->key, QStringLiteral("name:m"));
    EXPECT_FALSE(state.commandReport());

    // With the command complete, the list offers the choices of its argument instead, and only
    // slow starts with sl.
    const QString argument = QStringLiteral("/model sl");
    state.setCommandReport(ComposerCommand::report(argument, argument.size(), composerStateCommands()));
    ASSERT_EQ(state.commandItems()->rowCount(), 1);
    state.commitCommandRow(0);
    // Only the argument is inserted, not the whole command. This result takes the place of the
    // first one, which was never acknowledged.
    EXPECT_EQ(state.pendingCommandInsertion()->text, QStringLiteral("slow "));

    // Opens both lists at once: a bare slash for commands and an empty query for mentions.
    state.setCommandReport(ComposerCommand::report(QStringLiteral("/"), 1, composerStateCommands()));
    state.setMentionCandidates(candidates());
    state.setMentionQuery(QString());
    EXPECT_TRUE(state.handleCompletionKey(MentionKey::down));
    EXPECT_EQ(state.selectedMentionRow(), 1);
    EXPECT_EQ(state.selectedCommandRow(), 0) << "the mention list takes the keys";
    // Two dismissals are needed, one for each list. The second is still handled, so a list was
    // open after the first.
    EXPECT_TRUE(state.handleCompletionKey(MentionKey::dismiss));
    EXPECT_TRUE(state.handleCompletionKey(MentionKey::dismiss));
    EXPECT_FALSE(state.completionListIsOpen());
}

TEST(ComposerStateTest, AZoomChangeResetsTheFieldToOneLine)
{
    ComposerState state;
    // The heights 90 and 70 are thrown away by the scale changes that follow them. One line is 36
    // at scale 1, so 0.82 gives 29.52 and 1.5 gives 54.
    state.setFieldHeight(90);
    state.setInterfaceScale(0.82);
    EXPECT_DOUBLE_EQ(state.fieldHeight(), 29.52);
    state.setFieldHeight(70);
    state.setInterfaceScale(1.5);
    EXPECT_DOUBLE_EQ(state.fieldHeight(), 54);
}

// Only PNG or TIFF bytes are a pasted image, PNG first, unchanged.
TEST(ComposerStateTest, PasteboardImageTakesPngElseTiffAndNothingElse)
{
    using Found = std::optional<std::pair<QByteArray, QString>>;
    // The first case adds TIFF before PNG, so the order in which formats were added cannot decide
    // the result. A decoded picture carries no PNG or TIFF bytes, and a file URL is not opened, so
    // neither counts.
    const struct
    {
        const char *name;
        std::function<void(QMimeData &)> fill;
        Found expected;
    } cases[] = {
        {"PNG and TIFF",
         [](QMimeData &data) {
             data.setData(QStringLiteral("image/tiff"), "tiff bytes");
             data.setData(QStringLiteral("image/png"), "png bytes");
         },
         std::pair(QByteArray("png bytes"), QStringLiteral("image/png"))},
        {"TIFF alone", [](QMimeData &data) { data.setData(QStringLiteral("image/tiff"), "tiff bytes"); },
         std::pair(QByteArray("tiff bytes"), QStringLiteral("image/tiff"))},
        {"JPEG alone", [](QMimeData &data) { data.setData(QStringLiteral("image/jpeg"), "jpeg bytes"); }, std::nullopt},
        {"a decoded picture", [](QMimeData &data) { data.setImageData(QImage(2, 2, QImage::Format_ARGB32)); }, std::nullopt},
        {"text", [](QMimeData &data) { data.setText(QStringLiteral("words")); }, std::nullopt},
        {"an image file", [](QMimeData &data) { data.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.png"))}); },
         std::nullopt},
        {"nothing", [](QMimeData &) {}, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto *data = new QMimeData;
        c.fill(*data);
        // The clipboard takes ownership of the data, which is why it is created with new and never
        // deleted here. It is filled first, so the clipboard gets it complete.
        QGuiApplication::clipboard()->setMimeData(data);
        EXPECT_EQ(ComposerState::pasteboardImage(), c.expected);
    }
    // The clipboard is shared by the whole process, so the last case must not leave its data to
    // later tests.
    QGuiApplication::clipboard()->clear();
}


} // namespace
} // namespace nemba
