#include "SettingsTestSupport.h"

#include "BotDetailModel.h"
#include "DirectAgentEditorModel.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace nemba::test {
namespace {

class DirectAgentEditorTest : public RegistryFixture
{
protected:
    std::unique_ptr<BackendRegistry> registry = makeRegistry();
};

TEST_F(DirectAgentEditorTest, CanSaveFollowsNameAddressAndKey)
{
    struct Case
    {
        const char *name, *endpoint, *key;
        bool isNew, canSave;
    };
    const Case cases[] = {
        {"Web", "https://", "k", true, false},
        {"Web", "http://bot.example", "k", true, false},
        {"Web", "not a url", "k", true, false},
        {"Web", "HTTPS://bot.example", "k", true, true},
        {"Web", "  https://bot.example:8443/v1  ", "k", true, true},
        {"Web", "https://127.0.0.1:9000", "k", true, true},
        {"Web", "https://bot.example", "   ", true, false},
        {"Web", "https://bot.example", "", false, true},
        {"  \n", "https://bot.example", "k", true, false},
    };
    registry->addDirectConfiguration(directBot(QStringLiteral("direct.E")), QStringLiteral("stored"));
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.endpoint) + " / " + c.name + " / " + c.key);
        DirectAgentEditorModel editor(*registry, c.isNew ? std::nullopt : registry->configuration(botID(QStringLiteral("direct.E"))));
        editor.setName(QString::fromUtf8(c.name));
        editor.setEndpoint(QString::fromUtf8(c.endpoint));
        editor.setKey(QString::fromUtf8(c.key));
        EXPECT_EQ(editor.canSave(), c.canSave);
    }
}

TEST_F(DirectAgentEditorTest, NewSheetStartsEmptyAndSavesAFreshResponsesBot)
{
    DirectAgentEditorModel editor(*registry, std::nullopt);
    EXPECT_EQ(editor.title(), QStringLiteral("Connect a bot"));
    EXPECT_EQ(editor.endpoint(), QStringLiteral("https://"));
    EXPECT_EQ(editor.keyTitle(), QStringLiteral("API key"));
    EXPECT_EQ(editor.identity(), QStringLiteral("new"));
    EXPECT_FALSE(editor.canSave());

    editor.setName(QStringLiteral(" Lab bot "));
    editor.setEndpoint(QStringLiteral(" https://lab.example:8443 "));
    editor.setLabel(QStringLiteral(" Lab "));
    editor.setKey(QStringLiteral(" sk-123 "));
    int finished = 0;
    QObject::connect(&editor, &DirectAgentEditorModel::finished, [&] { ++finished; });
    editor.save();
    EXPECT_EQ(finished, 1);

    ASSERT_EQ(registry->configurations().size(), 1);
    const BackendConfiguration saved = registry->configurations().first();
    static const QRegularExpression upperUuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    EXPECT_TRUE(upperUuid.match(saved.id.rawValue.mid(7)).hasMatch()) << saved.id.rawValue.toStdString();
    EXPECT_TRUE(saved.id.rawValue.startsWith(QStringLiteral("direct.")));
    EXPECT_TRUE(saved.memoryNamespace.startsWith(QStringLiteral("responses-client-")));
    EXPECT_NE(saved.memoryNamespace.mid(17), saved.id.rawValue.mid(7));
    EXPECT_EQ(saved.kind, BackendKind::responses());
    EXPECT_EQ(saved.name, QStringLiteral("Lab bot"));
    EXPECT_EQ(saved.strengths, QString());
    EXPECT_EQ(saved.location, BackendLocation::direct(QStringLiteral("https://lab.example:8443"), QStringLiteral(" Lab ")));
    EXPECT_EQ(credentials->peek(BackendID::credentialAccount(saved.id)), QStringLiteral("sk-123"));
}

