/*
 * Exercises RoutineEditorModel from its field checks to the saved draft. Each test calls open,
 * which sets up a new editor on the fixture's surface for a new or an existing routine, then fills
 * the fields through setters and reads back what the sheet would show. Saving goes to the fake
 * bot, which keeps the draft in drafts and may be given a gate or an error first. The result comes
 * back through the saved callback, which fills the saved list.
 */
#include "RoutineViewsFixture.h"

#include "RoutineEditorModel.h"

#include "BackendError.h"

#include <gmock/gmock.h>

namespace nemba::test {
namespace {

class RoutineEditorTest : public RoutineViewsFixture
{
protected:
    std::unique_ptr<RoutineEditorModel> editor;
    // Pairs of routine id and bot id, in the order the callback reported them.
    QList<std::pair<QString, QString>> saved;

    // Without a bot the editor shows its bot picker; without a routine it makes a new one. The
    // callback captures the test and not the editor, so it can still report after the editor is
    // destroyed.
    void open(std::optional<BackendID> initialBot, std::optional<BackendRoutine> editing = std::nullopt)
    {
        editor = std::make_unique<RoutineEditorModel>();
        editor->setUp(*surface, std::move(initialBot), std::move(editing),
                      [this](const BackendRoutine &routine, const BackendID &bot) {
                          saved.append({routine.id, bot.rawValue});
                      });
        // Lets the bot's chats arrive, which originEntries needs to be complete.
        pumpEvents();
    }

    QStringList originTitles() const
    {
        QStringList titles;
        for (const QVariant &entry : editor->originEntries())
            titles.append(entry.toMap().value(QStringLiteral("title")).toString());
        return titles;
    }

