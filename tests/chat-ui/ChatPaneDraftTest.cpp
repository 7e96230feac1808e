/*
 * Checks the rules for a composer's pending choice of model and reasoning effort, which is stored
 * together with the bot it was made for. Free functions edit such a draft in place: they follow
 * the bot that the text addresses, take out parts the thread has taken over or reports, and remove
 * what the bot cannot take. A draft left without parts must equal a default one, so the
 * comparisons cover the whole draft and not just its selection.
 */
#include "ChatPaneDraft.h"

#include <gtest/gtest.h>

namespace nemba {
namespace {

const BackendID kAda{QStringLiteral("ada")};
const BackendID kBob{QStringLiteral("bob")};

BackendOverrideChange set(const char *value)
{
    return BackendOverrideChange::set(QString::fromUtf8(value));
}

ComposerConfigurationDraft draftFor(const BackendID &bot, std::optional<BackendOverrideChange> model,
                                    std::optional<BackendOverrideChange> effort)
{
    return {bot, {std::move(model), std::move(effort)}};
}

// The id also serves as the name. With `exact` false, reconciliation keeps no effort for the
// model, even one that is in its list.
BackendModel model(const char *id, bool available, QStringList efforts = {}, bool exact = true)
{
    return BackendModel(QString::fromUtf8(id), QString::fromUtf8(id), std::nullopt, std::nullopt, available,
                        std::nullopt, std::move(efforts), exact);
}

// A control the bot lacks stays empty, and its inherit flag then has no effect.
BackendSessionConfigurationCapabilities controls(bool model, bool modelInherits, bool effort, bool effortInherits)
{
    BackendSessionConfigurationCapabilities c{std::nullopt, std::nullopt};
    if (model)
        c.model = BackendConfigurationFieldCapabilities{BackendConfigurationApplication::sessionMutation, modelInherits};
    if (effort)
        c.reasoningEffort =
            BackendConfigurationFieldCapabilities{BackendConfigurationApplication::requestParameter, effortInherits};
    return c;
}

// An undecided route is not a different bot, so the draft survives it, while an ambiguous one
// clears it. A choice without a bot is dropped even when the route is resolved, since nothing ties
// it to that bot.
TEST(ChatPaneDraftTest, TheAddressedBotKeepsOrDropsTheChoice)
{
    const ComposerConfigurationDraft chosen = draftFor(kAda, set("fast"), std::nullopt);
    struct Case
    {
        const char *name;
        ComposerConfigurationDraft draft;
        ConfigurationBackendRoute route;
        bool kept;
    };
    const QList<Case> cases = {
        {"same bot", chosen, ConfigurationBackendRoute::resolved(kAda), true},
        {"another bot", chosen, ConfigurationBackendRoute::resolved(kBob), false},
        {"several candidates", chosen, ConfigurationBackendRoute::ambiguous(), false},
        {"still undecided", chosen, ConfigurationBackendRoute::unavailable(), true},
        {"a choice without a bot", {std::nullopt, chosen.selection}, ConfigurationBackendRoute::resolved(kAda), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ComposerConfigurationDraft draft = c.draft;
        chatPaneDraft::followRoute(draft, c.route);
        EXPECT_EQ(draft, c.kept ? c.draft : ComposerConfigurationDraft{});
    }
}

TEST(ChatPaneDraftTest, PartsTheThreadTookOverOrReportsGoAndTheBotWithTheLast)
{
    ComposerConfigurationDraft draft = draftFor(kAda, set("fast"), BackendOverrideChange::inherit());
    // Parts are compared one by one: "slow" is not the drafted "fast", so the model stays, while
    // the equal `inherit` goes. Empty parts, as in the next call, take nothing away.
    chatPaneDraft::dropTaken(draft, {set("slow"), BackendOverrideChange::inherit()});
    EXPECT_EQ(draft, draftFor(kAda, set("fast"), std::nullopt));
    chatPaneDraft::dropTaken(draft, {std::nullopt, std::nullopt});
    EXPECT_EQ(draft, draftFor(kAda, set("fast"), std::nullopt));

    // A report reflects `set` only as the same override, never as a known value.
    chatPaneDraft::dropReported(draft, {BackendConfiguredValue::known(QStringLiteral("fast")), {}});
    EXPECT_EQ(draft, draftFor(kAda, set("fast"), std::nullopt));
    chatPaneDraft::dropReported(draft, {BackendConfiguredValue::overridden(QStringLiteral("fast")), {}});
    EXPECT_EQ(draft, ComposerConfigurationDraft{});

    // `inherit` is reflected by any inherited report.
    draft = draftFor(kAda, BackendOverrideChange::inherit(), std::nullopt);
    chatPaneDraft::dropReported(draft, {BackendConfiguredValue::inherited(QStringLiteral("x")), {}});
    EXPECT_EQ(draft, ComposerConfigurationDraft{});
}

TEST(ChatPaneDraftTest, ReconciliationKeepsOnlyWhatTheBotCanTake)
{
    // The lists are chosen so that a surviving effort tells which model was consulted: "max" is
    // offered by "slow" alone and "high" by "fast" alone, while "low" is in the other three lists.
    const QList<BackendModel> models = {model("fast", true, {QStringLiteral("low"), QStringLiteral("high")}),
                                        model("slow", true, {QStringLiteral("max")}),
                                        model("loose", true, {QStringLiteral("low")}, false),
                                        model("off", false, {QStringLiteral("low")})};
    const auto all = controls(true, true, true, true);
    struct Case
    {
        const char *name;
        ComposerConfigurationDraft draft;
        // Holds, in order, the models, the default model, the controls, and the pending, accepted
        // and reported configurations. An effort without a drafted model is measured against the
        // pending model, else the accepted, the reported, the default, and last the first
        // available one.
        ChatPaneBotConfiguration bot;
        ComposerConfigurationDraft expected;
    };
    // With no models there is nothing to judge by, so the draft stays. With "off" the effort goes
    // too, though "fast" would take "low": it belongs to the model it was chosen with. A refused
    // `inherit` differs, as "low" is then measured against the default "fast" and stays. The
    // default "fast" lacks "max", so a lone "max" survives just where a higher-ranking source
    // names "slow".
    const QList<Case> cases = {
        {"no models: untouched", draftFor(kAda, set("gone"), set("any")), {{}, std::nullopt, {}, {}, {}, {}},
         draftFor(kAda, set("gone"), set("any"))},
        {"unavailable model takes the effort along", draftFor(kAda, set("off"), set("low")),
         {models, std::nullopt, all, {}, {}, {}}, {}},
        {"no model control drops a chosen model", draftFor(kAda, set("fast"), set("low")),
         {models, std::nullopt, controls(false, false, true, false), {}, {}, {}}, {}},
        {"inherit without inheritance goes, the effort stays",
         draftFor(kAda, BackendOverrideChange::inherit(), set("low")),
         {models, QStringLiteral("fast"), controls(false, false, true, false), {}, {}, {}},
         draftFor(kAda, std::nullopt, set("low"))},
        {"effort in the chosen model's exact list", draftFor(kAda, set("fast"), set("high")),
         {models, std::nullopt, all, {}, {}, {}}, draftFor(kAda, set("fast"), set("high"))},
        {"effort the chosen model lacks", draftFor(kAda, set("slow"), set("high")),
         {models, std::nullopt, all, {}, {}, {}}, draftFor(kAda, set("slow"), std::nullopt)},
        {"a model whose list is not exact keeps no effort", draftFor(kAda, set("loose"), set("low")),
         {models, std::nullopt, all, {}, {}, {}}, draftFor(kAda, set("loose"), std::nullopt)},
        {"effort alone is measured against the pending model", draftFor(kAda, std::nullopt, set("max")),
         {models, QStringLiteral("fast"), all, {set("slow"), std::nullopt}, {set("fast"), std::nullopt}, {}},
         draftFor(kAda, std::nullopt, set("max"))},
        {"else the accepted model", draftFor(kAda, std::nullopt, set("max")),
         {models, QStringLiteral("fast"), all, {}, {set("slow"), std::nullopt}, {}},
         draftFor(kAda, std::nullopt, set("max"))},
        {"else the reported model", draftFor(kAda, std::nullopt, set("max")),
         {models, QStringLiteral("fast"), all, {}, {}, {BackendConfiguredValue::known(QStringLiteral("slow")), {}}},
         draftFor(kAda, std::nullopt, set("max"))},
        {"else the default model", draftFor(kAda, std::nullopt, set("max")),
         {models, QStringLiteral("fast"), all, {}, {}, {}}, {}},
        {"an unavailable default falls back to the first available model", draftFor(kAda, std::nullopt, set("high")),
         {models, QStringLiteral("off"), all, {}, {}, {}}, draftFor(kAda, std::nullopt, set("high"))},
        {"inherit follows the inherited model", draftFor(kAda, BackendOverrideChange::inherit(), set("max")),
         {models, QStringLiteral("fast"), all, {}, {}, {BackendConfiguredValue::inherited(QStringLiteral("slow")), {}}},
         draftFor(kAda, BackendOverrideChange::inherit(), set("max"))},
        {"effort inherit needs inheritance", draftFor(kAda, set("fast"), BackendOverrideChange::inherit()),
         {models, std::nullopt, controls(true, false, true, false), {}, {}, {}},
         draftFor(kAda, set("fast"), std::nullopt)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ComposerConfigurationDraft draft = c.draft;
        chatPaneDraft::reconcile(draft, c.bot);
        EXPECT_EQ(draft, c.expected);
    }
}

TEST(ChatPaneDraftTest, OnlyTheDraftsOwnBotGetsTheChangeAndThePickerNeedsOneBot)
{
    const ComposerConfigurationDraft draft = draftFor(kAda, set("fast"), std::nullopt);
    EXPECT_EQ(chatPaneDraft::changeToSend(draft, ConfigurationBackendRoute::resolved(kAda)), draft.selection);
    EXPECT_EQ(chatPaneDraft::changeToSend(draft, ConfigurationBackendRoute::resolved(kBob)),
              BackendSessionConfigurationChange{});
    // Undecided is treated differently here than in followRoute(): the draft is kept for later,
    // but nothing of it is sent.
    EXPECT_EQ(chatPaneDraft::changeToSend(draft, ConfigurationBackendRoute::unavailable()),
              BackendSessionConfigurationChange{});

    ComposerConfigurationDraft picked;
    // Without one definite bot there is nothing to tie the choice to, so the selection is ignored.
    chatPaneDraft::select(picked, draft.selection, ConfigurationBackendRoute::ambiguous());
    EXPECT_EQ(picked, ComposerConfigurationDraft{});
    chatPaneDraft::select(picked, draft.selection, ConfigurationBackendRoute::resolved(kAda));
    EXPECT_EQ(picked, draft);
    // An empty selection clears the draft, bot included, even though the route is resolved.
    chatPaneDraft::select(picked, {}, ConfigurationBackendRoute::resolved(kAda));
    EXPECT_EQ(picked, ComposerConfigurationDraft{});
}

} // namespace
} // namespace nemba