TEST_F(DirectAgentEditorTest, EditingKeepsTheStoredKeyUnlessOneIsTyped)
{
    BackendConfiguration bot = labelledDirectBot(QStringLiteral("direct.E"), QStringLiteral("https://e.example"), QStringLiteral("Home"));
    bot.strengths = QStringLiteral("  writing  ");
    registry->addDirectConfiguration(bot, QStringLiteral("stored"));
    const QString account = keyAccount(QStringLiteral("direct.E"));

    DirectAgentEditorModel blank(*registry, registry->configuration(bot.id));
    EXPECT_EQ(blank.key(), QString()) << "a stored key is never shown";
    EXPECT_EQ(blank.label(), QStringLiteral("Home"));
    EXPECT_EQ(blank.keyTitle(), QStringLiteral("API key (leave blank to keep)"));
    blank.setName(QString());
    EXPECT_EQ(blank.title(), QStringLiteral("Bot"));
    blank.setName(QStringLiteral("Renamed"));
    blank.setKey(QStringLiteral("   "));
    blank.setLabel(QStringLiteral("   "));
    blank.save();
    EXPECT_EQ(credentials->peek(account), QStringLiteral("stored"));
    const BackendConfiguration saved = *registry->configuration(bot.id);
    EXPECT_EQ(saved.name, QStringLiteral("Renamed"));
    EXPECT_EQ(saved.strengths, QStringLiteral("writing"));
    EXPECT_EQ(saved.memoryNamespace, bot.memoryNamespace);
    EXPECT_EQ(saved.label(), std::nullopt);

    // A key that fails to load is not blanked by writing back what was read.
    credentials->unreadable.insert(account);
    DirectAgentEditorModel unreadable(*registry, registry->configuration(bot.id));
    unreadable.save();
    credentials->unreadable.clear();
    EXPECT_EQ(credentials->peek(account), QStringLiteral("stored"));

    DirectAgentEditorModel typed(*registry, registry->configuration(bot.id));
    typed.setKey(QStringLiteral("fresh"));
    typed.save();
    EXPECT_EQ(credentials->peek(account), QStringLiteral("fresh"));
}

TEST_F(DirectAgentEditorTest, AKeyTheKeyringRefusesChangesNothingAndSaysWhy)
{
    const BackendConfiguration bot = directBot(QStringLiteral("direct.E"), QStringLiteral("https://e.example"), QStringLiteral("Eve"));
    registry->addDirectConfiguration(bot, QStringLiteral("stored"));
    credentials->everythingFails = true;

    DirectAgentEditorModel adding(*registry, std::nullopt);
    adding.setName(QStringLiteral("Web"));
    adding.setEndpoint(QStringLiteral("https://web.example"));
    DirectAgentEditorModel editing(*registry, registry->configuration(bot.id));
    editing.setName(QStringLiteral("Renamed"));
    int finished = 0;
    for (DirectAgentEditorModel *editor : {&adding, &editing}) {
        SCOPED_TRACE(editor->identity().toStdString());
        QObject::connect(editor, &DirectAgentEditorModel::finished, [&] { ++finished; });
        editor->setKey(QStringLiteral("new key"));
        editor->save();
        EXPECT_EQ(finished, 0) << "the editor stays open";
        EXPECT_FALSE(editor->isSaving());
        EXPECT_TRUE(editor->canSave()) << "it can be saved again";
        EXPECT_EQ(editor->saveError(), QStringLiteral("The API key could not be saved in the keyring, so nothing was "
                                                      "changed. Unlock the keyring and try again."));
        EXPECT_EQ(registry->configurations(), QList<BackendConfiguration>{bot});
        EXPECT_EQ(registry->apiKey(bot.id), QStringLiteral("stored"));
    }

    credentials->everythingFails = false;
    editing.save();
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(editing.saveError(), QString());
    EXPECT_EQ(registry->configuration(bot.id)->name, QStringLiteral("Renamed"));
    EXPECT_EQ(credentials->peek(keyAccount(QStringLiteral("direct.E"))), QStringLiteral("new key"));
}

TEST_F(DirectAgentEditorTest, CancelLeavesTheRegistryAlone)
{
    DirectAgentEditorModel editor(*registry, std::nullopt);
    editor.setName(QStringLiteral("Web"));
    editor.setEndpoint(QStringLiteral("https://web.example"));
    editor.setKey(QStringLiteral("k"));
    editor.cancel();
    EXPECT_TRUE(registry->configurations().isEmpty());
}

