/*
 * These tests drive the real QML composer in a window of its own, using key, mouse, clipboard and
 * input method events. The fixture loads the window, supplies the candidates and finds the text
 * field and its ComposerState; tests then compare the shown text with the prompt, where mentions
 * are links. The window writes each edited prompt back into the composer, which closes the loop an
 * owner would provide. Events need processing before results can be read, so the helpers settle
 * after each action.
 */
#include "ComposerState.h"
#include "ComposerTextController.h"
#include "ModelSelectorState.h"

#include "QmlViewHost.h"
#include "QuickItems.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

namespace nemba {
namespace {

BackendConfiguration bot(const QString &id, const QString &name)
{
    return BackendConfiguration::direct(BackendID{id}, BackendKind::responses(), name, QString(), QString(),
                                        QStringLiteral("https://example.test"));
}

const QString adaLink = QStringLiteral("[@Ada](nemba://agent/bot.ada)");

// The composer alone in a window, its prompt echoed back as an owner would.
class ComposerFieldTest : public ::testing::Test
{
protected:
    // Members are destroyed in reverse order, so the window goes before the host whose engine
    // created it. The raw pointers below point into the window's tree and are valid only after
    // open().
    test::QmlViewHost host;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem *composer = nullptr;
    QQuickItem *field = nullptr;
    ComposerState *state = nullptr;

    static void SetUpTestSuite() { QStandardPaths::setTestModeEnabled(true); }

    // Sets the candidates and the mention setting before the prompt, so that a prompt with links
    // is loaded under the rules the test wants. The ASSERT lines return from this helper alone;
    // they don't stop the calling test.
    void open(const QString &prompt = QString(), bool allowsSelectedMentions = true)
    {
        QQmlComponent component(&host.engine);
        component.setData("import QtQuick\nimport Nemba.ChatUi\n"
                          "Window { width: 480; height: 400; visible: true\n"
                          "  ChatComposer { objectName: \"composer\"; anchors.bottom: parent.bottom; width: parent.width\n"
                          "    onPromptEdited: text => prompt = text } }",
                          QUrl::fromLocalFile(QStringLiteral("/nemba-test/Composer.qml")));
        window.reset(qobject_cast<QQuickWindow *>(component.create()));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        composer = window->findChild<QQuickItem *>(QStringLiteral("composer"));
        field = window->findChild<QQuickItem *>(QStringLiteral("message-composer"));
        ASSERT_TRUE(composer && field);
        // The state object belongs to the composer; tests reach it here to watch its signals and
        // read what has no visible text.
        state = composer->property("composerModel").value<ComposerState *>();
        ASSERT_TRUE(state);
        BackendCommandArgument speed{QStringLiteral("speed"), std::nullopt,
                                     {{QStringLiteral("fast"), std::nullopt, std::nullopt, {}},
                                      {QStringLiteral("slow"), std::nullopt, std::nullopt, {}}}};
        composer->setProperty("commandCandidates", QVariant::fromValue(QList<BackendCommand>{
                                                       {QStringLiteral("model"), std::nullopt, std::nullopt, {QStringLiteral("m")}, {speed}}}));
        composer->setProperty("mentionCandidates", QVariant::fromValue(QList<MentionCandidate>{
            {bot(QStringLiteral("bot.ada"), QStringLiteral("Ada")), BackendConnectionStatus::connected(QString()), QStringLiteral("This computer")},
            {bot(QStringLiteral("bot.bo"), QStringLiteral("Bo")), BackendConnectionStatus::connected(QString()), QStringLiteral("This computer")}}));
        composer->setProperty("allowsSelectedMentions", allowsSelectedMentions);
        composer->setProperty("prompt", prompt);
        // Key events sent to the window go to its active focus item, so the field needs focus
        // before anything is typed.
        window->requestActivate();
        field->forceActiveFocus();
        settle();
    }

