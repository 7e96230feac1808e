/*
 * Checks how a setup run turns per-subject failures into stage statuses, issue lines and labels.
 * Both tests build their run through one helper and then change its stages directly. The first
 * finishes a stage for a table of outcomes and looks at what happens to the stages after it; the
 * second covers issue order and the fallbacks for missing titles.
 */
#include "LocalAgentDiscovery.h"

#include <gtest/gtest.h>

using namespace nemba;

namespace {

using SetupRunKind = GatewaySetupStageStatus::Kind;

// Failures are keyed by the generated "/home/N" keys, whose titles are "Bot N".
SetupRun runOf(qsizetype subjects, QHash<QString, QString> failures)
{
    QStringList keys;
    QStringList titles;
    for (qsizetype index = 0; index < subjects; ++index) {
        keys.append(QStringLiteral("/home/%1").arg(index));
        titles.append(QStringLiteral("Bot %1").arg(index));
    }
    // Three stages but two stage titles, so the last one has to fall back to its id as label.
    SetupRun run = SetupRun::starting(keys, {"first", "second", "third"}, titles, {"First", "Second"});
    run.failures = std::move(failures);
    return run;
}

} // namespace

TEST(SetupRun, FinishingAStageCountsSuccessesOverTheWholeRun)
{
    struct Case
    {
        const char *name;
        qsizetype subjects;
        QHash<QString, QString> failures;
        qsizetype expected;
        GatewaySetupStageStatus first;
        GatewaySetupStageStatus later; // the still pending stages afterwards
    };
    const GatewaySetupStageStatus pending{SetupRunKind::pending, std::nullopt};
    const GatewaySetupStageStatus skipped{SetupRunKind::failed, QStringLiteral("Skipped")};
    const QList<Case> cases{
        {"all succeed", 3, {}, 3, {SetupRunKind::done, std::nullopt}, pending},
        {"one of three fails", 3, {{"/home/1", "boom"}}, 3, {SetupRunKind::partial, QStringLiteral("1 of 3 could not be set up")}, pending},
        {"an earlier pass's success counts", 3, {{"/home/0", "a"}, {"/home/1", "b"}}, 2,
         {SetupRunKind::partial, QStringLiteral("1 of 2 could not be set up")}, pending},
        {"all fail", 2, {{"/home/1", "late"}, {"/home/0", "early"}}, 2, {SetupRunKind::failed, QStringLiteral("Bot 0: early")}, skipped},
        {"nothing to do", 0, {}, 0, {SetupRunKind::failed, QStringLiteral("Nothing to do.")}, skipped},
    };
    for (const Case &row : cases) {
        SetupRun run = runOf(row.subjects, row.failures);
        run.setStatus({SetupRunKind::running, std::nullopt}, "first");
        run.finish("first", row.expected);
        EXPECT_EQ(run.stages[0].status, row.first) << row.name;
        EXPECT_EQ(run.stages[1].status, row.later) << row.name;
        EXPECT_EQ(run.stages[2].status, row.later) << row.name;
    }
}

TEST(SetupRun, IssuesStatusesAndLabels)
{
    // A failure whose key matches no subject is left out of the issues.
    SetupRun run = runOf(3, {{"/home/2", "two"}, {"/home/0", "zero"}, {"/elsewhere", "no subject"}});
    EXPECT_EQ(run.issues(), (QStringList{"Bot 0: zero", "Bot 2: two"}));
    run.subjectTitles.clear();
    EXPECT_EQ(run.issues(), (QStringList{"/home/0: zero", "/home/2: two"})) << "the key stands in for a missing title";

    const SetupRun before = run;
    run.setStatus({SetupRunKind::done, std::nullopt}, "absent");
    EXPECT_EQ(run, before);
    run.setStatus({SetupRunKind::done, std::nullopt}, "second");
    // Only pending stages become "Skipped"; the second is already done and keeps its status.
    run.skipPending();
    EXPECT_EQ(run.stages[0].status, (GatewaySetupStageStatus{SetupRunKind::failed, QStringLiteral("Skipped")}));
    EXPECT_EQ(run.stages[1].status.kind, SetupRunKind::done);
    EXPECT_EQ(QStringList({run.stages[0].label(), run.stages[1].label(), run.stages[2].label()}),
              (QStringList{"First", "Second", "third"}));
}