QStringList rowsOf(const BotDetailModel &detail)
{
    QStringList result;
    for (const QVariant &row : detail.rows()) {
        const QVariantMap map = row.toMap();
        result.append(map.value(QStringLiteral("title")).toString() + QLatin1Char('=') + map.value(QStringLiteral("value")).toString());
    }
    return result;
}

TEST_F(DirectAgentEditorTest, DetailRowsAndActionsByWhereTheBotLives)
{
    seed({directBot(QStringLiteral("direct.D"), QStringLiteral("https://d.example"), QStringLiteral("Dee")),
          managedBot(QStringLiteral("local"), QStringLiteral("mine"), QStringLiteral("Mine")),
          managedBot(QStringLiteral("A"), QStringLiteral("a1"), QStringLiteral("Ada")),
          managedBot(QStringLiteral("gone"), QStringLiteral("g1"), QStringLiteral("Gus"))},
         {computer(QStringLiteral("A"), QStringLiteral("Alpha"), QStringLiteral("ta"))});
    registry = makeRegistry();
    struct Case
    {
        const char *bot;
        QStringList rows;
        const char *actions;
    };
    const Case cases[] = {
        {"direct.D", {"Name=Dee", "Type=Responses", "Address=https://d.example", "Status=Needs its API key"}, "direct"},
        {"managed.A.a1", {"Name=Ada", "Type=Hermes", "Computer=Alpha", "Status=Waiting for its computer"}, "managed"},
        {"managed.local.mine", {"Name=Mine", "Type=Hermes", "Status=Needs its API key"}, "managed"},
        {"managed.gone.g1", {"Name=Gus", "Type=Hermes", "Status=Waiting for its computer"}, "missingComputer"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bot);
        registry->setStatus(std::nullopt, botID(QString::fromLatin1(c.bot)), StatusChangeReason::checkSucceeded);
        BotDetailModel detail(*registry, *registry->configuration(botID(QString::fromLatin1(c.bot))), {});
        EXPECT_EQ(rowsOf(detail), c.rows);
        EXPECT_EQ(detail.actions(), QString::fromLatin1(c.actions));
        EXPECT_EQ(detail.capabilities(), QStringLiteral("s"));
    }
}

TEST_F(DirectAgentEditorTest, DetailFollowsEditsAndClosesWhenTheBotGoes)
{
    BackendConfiguration bot = directBot(QStringLiteral("direct.D"), QStringLiteral("https://d.example"), QStringLiteral("Dee"));
    bot.strengths = QString();
    registry->addDirectConfiguration(bot, QStringLiteral("k"));
    QStringList routines;
    BotDetailModel detail(*registry, bot, [&](const BackendID &id) { routines.append(id.rawValue); });
    int dismissed = 0;
    QObject::connect(&detail, &BotDetailModel::dismissed, [&] { ++dismissed; });
    EXPECT_EQ(detail.capabilities(), QStringLiteral("\u2014"));

    detail.edit();
    ASSERT_NE(detail.editor(), nullptr);
    detail.editor()->setName(QStringLiteral("Dora"));
    detail.editor()->save();
    EXPECT_EQ(detail.editor(), nullptr);
    EXPECT_EQ(detail.title(), QStringLiteral("Dora"));
    EXPECT_EQ(detail.routinesFooter(), QStringLiteral("What Dora runs on its own."));
    EXPECT_EQ(dismissed, 0);

    detail.showRoutines();
    EXPECT_EQ(routines, QStringList{QStringLiteral("direct.D")});
    EXPECT_EQ(dismissed, 1);

    detail.requestRemoval();
    EXPECT_TRUE(detail.confirmingRemoval());
    detail.confirmRemoval();
    EXPECT_FALSE(detail.confirmingRemoval());
    EXPECT_EQ(dismissed, 2) << "the page closes itself once its bot is gone";
    EXPECT_FALSE(registry->configuration(bot.id));
    EXPECT_EQ(credentials->peek(keyAccount(QStringLiteral("direct.D"))), std::nullopt);
}

} // namespace
} // namespace nemba::test
