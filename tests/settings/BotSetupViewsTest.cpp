#include "QmlViewHost.h"

#include "AddBotFlow.h"
#include "GatewaySettingsModel.h"
#include "NembaAgentEditorModel.h"
#include "NembaProviderRowModel.h"

#include "BotSetupFakes.h"
#include "TestSupport.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

namespace nemba::test {
namespace {

// The Bots pane's content for this computer, the add-bot sheet and both
// roster editors offscreen over the gateway settings model with fakes behind
// it; images land in NEMBA_SHOTS when it is set.
class BotSetupViewsTest : public ::testing::Test
{
protected:
    QmlViewHost host;
    QQmlEngine &engine = host.engine;
    BotSetupRig rig;
    std::unique_ptr<GatewaySettingsModel> model;
    std::unique_ptr<QQuickWindow> window;

    void SetUp() override
    {
        rig.roster.stored = {{"n1", "nemba", "Nova", {}, {}, {}, {}, QStringLiteral("nemba")},
                             {"c1", "openclaw", "Claw", "ws://127.0.0.1:18789", {}, {}, {}, {}}};
        rig.nembaSetup.readyProviders = {NembaProviderChoice::ollama};
        model = std::make_unique<GatewaySettingsModel>(rig.services(), GatewaySettingsModel::Callbacks{});
        QObject::connect(&engine, &QQmlEngine::warnings, [](const QList<QQmlError> &warnings) {
            for (const QQmlError &warning : warnings)
                ADD_FAILURE() << warning.toString().toStdString();
        });
        engine.rootContext()->setContextProperty(QStringLiteral("gateway"), model.get());
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport QtQuick.Controls\nimport Nemba.Ui\nimport Nemba.Settings\n"
                          "ApplicationWindow { width: 620; height: 720; visible: true; color: Theme.windowColor\n"
                          "  ScrollView { anchors.fill: parent; anchors.margins: 20\n"
                          "    BotsPane { width: 580; model: QtObject { property var gatewaySettings: gateway;"
                          " property var botSections: null; function connectBot() {} } } }\n"
                          "  AddBotSheet { flow: gateway.sheet }\n"
                          "  NembaAgentEditorSheet { editor: gateway.nembaEditor }\n"
                          "  GatewayAgentEditorSheet { editor: gateway.gatewayEditor }\n"
                          "}",
                          QUrl::fromLocalFile(QStringLiteral("/nemba-test/BotSetup.qml")));
        window.reset(qobject_cast<QQuickWindow *>(component.create()));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        settle();
    }

    void settle() { pumpEvents(); }

    static QQuickItem *findItem(QQuickItem *item, const QString &name)
    {
        if (item->objectName() == name)
            return item;
        for (QQuickItem *child : item->childItems()) {
            if (QQuickItem *found = findItem(child, name))
                return found;
        }
        return nullptr;
    }

    QQuickItem *find(const QString &name) { return findItem(window->contentItem(), name); }

    // The text of every visible item of that name, in item order.
    QStringList visibleTexts(const QString &name)
    {
        QStringList texts;
        const std::function<void(QQuickItem *)> visit = [&](QQuickItem *item) {
            if (!item->isVisible())
                return;
            if (item->objectName() == name)
                texts.append(item->property("text").toString());
            for (QQuickItem *child : item->childItems())
                visit(child);
        };
        visit(window->contentItem());
        return texts;
    }

    // Items by their visibility; sheets (popups, outside the item tree) by theirs.
    bool shows(const QString &name)
    {
        if (QQuickItem *item = find(name))
            return item->isVisible();
        const QObject *popup = window->findChild<QObject *>(name);
        return popup && popup->property("visible").toBool();
    }

