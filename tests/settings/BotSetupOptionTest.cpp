/*
 * Checks which bots the setup list offers, in what order and with what marks, and which option a
 * backend kind leads to.
 */
#include "BotSetupOption.h"

#include <gtest/gtest.h>

namespace nemba {
namespace {

QStringList kindsOf(const QList<BotSetupOption> &options)
{
    QStringList kinds;
    for (const BotSetupOption &option : options)
        kinds.append(option.id());
    return kinds;
}

TEST(BotSetupOptionTest, TheListFollowsTheOmpSwitch)
{
    EXPECT_EQ(kindsOf(BotSetupOption::all(false)),
              (QStringList{QStringLiteral("nemba"), QStringLiteral("hermes"), QStringLiteral("openclaw")}));
    EXPECT_EQ(kindsOf(BotSetupOption::all(true)),
              (QStringList{QStringLiteral("nemba"), QStringLiteral("hermes"), QStringLiteral("openclaw"), QStringLiteral("omp")}));
    EXPECT_EQ(BotSetupOption::all(true), BotSetupOption::all(true)) << "separate calls give equal options";
    // With the switch on, the indexes are 0 nemba, 1 hermes, 2 openclaw and 3 omp, so the first
    // and the last are the experimental ones.
    const QList<BotSetupOption> all = BotSetupOption::all(true);
    EXPECT_TRUE(all.at(0).isExperimental);
    EXPECT_FALSE(all.at(1).isExperimental);
    EXPECT_FALSE(all.at(2).isExperimental);
    EXPECT_TRUE(all.at(3).isExperimental);
    EXPECT_FALSE(all.at(0).website);
    EXPECT_TRUE(all.at(1).website);
    EXPECT_FALSE(all.at(3).website);
}

TEST(BotSetupOptionTest, ForKindFallsBackToTheBuiltInBot)
{
    struct Case
    {
        BackendKind kind;
        const char *expected;
    };
    // The match is exact: "Hermes" with a capital is not hermes and falls back to nemba, as does
    // responses, which the list does not offer. omp is found although no switch is passed here.
    const Case cases[] = {
        {BackendKind::omp(), "omp"},
        {BackendKind::hermes(), "hermes"},
        {BackendKind::responses(), "nemba"},
        {BackendKind{QStringLiteral("Hermes")}, "nemba"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(BotSetupOption::forKind(c.kind).id(), QString::fromLatin1(c.expected)) << c.kind.rawValue.toStdString();
}

} // namespace
} // namespace nemba