    // Without an origin this is an ordinary chat. One with the origin "routine" is left out of the
    // editor's choices.
    static BackendSession chat(const QString &id, std::optional<BackendSessionOrigin> origin = std::nullopt)
    {
        BackendSession session;
        session.id = id;
        session.title = QStringLiteral("Chat ") + id;
        session.origin = origin;
        return session;
    }
};

TEST_F(RoutineEditorTest, CanSaveNeedsABotANameAPromptAndATiming)
{
    open(botA->id());
    struct Case
    {
        const char *name;
        QString title;
        QString prompt;
        QString kind;
        qint64 count;
        QString cron;
        bool canSave;
    };
    // Count and cron matter only for their own kind: an empty cron does not stop "daily", and a
    // count of 0 stops "every". Cron fields are split on runs of spaces, so " 0  9 * * 7 " gives
    // 0, 9, *, *, 7 and passes, while "0 9 * *" has only four.
    const QList<Case> cases = {
        {"all there", "News", "Summarize", "daily", 1, "", true},
        {"blank name", " \n\t", "Summarize", "daily", 1, "", false},
        {"blank prompt", "News", "\n \n", "daily", 1, "", false},
        {"every 0", "News", "Summarize", "every", 0, "", false},
        {"every 2", "News", "Summarize", "every", 2, "", true},
        {"four cron fields", "News", "Summarize", "custom", 1, "0 9 * *", false},
        {"five cron fields", "News", "Summarize", "custom", 1, " 0  9 * * 7 ", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One editor serves all cases, so every field is set each time; otherwise a value from the
        // case before would leak into the next.
        editor->setName(c.title);
        editor->setPrompt(c.prompt);
        editor->setKind(c.kind);
        editor->setCount(c.count);
        editor->setCron(c.cron);
        EXPECT_EQ(editor->canSave(), c.canSave);
    }
    EXPECT_FALSE(editor->showsBotPicker());
    EXPECT_FALSE(editor->showsActive());
    EXPECT_EQ(editor->title(), QStringLiteral("New routine"));

    // Takes away the only permission the fixture gave, before opening, so that the picker has no
    // bot to preselect.
    allowRoutines(botA->id(), false);
    open(std::nullopt);
    EXPECT_TRUE(editor->showsBotPicker());
    EXPECT_EQ(editor->botID(), QString()) << "no bot manages routines";
    // Name and prompt are filled in so that neither of them can be the reason why saving is
    // refused.
    editor->setName(QStringLiteral("News"));
    editor->setPrompt(QStringLiteral("Summarize"));
    EXPECT_FALSE(editor->canSave());
}

TEST_F(RoutineEditorTest, UnitLabelsAndTheCronReading)
{
    open(botA->id());
    editor->setCount(1);
    EXPECT_EQ(editor->unitLabels(), (QStringList{"minute", "hour", "day"}));
    editor->setCount(3);
    EXPECT_EQ(editor->unitLabels(), (QStringList{"minutes", "hours", "days"}));

    const QList<std::pair<QString, QString>> readings = {
        {" \t", "Five fields: minute, hour, day of month, month, weekday."},
        {"0 9 * * *", CronPattern::daily(9, 0).summary()},
        {"0 9 * * 7", "Runs on this cron expression; the bot confirms it when saving."},
        {"*/5 * * *", "Not a cron expression yet: five fields, separated by spaces."},
    };
    for (const auto &[cron, reading] : readings) {
        editor->setCron(cron);
        EXPECT_EQ(editor->cronReading(), reading) << cron.toStdString();
    }
}

TEST_F(RoutineEditorTest, AnswerChatsKeepTheRoutinesOwnAsCurrentChatAndFollowTheBot)
{
    botA->sessions = {chat("1"), chat("run", BackendSessionOrigin::routine), chat("2")};
    BackendRoutine editing = viewRoutine(QStringLiteral("r"));
    // An id that is not among the bot's chats. It must appear as "Current chat" and stay in the
    // draft, or saving an unrelated edit would lose the routine's chat.
    editing.originSessionID = QStringLiteral("gone");
    open(botA->id(), editing);
    EXPECT_EQ(originTitles(), (QStringList{"Nowhere in Nemba", "Current chat", "Chat 1", "Chat 2"}));
    EXPECT_EQ(editor->originSessionIDText(), QStringLiteral("gone"));
    EXPECT_EQ(editor->draft().originSessionID, QStringLiteral("gone"));
    EXPECT_TRUE(editor->showsActive());
    EXPECT_EQ(editor->title(), QStringLiteral("Edit routine"));

    // Another bot: the chosen chat goes; a load overtaken by a later change is dropped.
    botB->sessionsError = std::make_exception_ptr(BackendError::server(QStringLiteral("No list.")));
    // The list of botB fails, so only the fixed first entry remains, and the id kept for botA must
    // not be carried over.
    editor->setBotID(QStringLiteral("b"));
    pumpEvents();
    EXPECT_EQ(editor->originSessionIDText(), QString());
    EXPECT_EQ(originTitles(), QStringList{"Nowhere in Nemba"}) << "a failed list counts as empty";
}

TEST_F(RoutineEditorTest, SavingSendsTheDraftReloadsAndReportsEvenAfterTheSheetWent)
{
    open(botA->id());
    // Name and prompt are trimmed differently. The name loses its leading tab but keeps the space
    // and line break at its end, while the prompt loses white space at both ends.
    editor->setName(QStringLiteral("\tNews \n"));
    editor->setPrompt(QStringLiteral("  Summarize\n"));
    editor->setKind(QStringLiteral("weekly"));
    // Weekday 1 at 8:30 becomes "30 8 * * 1": minute and hour first, the weekday last.
    editor->setWeekday(1);
    editor->setHour(8);
    editor->setMinute(30);
    AsyncResult<void> gate;
    botA->changeGate = gate;
    editor->save();
    EXPECT_EQ(editor->confirmLabel(), QStringLiteral("Saving…"));
    EXPECT_FALSE(editor->canSave());
    // The sheet goes while the bot still holds the request; the save, the reload and the callback
    // must finish without it.
    editor.reset();
    botA->changeGate.reset();
    gate.resolve();
    pumpEvents();
    ASSERT_EQ(botA->drafts.size(), 1);
    const BackendRoutineDraft &draft = botA->drafts.first();
    EXPECT_EQ(draft.name, QStringLiteral("News \n")) << "the name keeps its line break";
    EXPECT_EQ(draft.prompt, QStringLiteral("Summarize"));
    EXPECT_EQ(draft.timing.asCron()->expression, QStringLiteral("30 8 * * 1"));
    EXPECT_TRUE(draft.isEnabled);
    // The id "made" comes from the bot's answer, as the draft was given none.
    EXPECT_EQ(saved, (QList<std::pair<QString, QString>>{{"made", "a"}}));
    EXPECT_TRUE(store().routine(QStringLiteral("made"), botA->id())) << "the store was reloaded first";
}

TEST_F(RoutineEditorTest, AFailedSaveShowsItsTextAndAllowsAnotherTry)
{
    open(botA->id());
    editor->setName(QStringLiteral("News"));
    editor->setPrompt(QStringLiteral("Summarize"));
    botA->changeError = std::make_exception_ptr(BackendError::server(QStringLiteral("Try later.")));
    int dismissed = 0;
    // Counts closings, so the test can tell a sheet that stays open after a failure from one that
    // closes after success.
    QObject::connect(editor.get(), &RoutineEditorModel::dismissed, [&] { ++dismissed; });
    editor->save();
    pumpEvents();
    EXPECT_EQ(editor->failure(), QStringLiteral("Try later."));
    EXPECT_TRUE(editor->canSave());
    EXPECT_EQ(editor->name(), QStringLiteral("News"));
    EXPECT_EQ(dismissed, 0);
    botA->changeError = nullptr;
    // Nothing is typed again: the second try relies on the fields having survived the first, and
    // it must also clear the old failure text.
    editor->save();
    pumpEvents();
    EXPECT_EQ(editor->failure(), QString());
    EXPECT_EQ(dismissed, 1);
}

} // namespace
} // namespace nemba::test