    void shot(const QString &name)
    {
        settle();
        EXPECT_FALSE(test::saveShot(*window, name).isNull());
    }
};

TEST_F(BotSetupViewsTest, PaneListsThisComputersBotsAndTheKindsToAdd)
{
    EXPECT_TRUE(shows("localBotsSection"));
    EXPECT_TRUE(shows("setup-nemba"));
    EXPECT_TRUE(shows("setup-openclaw"));
    EXPECT_FALSE(find("setup-omp"));
    shot("bot-setup-pane");

    QMetaObject::invokeMethod(find("setup-hermes"), "clicked");
    settle();
    ASSERT_TRUE(model->sheet());
    EXPECT_TRUE(shows("addBotSheet"));
    EXPECT_TRUE(shows("focusedSection"));
    EXPECT_FALSE(shows("foundSection"));
    shot("add-bot-focused-hermes");
}

TEST_F(BotSetupViewsTest, AddBotSheetShowsFoundBotsThenTheirSetup)
{
    rig.discovery.hermes->nextLaunchable = {{std::nullopt, QUrl::fromLocalFile("/home/u/.hermes"), QStringLiteral("/py")}};
    rig.discovery.hermes->nextWithoutCommand = {{QStringLiteral("lab"), QUrl::fromLocalFile("/x"), std::nullopt}};
    model->lookAgain();
    settle();
    EXPECT_TRUE(shows("foundSection"));
    EXPECT_TRUE(shows("foundRow0"));
    EXPECT_EQ(model->sheet()->confirmLabel(), "Next");
    shot("add-bot-found");
    rig.discovery.hermes->setUpGate = AsyncResult<void>();
    model->sheet()->confirm();
    settle();
    EXPECT_TRUE(shows("setupStages"));
    ASSERT_TRUE(rig.discovery.hermes->run());
    SetupRun run = *rig.discovery.hermes->run();
    run.setStatus({GatewaySetupStageStatus::Kind::running, std::nullopt}, "startHermes");
    run.failures.insert(run.subjects.first(), "No model provider is configured. Add one in Hermes, then try again.");
    rig.discovery.hermes->setRun(run);
    settle();
    EXPECT_EQ(visibleTexts("setupHeader"), (QStringList{"Setting up Hermes", "Hermes issues"}));
    EXPECT_EQ(visibleTexts("stageLabel"), (QStringList{"Starting gateway", "Adding bots"}));
    EXPECT_EQ(visibleTexts("setupIssueText"),
              QStringList{"Hermes: No model provider is configured. Add one in Hermes, then try again."});
    shot("add-bot-setting-up");
    rig.discovery.hermes->setUpGate->resolve();
    settle();
}

TEST_F(BotSetupViewsTest, BuiltInFormInTheSheetAndTheEditor)
{
    model->openSetup("nemba");
    settle();
    AddBotFlow *sheet = model->sheet();
    ASSERT_TRUE(sheet);
    sheet->chooseModel(static_cast<int>(NembaModelChoice::qwen38));
    settle();
    EXPECT_TRUE(shows("nembaMemoryRow"));
    EXPECT_TRUE(find("nembaMemoryAdvice")->property("text").toString().endsWith("about 18 GB"));
    EXPECT_FALSE(shows("nembaReasoningPicker")) << "the setup host has no reasoning picker";
    shot("add-bot-configure-nemba");
    sheet->cancel();
    settle();
    model->closeSheet();

    rig.nembaSetup.storedModel = NembaModelChoice::claudeSonnet;
    model->openEditor("n1");
    settle();
    EXPECT_TRUE(shows("nembaAgentEditor"));
    EXPECT_TRUE(shows("nembaReasoningPicker"));
    EXPECT_TRUE(shows("nembaProviderSection")) << "Anthropic is not ready";
    shot("nemba-editor");
    model->closeEditor();
    settle();
}

TEST_F(BotSetupViewsTest, TheSheetsProviderSectionOffersTheChosenModelsProvider)
{
    rig.nembaSetup.useProviderStore();
    model->openSetup("nemba");
    settle();
    model->sheet()->chooseModel(static_cast<int>(NembaModelChoice::gptSol));
    settle();
    ASSERT_TRUE(shows("providerRow-openai"));
    QMetaObject::invokeMethod(find("providerSetUp"), "clicked");
    settle();
    EXPECT_TRUE(shows("providerChooseKey"));
    EXPECT_TRUE(shows("providerSignInButton"));
    EXPECT_FALSE(shows("providerKeyField")) << "OpenAI asks for the sign-in method first";
    shot("add-bot-configure-nemba-openai");
}

TEST_F(BotSetupViewsTest, TheEditorsProviderSectionSetsUpItsProviderAndRestartsTheBuiltInBots)
{
    rig.nembaSetup.useProviderStore();
    rig.nembaSetup.storedModel = NembaModelChoice::claudeSonnet;
    model->openEditor("n1");
    settle();
    ASSERT_TRUE(shows("providerRow-anthropic")) << "Anthropic is not ready";
    QMetaObject::invokeMethod(find("providerSetUp"), "clicked");
    settle();
    ASSERT_TRUE(shows("providerKeyField"));
    EXPECT_EQ(find("providerKeyField")->property("placeholderText").toString(), "Token or API key");
    model->nembaEditor()->providerRow()->setProperty("key", "sk-ant-1");
    QMetaObject::invokeMethod(find("providerSave"), "clicked");
    settle();
    // The row's dialog holds its buttons; the dialog itself is no item.
    QQuickItem *saveAndRestart = find("providerSaveAndRestart");
    ASSERT_TRUE(saveAndRestart);
    EXPECT_TRUE(saveAndRestart->isVisible()) << "Nova is a built-in bot";
    shot("nemba-editor-provider-restart");
    QMetaObject::invokeMethod(saveAndRestart, "clicked");
    settle();
    EXPECT_FALSE(saveAndRestart->isVisible());
    EXPECT_EQ(visibleTexts("providerSavedLabel"), QStringList{"API key saved"});
    EXPECT_EQ(rig.roster.restarted, QStringList{"n1"});
    shot("nemba-editor-provider-saved");
    model->closeEditor();
    settle();
}

TEST_F(BotSetupViewsTest, ProvidersPaneStacksARowThatDoesNotFitOnOneLine)
{
    rig.nembaSetup.useProviderStore();
    NembaProviderSettingsModel settings(rig.roster, *rig.nembaSetup.providers);
    engine.rootContext()->setContextProperty(QStringLiteral("providerSettings"), &settings);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Nemba.Ui\nimport Nemba.Settings\n"
                      "Window { width: 380; height: 300; visible: true; color: Theme.windowColor\n"
                      "  NembaProviderSettingsView { x: 20; y: 20; width: 340; settings: providerSettings } }",
                      QUrl::fromLocalFile(QStringLiteral("/nemba-test/Providers.qml")));
    std::unique_ptr<QQuickWindow> pane(qobject_cast<QQuickWindow *>(component.create()));
    ASSERT_TRUE(pane) << component.errorString().toStdString();
    settings.row(NembaProviderChoice::openAI)->beginEditing();
    settings.row(NembaProviderChoice::ollama)->beginEditing();
    settle();
    const auto lineOffset = [&pane](const char *row, const char *control) {
        QQuickItem *rowItem = findItem(pane->contentItem(), QString::fromLatin1(row));
        QQuickItem *controlItem = findItem(rowItem, QString::fromLatin1(control));
        return controlItem->mapToItem(rowItem, QPointF(0, 0)).y();
    };
    EXPECT_GT(lineOffset("providerRow-openai", "providerSignInButton"), 12)
        << "OpenAI's three buttons go under its name";
    EXPECT_LT(lineOffset("providerRow-anthropic", "providerSetUp"), 12) << "one button fits beside the name";
    EXPECT_FALSE(test::saveShot(*pane, "providers-pane-narrow").isNull());
}

TEST_F(BotSetupViewsTest, GatewayEditorShowsTheConnectionOfADialBot)
{
    rig.roster.store.write("tok", "agent-key.c1");
    model->openEditor("c1");
    settle();
    EXPECT_TRUE(shows("gatewayAgentEditor"));
    EXPECT_TRUE(shows("gatewayURL"));
    EXPECT_EQ(find("gatewayAgentID")->property("text").toString(), "main");
    EXPECT_EQ(find("apiKeyEntry")->property("echoMode").toInt(), 2) << "the token starts hidden";
    shot("gateway-editor");
}

} // namespace
} // namespace nemba::test
