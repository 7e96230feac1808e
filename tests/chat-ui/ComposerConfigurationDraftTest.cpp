/*
 * These tests cover a model or reasoning choice that waits in the composer until a bot takes it
 * over. One checks the field-by-field subtraction of what was taken; the other follows a single
 * draft through adopt and reconcile, where each step starts from the state the last one left.
 */
#include "ComposerConfigurationDraft.h"

#include <gtest/gtest.h>

namespace nemba {
namespace {

using Change = std::optional<BackendOverrideChange>;

BackendOverrideChange composerConfigurationDraftSet(const char *value)
{
    return BackendOverrideChange::set(QString::fromUtf8(value));
}

BackendSessionConfigurationChange modelChange(Change model)
{
    return {std::move(model), std::nullopt};
}

TEST(ComposerConfigurationDraftTest, RemainderDropsWhatTheBotTookOver)
{
    struct Case {
        Change selected;
        Change taken;
        Change expected;
    };
    // Only an equal change cancels the selection, and case matters: «GPT-5» does not cancel
    // «gpt-5». Inheriting is a choice in its own right, distinct from no change at all.
    const Case cases[] = {
        {composerConfigurationDraftSet("gpt-5"), composerConfigurationDraftSet("gpt-5"), std::nullopt},
        {composerConfigurationDraftSet("gpt-5"), composerConfigurationDraftSet("gpt-4o"), composerConfigurationDraftSet("gpt-5")},
        {composerConfigurationDraftSet("gpt-5"), composerConfigurationDraftSet("GPT-5"), composerConfigurationDraftSet("gpt-5")},
        {BackendOverrideChange::inherit(), BackendOverrideChange::inherit(), std::nullopt},
        {BackendOverrideChange::inherit(), composerConfigurationDraftSet("gpt-5"), BackendOverrideChange::inherit()},
        {composerConfigurationDraftSet("gpt-5"), std::nullopt, composerConfigurationDraftSet("gpt-5")},
        {std::nullopt, composerConfigurationDraftSet("gpt-5"), std::nullopt},
    };
    for (const Case &c : cases) {
        // Both fields hold the same selection but only the model is taken, so the effort must
        // survive every case.
        const auto result = ComposerConfigurationDraft::remainder({c.selected, c.selected}, {c.taken, std::nullopt});
        EXPECT_EQ(result.model, c.expected);
        EXPECT_EQ(result.reasoningEffort, c.selected) << "the other field is compared on its own";
    }
}

TEST(ComposerConfigurationDraftTest, AdoptAndReconcileKeepAChoiceToItsBot)
{
    const BackendID first{QStringLiteral("first")};
    const BackendID second{QStringLiteral("second")};

    ComposerConfigurationDraft draft;
    draft.adopt(modelChange(composerConfigurationDraftSet("gpt-5")), first);
    EXPECT_EQ(draft.backendID, first);

    draft.reconcile(std::nullopt);
    EXPECT_FALSE(draft.isEmpty()) << "no addressed bot yet keeps the choice";
    draft.reconcile(first);
    EXPECT_FALSE(draft.isEmpty());
    // A different bot clears the whole draft, including its backend ID, so the choice can't carry
    // over to it.
    draft.reconcile(second);
    EXPECT_EQ(draft, ComposerConfigurationDraft{});

    // A choice without a bot to belong to is not kept.
    draft.adopt(modelChange(composerConfigurationDraftSet("gpt-5")), std::nullopt);
    EXPECT_EQ(draft, ComposerConfigurationDraft{});
    draft.adopt(modelChange(composerConfigurationDraftSet("gpt-5")), first);
    draft.adopt({}, first);
    EXPECT_EQ(draft, ComposerConfigurationDraft{}) << "an empty selection clears even with a bot";
}

} // namespace
} // namespace nemba