    // Runs several rounds because handling one event can post others, such as a binding update
    // followed by a layout. It waits for no fixed time, so work that finishes later needs a signal
    // wait instead.
    void settle()
    {
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
    }

    // Sends one key click per byte, so it suits ASCII text only. Settling after each character
    // lets completion and the prompt echo keep up, as they would with a person typing.
    void type(const char *text)
    {
        for (const char *c = text; *c; ++c) {
            QTest::keyClick(window.get(), *c);
            settle();
        }
    }

    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(window.get(), k, modifiers);
        settle();
    }

    // The prompt is the serialized form with mention links, while fieldText() is what the user
    // sees. The caret counts in the visible text.
    [[nodiscard]] QString prompt() const { return composer->property("prompt").toString(); }
    [[nodiscard]] QString fieldText() const { return field->property("text").toString(); }
    [[nodiscard]] int caret() const { return field->property("cursorPosition").toInt(); }
};

TEST_F(ComposerFieldTest, ListKeysTurnAnAtIntoAToken)
{
    open();
    type("hi @");
    ASSERT_TRUE(state->completionListIsOpen());
    EXPECT_EQ(state->mentionItems()->rowCount(), 2);
    // With two rows, Down moves to row 1, the first Up returns to row 0, and the second stays
    // there; wrapping round would end on row 1.
    key(Qt::Key_Down);
    key(Qt::Key_Up);
    key(Qt::Key_Up);
    EXPECT_EQ(state->selectedMentionRow(), 0);
    // The spy is set up before Return, so a send caused by the same key that commits the mention
    // would be counted.
    QSignalSpy sends(state, &ComposerState::sendRequested);
    key(Qt::Key_Return);
    EXPECT_EQ(sends.size(), 0) << "Return commits the list, it does not send";
    EXPECT_EQ(fieldText(), QStringLiteral("hi @Ada "));
    EXPECT_EQ(prompt(), QStringLiteral("hi ") + adaLink + u' ');
    // The caret lands after the added space: «hi @Ada » is 8 characters long, though its prompt is
    // much longer.
    EXPECT_EQ(caret(), 8);
    EXPECT_FALSE(state->completionListIsOpen());
    EXPECT_FALSE(state->pendingMention()) << "the field reports the insertion done";

    type("x");
    EXPECT_EQ(prompt(), QStringLiteral("hi ") + adaLink + QStringLiteral(" x"));
    key(Qt::Key_Return);
    EXPECT_EQ(sends.size(), 1);
    EXPECT_EQ(fieldText(), QStringLiteral("hi @Ada x")) << "Return inserts nothing";
}

TEST_F(ComposerFieldTest, SlashCommandAndChoiceByKeys)
{
    open();
    type("/m");
    ASSERT_TRUE(state->completionListIsOpen());
    // Tab commits the command found by its alias and writes the full name and a space, which puts
    // the caret where the first argument begins.
    key(Qt::Key_Tab);
    EXPECT_EQ(fieldText(), QStringLiteral("/model "));
    ASSERT_TRUE(state->completionListIsOpen()) << "the argument's choices follow";
    EXPECT_EQ(state->commandItems()->rowCount(), 2);
    type("sl");
    key(Qt::Key_Return);
    EXPECT_EQ(fieldText(), QStringLiteral("/model slow "));
    EXPECT_EQ(prompt(), QStringLiteral("/model slow "));
    EXPECT_FALSE(state->completionListIsOpen());
    // With the list closed, neither Escape nor a lone Shift may change the text; the final
    // comparison would show it.
    key(Qt::Key_Escape);
    key(Qt::Key_Shift);
    key(Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(fieldText(), QStringLiteral("/model slow \n")) << "Shift-Return breaks the line";
}

TEST_F(ComposerFieldTest, TheCaretNeverRestsInsideATokenAndBackspaceTakesItWhole)
{
    open(QStringLiteral("a ") + adaLink + QStringLiteral(" b"));
    EXPECT_EQ(fieldText(), QStringLiteral("a @Ada b"));
    // The token covers positions 2 to 6 of «a @Ada b». From 8, two steps left reach 6, and the
    // third jumps over the token to 2.
    field->setProperty("cursorPosition", 8);
    settle();
    key(Qt::Key_Left);
    key(Qt::Key_Left);
    key(Qt::Key_Left);
    EXPECT_EQ(caret(), 2) << "moving left into the token lands before it";
    key(Qt::Key_Right);
    EXPECT_EQ(caret(), 6) << "moving right into it lands after it";

    // With the caret at 6, just behind the token, one Backspace removes all four characters and
    // leaves the two spaces around it.
    key(Qt::Key_Backspace);
    EXPECT_EQ(fieldText(), QStringLiteral("a  b"));
    EXPECT_EQ(prompt(), QStringLiteral("a  b"));
    // Undo must restore the link as well as the letters; if only the text came back, the prompt
    // would read plain «@Ada».
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(fieldText(), QStringLiteral("a @Ada b"));
    EXPECT_EQ(prompt(), QStringLiteral("a ") + adaLink + QStringLiteral(" b")) << "undo brings the token back";
    key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(prompt(), QStringLiteral("a  b"));
}

TEST_F(ComposerFieldTest, TypingIntoATokenLeavesPlainText)
{
    open(adaLink + QStringLiteral(" hi"));
    // Position 2 lies inside the token, which covers 0 to 4, so the caret is moved to its end.
    field->setProperty("cursorPosition", 2);
    settle();
    EXPECT_EQ(caret(), 4);
    field->setProperty("selectionStart", 0);
    // Selects «Ad» within «@Ada». Typing over it gives «@xa», which no longer names the bot, so
    // the link must go from the prompt too.
    QMetaObject::invokeMethod(field, "select", Q_ARG(int, 1), Q_ARG(int, 3));
    settle();
    type("x");
    EXPECT_EQ(prompt(), QStringLiteral("@xa hi"));
}

TEST_F(ComposerFieldTest, TheFieldGrowsToSixLines)
{
    open();
    auto *controller = composer->findChild<ComposerTextController *>();
    ASSERT_TRUE(controller);
    EXPECT_DOUBLE_EQ(state->fieldHeight(), 36);
    const double oneLine = state->fieldHeight();
    QList<double> heights;
    // Each pass adds a line and records the height: index 0 holds two lines, index 4 six and index
    // 5 seven.
    for (int line = 2; line <= 7; ++line) {
        key(Qt::Key_Return, Qt::ShiftModifier);
        heights.append(state->fieldHeight());
    }
    EXPECT_GT(heights.at(4), oneLine);
    EXPECT_LT(heights.at(0), heights.at(4));
    EXPECT_DOUBLE_EQ(heights.at(5), heights.at(4)) << "a seventh line stops growing";
    // One line is 36 high including the inset above and below, so removing both leaves the height
    // of a text line. Six lines should then measure 36 plus five of these.
    const double lineHeight = 36 - 2 * controller->verticalInset();
    EXPECT_NEAR(heights.at(4), 36 + 5 * lineHeight, 0.01);
    // Removes the six line breaks again; the field has to shrink back as well as grow.
    for (int i = 0; i < 6; ++i)
        key(Qt::Key_Backspace);
    EXPECT_DOUBLE_EQ(state->fieldHeight(), oneLine);
}

TEST_F(ComposerFieldTest, APreeditIsNoEditAndReturnThenIsTheInputMethods)
{
    open();
    type("caf");
    // The string form of the signal is needed because the composer is known here only as a
    // QQuickItem, which has no promptEdited member to point to.
    QSignalSpy edits(composer, SIGNAL(promptEdited(QString)));
    QSignalSpy sends(state, &ComposerState::sendRequested);
    // Carries composing text but no commit string, so the field shows the letter without making it
    // part of its text.
    QInputMethodEvent preedit(QStringLiteral("e"), {});
    QCoreApplication::sendEvent(field, &preedit);
    settle();
    EXPECT_TRUE(field->property("inputMethodComposing").toBool());
    EXPECT_EQ(edits.size(), 0) << "a preedit leaves the text as it was";
    // A commit string with no preedit text ends the composition and inserts the character as a
    // real edit.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("é"));
    QCoreApplication::sendEvent(field, &commit);
    settle();
    EXPECT_EQ(prompt(), QStringLiteral("café"));
    QCoreApplication::sendEvent(field, &preedit);
    settle();
    key(Qt::Key_Return);
    EXPECT_EQ(sends.size(), 0) << "keys are the input method's while it composes";
    // An empty event ends the composition without inserting anything, so Return belongs to the
    // composer again and sends.
    QInputMethodEvent cancel;
    QCoreApplication::sendEvent(field, &cancel);
    settle();
    key(Qt::Key_Return);
    EXPECT_EQ(sends.size(), 1);
}

TEST_F(ComposerFieldTest, PastingTextInsertsItAndAnImageGoesToTheComposer)
{
    open();
    QSignalSpy images(state, &ComposerState::adoptingChanged);
    // The clipboard takes ownership of the data given to it, so it is not deleted here. Offering
    // text and an image together checks which one a paste prefers.
    auto *text = new QMimeData;
    text->setText(QStringLiteral("pasted"));
    text->setImageData(QImage(2, 2, QImage::Format_ARGB32));
    QGuiApplication::clipboard()->setMimeData(text);
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(prompt(), QStringLiteral("pasted"));
    EXPECT_EQ(images.size(), 0) << "a string wins over an image";

    QImage image(2, 2, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    auto *picture = new QMimeData;
    // Supplies encoded PNG bytes under their MIME type, with no text and no ready-made image, so
    // the paste has to take the image path.
    picture->setData(QStringLiteral("image/png"), png);
    QGuiApplication::clipboard()->setMimeData(picture);
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(prompt(), QStringLiteral("pasted"));
    EXPECT_EQ(images.size(), 1) << "the image is being read";
    // Reading has begun but not finished, so the strip must already show while the attachment list
    // is still to be filled.
    EXPECT_EQ(state->isAdopting(), 1);
    auto *strip = window->findChild<QQuickItem *>(QStringLiteral("composerAttachmentStrip"));
    ASSERT_TRUE(strip);
    EXPECT_TRUE(strip->isVisible());
    QSignalSpy attached(composer, SIGNAL(attachmentsEdited(QVariant)));
    ASSERT_TRUE(attached.wait(test::patienceMs()));
    ASSERT_EQ(state->attachments().size(), 1);
    EXPECT_EQ(state->attachments().first().name, QStringLiteral("Pasted image"));
}

TEST_F(ComposerFieldTest, WithoutSelectedMentionsLinksLoadAsPlainNames)
{
    // The link is turned into a plain name in both the field and the prompt, so the owner doesn't
    // keep a link the field no longer shows.
    open(QStringLiteral("to ") + adaLink, false);
    EXPECT_EQ(fieldText(), QStringLiteral("to @Ada"));
    EXPECT_EQ(prompt(), QStringLiteral("to @Ada")) << "the binding is rewritten once with plain names";
    EXPECT_TRUE(state->mentionCandidates().isEmpty());
}

TEST_F(ComposerFieldTest, TheOwnersNewTextIsAppliedButItsEchoIsNot)
{
    open();
    type("hello");
    // By now the typed text has been echoed back, so an empty prompt differs from what the field
    // last reported and must be applied as the owner's own change.
    composer->setProperty("prompt", QString());
    settle();
    EXPECT_EQ(fieldText(), QString()) << "clearing after sending empties the field";
    type("abc");
    // Text from the owner may contain links, and they load as tokens even though the field already
    // holds typed text.
    composer->setProperty("prompt", QStringLiteral("draft ") + adaLink);
    settle();
    EXPECT_EQ(fieldText(), QStringLiteral("draft @Ada"));
}

TEST_F(ComposerFieldTest, ThePopoverSearchesAndCommitsByKeys)
{
    open();
    auto model = [](const char *id) {
        return BackendModel(QString::fromUtf8(id), QString::fromUtf8(id), QStringLiteral("openai"), QStringLiteral("OpenAI"),
                            true, std::nullopt, {}, true);
    };
    // The selector button needs models to offer, so the list is set before looking for it.
    composer->setProperty("models", QVariant::fromValue(QList<BackendModel>{model("gpt-5"), model("gpt-5-mini")}));
    settle();
    auto *button = window->findChild<QQuickItem *>(QStringLiteral("model-selector"));
    ASSERT_TRUE(button && button->isVisible());
    QSignalSpy edits(composer, SIGNAL(selectedConfigurationEdited(QVariant)));
    QMetaObject::invokeMethod(button, "clicked");
    settle();
    // The composer sits at the window's bottom: the popover opens above its button.
    auto *search = window->findChild<QQuickItem *>(QStringLiteral("modelSearch"));
    ASSERT_TRUE(search && search->isVisible());
    // Both items are mapped into scene coordinates, because their own positions are relative to
    // different parents.
    const QRectF searchRect = search->mapRectToScene(QRectF(0, 0, search->width(), search->height()));
    EXPECT_LT(searchRect.bottom(), button->mapToScene(QPointF(0, 0)).y());
    EXPECT_GE(searchRect.top(), 0);
    // The keys go to the window rather than to the search field, so this also shows that opening
    // the popover moved the focus there.
    type("mini");
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    ASSERT_EQ(edits.size(), 1);
    EXPECT_EQ(edits.at(0).at(0).value<BackendSessionConfigurationChange>().model,
              BackendOverrideChange::set(QStringLiteral("gpt-5-mini")));
    // The window has no handler for this edit, so the test hands the selection back as an owner
    // would. Only then does the selector report the model, as pending.
    composer->setProperty("selectedConfiguration", edits.at(0).at(0));
    settle();
    EXPECT_EQ(composer->property("modelSelector").value<ModelSelectorState *>()->accessibilityValue(),
              QStringLiteral("Model GPT-5 Mini, pending"));
}

TEST_F(ComposerFieldTest, TheListAndTheMenusAreMadeWhenFirstShownAndWorkThen)
{
    open();
    // Searches the visual tree, whereas findChild follows QObject ownership. An item can be in one
    // and not the other, so the check below uses both before calling something absent.
    auto made = [&](const char *name) { return test::findItem(window->contentItem(), QString::fromUtf8(name)); };
    for (const char *name : {"completionSurface", "composerChooseFile", "modelPopover"})
        EXPECT_FALSE(window->findChild<QObject *>(QString::fromUtf8(name)) || made(name)) << name;
    // The strip's outer item exists from the start, but the content it loads does not.
    EXPECT_FALSE(made("composerAttachmentStrip")->property("item").value<QObject *>());

    type("hi @");
    QQuickItem *surface = made("completionSurface");
    ASSERT_TRUE(surface && surface->isVisible());
    // Targets the second row, so the click must commit the row under the pointer and not the one
    // selected by default.
    QQuickItem *row = made("completionRow-bot.bo");
    ASSERT_TRUE(row && row->isVisible());
    // The click position is in window coordinates, so the row's centre is mapped to the scene
    // first.
    QTest::mouseClick(window.get(), Qt::LeftButton, {},
                      row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
    settle();
    EXPECT_EQ(fieldText(), QStringLiteral("hi @Bo ")) << "a click on a row commits it";
    EXPECT_FALSE(surface->isVisible());

    QQuickItem *add = made("composerAddAttachment");
    QTest::mouseClick(window.get(), Qt::LeftButton, {},
                      add->mapToScene(QPointF(add->width() / 2, add->height() / 2)).toPoint());
    settle();
    QQuickItem *choose = made("composerChooseFile");
    ASSERT_TRUE(choose && choose->isVisible());
    EXPECT_EQ(choose->property("text").toString(), QStringLiteral("Choose Image…"));
}

// Return while the bot cannot take the message: a dialog of its own with the
// bot's reason, in the middle of the window, its text wrapped to its width.
TEST_F(ComposerFieldTest, ReturnWhileTheBotCannotTakeTheMessageSaysWhyInTheMiddleOfTheWindow)
{
    // Connected before open(), so that warnings raised while the QML loads are caught along with
    // later ones; the last check requires none at all.
    QStringList warned;
    QObject::connect(&host.engine, &QQmlEngine::warnings, &host.engine, [&](const QList<QQmlError> &warnings) {
        for (const QQmlError &warning : warnings)
            warned.append(warning.toString());
    });
    // A prompt is set so that the refusal comes from the connection, not from having nothing to
    // send.
    open(QStringLiteral("hello"));
    const QString reason = QStringLiteral("omp exited (code 1).\nNo models available. Use /login or set an API key "
                                          "environment variable, or name a model in its settings before you send again.");
    composer->setProperty("connection", QStringLiteral("notConnected"));
    composer->setProperty("unavailableReason", reason);
    settle();
    state->submit();
    settle();
    QObject *popup = window->findChild<QObject *>(QStringLiteral("attachFailure"));
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->property("title").toString(), QStringLiteral("Can't send this message"));
    auto *text = window->findChild<QQuickItem *>(QStringLiteral("composerFailureText"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->property("text").toString(), reason);
    const double width = popup->property("width").toDouble();
    EXPECT_LE(width, window->width());
    EXPECT_GT(text->height(), text->property("font").value<QFont>().pixelSize() * 2) << "the reason wraps";
    // A popup is not itself an item and can't map coordinates. Its content item's parent is the
    // visible frame, whose centre is compared with the window's, allowing 2 pixels for rounding.
    QQuickItem *frame = popup->property("contentItem").value<QQuickItem *>()->parentItem();
    ASSERT_TRUE(frame);
    const QPointF middle = frame->mapToScene(QPointF(frame->width() / 2, frame->height() / 2));
    EXPECT_NEAR(middle.x(), window->width() / 2.0, 2);
    EXPECT_NEAR(middle.y(), window->height() / 2.0, 2);
    EXPECT_EQ(warned, QStringList());
}

TEST_F(ComposerFieldTest, TheFailureAlertAndTheFilePickerAreMadeWhenFirstNeeded)
{
    open();
    EXPECT_FALSE(window->findChild<QObject *>(QStringLiteral("attachFailure")));
    EXPECT_FALSE(window->findChild<QObject *>(QStringLiteral("composerImporter")));

    // With nothing on the clipboard, pasteImage() has no image to read and must fail, which is
    // what first creates the alert.
    QGuiApplication::clipboard()->clear();
    state->pasteImage();
    settle();
    auto *alert = window->findChild<QObject *>(QStringLiteral("attachFailure"));
    ASSERT_TRUE(alert);
    EXPECT_TRUE(alert->property("visible").toBool());
    EXPECT_EQ(alert->property("title").toString(), QStringLiteral("Can't attach that"));
    QMetaObject::invokeMethod(alert, "accept");
    settle();
    EXPECT_TRUE(state->failure().isEmpty()) << "closing the alert dismisses the failure";
    // processEvents() leaves deferred deletions pending, so settle() alone would not remove the
    // closed alert. They are delivered here before checking that it is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window->findChild<QObject *>(QStringLiteral("attachFailure")));
}

} // namespace
} // namespace nemba
