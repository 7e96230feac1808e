/*
 * Follows the model choice from raw ids to the popover. ComposerModelMenu holds the models,
 * capabilities and configurations, and pickerLogic() derives from it a ComposerModelPickerLogic,
 * which lays out rows and works out the change a pick would make. ModelSelectorState takes a menu,
 * keeps the highlight and the search, and emits the edited configuration on commit. The tests go
 * through these layers in that order, with display names first, and share the small builders in
 * the first anonymous namespace.
 */
#include "ComposerModelMenu.h"

#include <gtest/gtest.h>

namespace nemba {
namespace {

// The id doubles as the name. Without a provider, as by default, the section of a model has to
// come from its id.
BackendModel composerModelPickerModel(const char *id, QStringList efforts = {}, bool exact = true, bool available = true,
                   std::optional<QString> providerID = std::nullopt, std::optional<QString> providerName = std::nullopt)
{
    const QString name = QString::fromUtf8(id);
    return BackendModel(name, name, std::move(providerID), std::move(providerName), available, std::nullopt,
                        std::move(efforts), exact);
}

BackendOverrideChange composerModelPickerSet(const char *value)
{
    return BackendOverrideChange::set(QString::fromUtf8(value));
}

// Reduces rows to their ids, so one comparison checks both which rows exist and their order.
QStringList ids(const QList<ComposerModelPickerLogic::Row> &rows)
{
    QStringList out;
    for (const auto &row : rows)
        out.append(row.id());
    return out;
}

TEST(ComposerModelPickerTest, DisplayNames)
{
    // Two short numbers in a row join with a dot, so 4-5 reads 4.5, while an eight-digit number
    // stays a word of its own: 4-20250514 reads 4 20250514. A slash splits provider from model,
    // and each side is named separately. Outer spaces are trimmed, but a name of nothing but
    // spaces comes back unchanged, and the part behind the middle dot keeps its lower case.
    const std::pair<const char *, const char *> cases[] = {
        {"claude-3-5-sonnet-20241022", "Claude 3.5 Sonnet 20241022"},
        {"claude-3-opus-20240229", "Claude 3 Opus 20240229"},
        {"claude-sonnet-4-5-20250929", "Claude Sonnet 4.5 20250929"},
        {"claude-opus-4-20250514", "Claude Opus 4 20250514"},
        {"claude-opus-4-1", "Claude Opus 4.1"},
        {"claude-sonnet-4", "Claude Sonnet 4"},
        {"gpt-4o-mini", "GPT-4o Mini"},
        {"gpt_5", "GPT-5"},
        {"gpt", "GPT"},
        {"openai/gpt-4o", "Openai / GPT-4o"},
        {"deepseek-chat", "DeepSeek Chat"},
        {"glm-4.6", "GLM 4.6"},
        {"MiniMax-M2", "MiniMax M2"},
        {"mimo-v2 \u00b7 fast", "MiMo V2 \u00b7 fast"},
        {"Big Model 2", "Big Model 2"},
        {"  gpt-5 ", "GPT-5"},
        {"   ", "   "},
        {"grok-xAI", "Grok XAI"},
    };
    for (const auto &[name, shown] : cases)
        EXPECT_EQ(modelDisplayName(QString::fromUtf8(name)), QString::fromUtf8(shown)) << name;
    // Words are split at the underscore only where there is one, so xhigh stays a single word.
    EXPECT_EQ(effortDisplayName(QStringLiteral("x_high")), QStringLiteral("X High"));
    EXPECT_EQ(effortDisplayName(QStringLiteral("xhigh")), QStringLiteral("Xhigh"));
}

TEST(ComposerModelPickerTest, VisibleModelsDropLatestAliasesButTheDefault)
{
    ComposerModelMenu menu;
    // The word latest hides a model whatever its case, after a hyphen, a colon or an underscore,
    // and also at the front of the name. The id greatest stays, since it does not contain that
    // word.
    menu.models = {composerModelPickerModel("gpt-4o"), composerModelPickerModel("gpt-4o-latest"), composerModelPickerModel("llama3:latest"), composerModelPickerModel("Claude_Latest"),
                   composerModelPickerModel("latest-greatest"), composerModelPickerModel("greatest")};
    // Captures the menu by reference, so each call sees the defaultModelID set just before it.
    auto visibleIDs = [&] {
        QStringList out;
        for (const auto &m : menu.visibleModels())
            out.append(m.id());
        return out;
    };
    EXPECT_EQ(visibleIDs(), (QStringList{"gpt-4o", "greatest"}));
    // The default is exempt from the filter and keeps its place in the list instead of moving to
    // the front.
    menu.defaultModelID = QStringLiteral("gpt-4o-latest");
    EXPECT_EQ(visibleIDs(), (QStringList{"gpt-4o", "gpt-4o-latest", "greatest"}));
    // An id that matches no model falls back to the first one.
    menu.defaultModelID = QStringLiteral("nosuch");
    EXPECT_EQ(menu.defaultModel()->id(), QStringLiteral("gpt-4o"));
}

TEST(ComposerModelPickerTest, SectionsFollowTheFirstModelOfEachProvider)
{
    // Grouping goes by provider id, not by neighbourhood: gpt-5-mini joins gpt-5 although llama3
    // stands between them, and the section keeps the name from its first model, so Other is
    // ignored. With no provider given, the part before the slash serves as id. A lone slash leaves
    // that part empty, which leads to the nameless section called models.
    const auto sections = ModelMenuSection::sections(
        {composerModelPickerModel("gpt-5", {}, true, true, QStringLiteral("openai"), QStringLiteral("OpenAI")), composerModelPickerModel("llama3"),
         composerModelPickerModel("gpt-5-mini", {}, true, true, QStringLiteral("openai"), QStringLiteral("Other")), composerModelPickerModel("ollama/qwen3"),
         composerModelPickerModel("/")});
    ASSERT_EQ(sections.size(), 4);
    EXPECT_EQ(sections.at(0).id, QStringLiteral("openai"));
    EXPECT_EQ(sections.at(0).name, QStringLiteral("OpenAI"));
    EXPECT_EQ(sections.at(0).models.size(), 2);
    EXPECT_EQ(sections.at(1).name, providerDisplayName(QStringLiteral("llama3")));
    EXPECT_EQ(sections.at(2).id, QStringLiteral("ollama"));
    EXPECT_EQ(sections.at(3).id, QStringLiteral("models"));
    EXPECT_FALSE(sections.at(3).name);
}

// Three models that differ on purpose: gpt-5 is in effect and has three efforts, gpt-5-mini is the
// inherited one and has only low, and local-model is listed but not selectable. Tests below rely
// on these differences, so a change here shifts their row counts.
ComposerModelPickerLogic exampleLogic()
{
    ComposerModelPickerLogic logic;
    logic.sections = {{QStringLiteral("openai"), QStringLiteral("OpenAI"),
                       {composerModelPickerModel("gpt-5", {"low", "medium", "high"}), composerModelPickerModel("gpt-5-mini", {"low"})}},
                      {QStringLiteral("models"), std::nullopt, {composerModelPickerModel("local-model")}}};
    logic.effectiveModelID = QStringLiteral("gpt-5");
    logic.inheritedModelID = QStringLiteral("gpt-5-mini");
    logic.selectableModelIDs = {QStringLiteral("gpt-5"), QStringLiteral("gpt-5-mini")};
    logic.supportsModelInheritance = true;
    logic.reasoningCapabilities = BackendConfigurationFieldCapabilities{BackendConfigurationApplication::requestParameter, true};
    return logic;
}

TEST(ComposerModelPickerTest, RowsForASearch)
{
    ComposerModelPickerLogic logic = exampleLogic();
    // Effort rows hang under the effective model alone, which is why the low of gpt-5-mini gives
    // no row. The second section has no name and therefore no header.
    EXPECT_EQ(ids(logic.rows(QString())),
              (QStringList{"inherit-model", "header-openai", "gpt-5", "inherit-reasoning", "effort-low", "effort-medium",
                           "effort-high", "gpt-5-mini", "local-model"}));
    // A search of spaces counts as no search, so the inherit row is still on top.
    EXPECT_EQ(ids(logic.rows(QStringLiteral("  "))).first(), QStringLiteral("inherit-model"));
    // Filtering out gpt-5 takes its reasoning rows along, and the inherit row goes as soon as
    // there is a real search.
    EXPECT_EQ(ids(logic.rows(QStringLiteral("mini"))), (QStringList{"header-openai", "gpt-5-mini"}));
    // The seven are the header, gpt-5, the reasoning inherit row, three efforts and gpt-5-mini.
    EXPECT_EQ(ids(logic.rows(QStringLiteral("open"))).size(), 7) << "a section's name keeps it whole";
    EXPECT_EQ(ids(logic.rows(QStringLiteral("local"))), (QStringList{"local-model"}));
    // Without the capability the inherit row and the three efforts vanish, so 9 - 4 = 5 rows
    // remain.
    logic.reasoningCapabilities.reset();
    EXPECT_EQ(ids(logic.rows(QString())).size(), 5) << "no reasoning rows at all";
}

TEST(ComposerModelPickerTest, PickingAModelKeepsOnlyReasoningThatFits)
{
    ComposerModelPickerLogic logic = exampleLogic();
    const BackendSessionConfigurationChange high{std::nullopt, composerModelPickerSet("high")};
    // This field, not the change passed in, is what gets checked against the efforts of the picked
    // model. High is not among those of gpt-5-mini, so its reasoning is cleared; gpt-5 offers high
    // and keeps it.
    logic.modelActionReasoning = composerModelPickerSet("high");
    EXPECT_EQ(logic.selectingModel(QStringLiteral("gpt-5-mini"), high),
              (BackendSessionConfigurationChange{composerModelPickerSet("gpt-5-mini"), std::nullopt}));
    EXPECT_EQ(logic.selectingModel(QStringLiteral("gpt-5"), high), (BackendSessionConfigurationChange{composerModelPickerSet("gpt-5"), composerModelPickerSet("high")}));
    EXPECT_EQ(logic.selectingModel(QStringLiteral("local-model"), high), high) << "not selectable: unchanged";
    // The inherited model is gpt-5-mini, which lists only low, and high is dropped here as well.
    EXPECT_EQ(logic.inheritingModel(high), (BackendSessionConfigurationChange{BackendOverrideChange::inherit(), std::nullopt}));
    logic.modelActionReasoning = BackendOverrideChange::inherit();
    // An inherit request needs support for inheritance; without it the request is dropped even
    // though the model itself can be picked.
    logic.reasoningCapabilities->supportsInheritance = false;
    EXPECT_EQ(logic.selectingModel(QStringLiteral("gpt-5"), {std::nullopt, BackendOverrideChange::inherit()}),
              (BackendSessionConfigurationChange{composerModelPickerSet("gpt-5"), std::nullopt}));
    // With no reasoning to check, the reasoning of the incoming change passes through untouched,
    // even though gpt-5-mini does not list high.
    logic.modelActionReasoning.reset();
    EXPECT_EQ(logic.selectingModel(QStringLiteral("gpt-5-mini"), high), (BackendSessionConfigurationChange{composerModelPickerSet("gpt-5-mini"), composerModelPickerSet("high")}));
}

TEST(ComposerModelPickerTest, SelectionAndAccessibilityValue)
{
    struct Case {
        const char *modelName;
        BackendSessionConfiguration reported;
        BackendSessionConfigurationChange pending;
        QString expected;
    };
    // A pending change outranks the reported value: in the third case the model reads as pending
    // while the backend reports it as unknown. With no effective model the text ends after the
    // model part, even though reasoning is supported. An unknown effort reads as not set.
    const Case cases[] = {
        {"gpt-5", {BackendConfiguredValue::known(QStringLiteral("gpt-5")), BackendConfiguredValue::overridden(QStringLiteral("high"))},
         {}, QStringLiteral("Model GPT-5, confirmed, reasoning High, overridden")},
        {nullptr, {}, {}, QStringLiteral("Model Unknown model")},
        {"claude-sonnet-4-5", {BackendConfiguredValue::unknown(), BackendConfiguredValue::inherited(QStringLiteral("medium"))},
         {composerModelPickerSet("claude-sonnet-4-5"), std::nullopt},
         QStringLiteral("Model Claude Sonnet 4.5, pending, reasoning backend default, Medium, inherited")},
        {"gpt-5", {BackendConfiguredValue::overridden(QStringLiteral("gpt-5")), BackendConfiguredValue::unknown()}, {},
         QStringLiteral("Model GPT-5, overridden, reasoning not set")},
    };
    for (const Case &c : cases) {
        ComposerModelPickerLogic logic;
        // An engaged optional is enough for the reasoning part to appear, even with default values
        // inside.
        logic.reasoningCapabilities = BackendConfigurationFieldCapabilities{};
        if (c.modelName) {
            logic.sections = {{QStringLiteral("s"), std::nullopt, {composerModelPickerModel(c.modelName, {"medium", "high"})}}};
            logic.effectiveModelID = QString::fromUtf8(c.modelName);
        }
        logic.reportedConfiguration = c.reported;
        logic.pendingConfiguration = c.pending;
        EXPECT_EQ(logic.accessibilityValue(), c.expected);
    }

    ComposerModelPickerLogic logic = exampleLogic();
    logic.reportedConfiguration.model = BackendConfiguredValue::known(QStringLiteral("gpt-5"));
    EXPECT_TRUE(logic.isModelSelected(QStringLiteral("gpt-5")));
    EXPECT_EQ(labelWithState(QStringLiteral("GPT-5"), logic.modelState(), true), QStringLiteral("GPT-5, confirmed"));
    // A pending inherit takes the selection off the model row at once, although the backend still
    // reports gpt-5.
    logic.pendingConfiguration.model = BackendOverrideChange::inherit();
    EXPECT_FALSE(logic.isModelSelected(QStringLiteral("gpt-5")));
}

TEST(ComposerModelPickerTest, SelectorInputsFromTheComposer)
{
    ComposerModelMenu menu;
    // The last argument makes gpt-5 unavailable. It is the model requested below, so the menu has
    // to keep the request apart from the model in effect.
    menu.models = {composerModelPickerModel("gpt-4o", {"low", "medium"}), composerModelPickerModel("gpt-5", {"low", "medium"}, true, false)};
    menu.capabilities.reasoningEffort = BackendConfigurationFieldCapabilities{BackendConfigurationApplication::requestParameter, false};
    menu.selectedConfiguration = {composerModelPickerSet("gpt-5"), composerModelPickerSet("high")};
    const ComposerModelPickerLogic logic = menu.pickerLogic();
    EXPECT_EQ(logic.effectiveModelID, QStringLiteral("gpt-4o")) << "an unavailable request falls back to the default";
    EXPECT_EQ(menu.selectedConfiguration.model, composerModelPickerSet("gpt-5")) << "the request itself is kept";
    // High is not among the efforts of gpt-4o, the model in effect, so it would not apply.
    EXPECT_TRUE(menu.dropsReasoning());
    // The dropped effort still travels in this field, so picking another model can bring it back
    // if that model offers it.
    EXPECT_EQ(logic.modelActionReasoning, composerModelPickerSet("high"));
    EXPECT_FALSE(logic.pendingConfiguration.reasoningEffort) << "the selector sees no reasoning state";
    EXPECT_EQ(logic.pendingConfiguration.model, composerModelPickerSet("gpt-5"));
    EXPECT_EQ(logic.selectableModelIDs, (QSet<QString>{QStringLiteral("gpt-4o")}));

    // With no model requested the default gpt-4o is in effect, and it offers medium, so nothing is
    // dropped.
    menu.selectedConfiguration = {std::nullopt, composerModelPickerSet("medium")};
    EXPECT_FALSE(menu.dropsReasoning());
    // Without the model capability nothing can be picked or inherited, but the list stays
    // readable. Neither id names a provider, so each model forms a section of its own, which makes
    // two.
    menu.capabilities.model.reset();
    EXPECT_TRUE(menu.selectableModelIDs().isEmpty());
    EXPECT_FALSE(menu.pickerLogic().supportsModelInheritance);
    EXPECT_EQ(menu.pickerLogic().sections.size(), 2) << "the sections are still shown";
}

} // namespace
} // namespace nemba

#include "ModelSelectorState.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

namespace nemba {
namespace {

TEST(ComposerModelPopoverTest, HighlightMovesOverChoosableRowsAndCommitsWriteTheSelection)
{
    ModelSelectorState selector;
    // Attached before the first menu arrives, so the tester also watches the model being filled.
    // In Fatal mode a wrong reset, insert or remove signal aborts the run.
    QAbstractItemModelTester tester(selector.rows(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    ComposerModelMenu menu;
    menu.models = {composerModelPickerModel("gpt-5", {"low", "x_high"}, true, true, QStringLiteral("openai"), QStringLiteral("OpenAI")),
                   composerModelPickerModel("gpt-5-mini", {}, true, false, QStringLiteral("openai")), composerModelPickerModel("o3-mini", {}, true, true, QStringLiteral("openai"))};
    menu.capabilities.model = BackendConfigurationFieldCapabilities{BackendConfigurationApplication::sessionMutation, true};
    menu.capabilities.reasoningEffort = BackendConfigurationFieldCapabilities{BackendConfigurationApplication::requestParameter, false};
    menu.reportedConfiguration.model = BackendConfiguredValue::inherited(QStringLiteral("gpt-5"));
    selector.setMenu(menu);
    // Created after setMenu, so the counts below cover only what the commits emit.
    QSignalSpy edits(&selector, &ModelSelectorState::selectedConfigurationEdited);

    selector.open();
    EXPECT_EQ(selector.highlightedID(), QStringLiteral("inherit-model")) << "the model follows the bot's default";
    const auto &rows = selector.rows()->rows();
    // Rows 0 to 6 are the inherit row, the provider header, gpt-5, its efforts low and x_high,
    // gpt-5-mini and o3-mini. Reasoning cannot be inherited here, so it has no inherit row.
    ASSERT_EQ(rows.size(), 7);
    EXPECT_EQ(rows.at(4).title, QStringLiteral("X High"));
    EXPECT_TRUE(rows.at(4).indented);
    EXPECT_EQ(rows.at(5).tooltip, QStringLiteral("This model is unavailable."));
    EXPECT_EQ(rows.at(0).accessibleText, QStringLiteral("Use backend default, inherited"));

    selector.moveHighlight(-1);
    EXPECT_EQ(selector.highlightedID(), QStringLiteral("inherit-model")) << "stops at the top";
    // Three steps are enough because the header cannot be highlighted: gpt-5, effort-low,
    // effort-x_high.
    for (int i = 0; i < 3; ++i)
        selector.moveHighlight(1);
    EXPECT_EQ(selector.highlightedID(), QStringLiteral("effort-x_high"));
    selector.commitHighlighted();
    ASSERT_EQ(edits.size(), 1);
    // Only the effort is set. The model part stays empty, so the model goes on following the
    // backend default.
    EXPECT_EQ(edits.last().at(0).value<BackendSessionConfigurationChange>(),
              (BackendSessionConfigurationChange{std::nullopt, composerModelPickerSet("x_high")}));
    selector.moveHighlight(1);
    EXPECT_EQ(selector.highlightedID(), QStringLiteral("o3-mini")) << "the unavailable model is skipped";
    selector.hover(QStringLiteral("gpt-5-mini"));
    EXPECT_EQ(selector.highlightedID(), QStringLiteral("o3-mini")) << "hovering a disabled row changes nothing";

    // The rows left are the header, gpt-5-mini and o3-mini. The first two cannot be navigated to,
    // so the highlight lands on the third row.
    selector.setQuery(QStringLiteral("mini"));
    EXPECT_EQ(selector.highlightedID(), QStringLiteral("o3-mini")) << "the first navigable row of the search";
    EXPECT_EQ(selector.rows()->rowCount(), 3);
    selector.commitHighlighted();
    EXPECT_EQ(edits.last().at(0).value<BackendSessionConfigurationChange>(),
              (BackendSessionConfigurationChange{composerModelPickerSet("o3-mini"), std::nullopt}))
        << "x_high does not fit o3-mini";
    // With no rows there is nothing to highlight and the id becomes empty, while the button title
    // still shows the model committed before.
    selector.setQuery(QStringLiteral("zzz"));
    EXPECT_EQ(selector.rows()->rowCount(), 0);
    EXPECT_EQ(selector.highlightedID(), QString());
    EXPECT_EQ(selector.buttonTitle(), QStringLiteral("O3 Mini"));
}

} // namespace
} // namespace nemba
