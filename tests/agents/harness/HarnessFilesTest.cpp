#include "HarnessAgentConfig.h"
#include "NembaProviderStore.h"

#include "InMemoryCredentialStore.h"
#include "foundation/data/Json.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace nemba;

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class ProviderStoreTest : public ::testing::Test
{
protected:
    QTemporaryDir folder;
    std::shared_ptr<InMemoryCredentialStore> credentials = std::make_shared<InMemoryCredentialStore>();
    [[nodiscard]] QString root() const { return folder.path() + QStringLiteral("/Providers"); }
    [[nodiscard]] std::unique_ptr<NembaProviderStore> store() const
    {
        return std::make_unique<NembaProviderStore>(root(), credentials);
    }
    const ChatGPTCredential signIn{QStringLiteral("oauth"), QStringLiteral("acc"), QStringLiteral("ref"), 1.7e9,
                                   QStringLiteral("user-1")};
};

} // namespace

TEST(HarnessAgentConfig, WritesTheSetupsFileAndReadsItBack)
{
    QTemporaryDir folder;
    HarnessAgentConfig config;
    config.name = QStringLiteral("Bot");
    config.sessionDefaults.model = QStringLiteral("anthropic/claude-x");
    config.web = HarnessWebConfig{QStringLiteral("parallel-public")};
    const QString path = folder.filePath(QStringLiteral("config.json"));
    HarnessAgentConfig::write(config, path);
    EXPECT_EQ(readFile(path), QByteArray(R"({
  "name" : "Bot",
  "sessionDefaults" : {
    "model" : "anthropic/claude-x"
  },
  "version" : 1,
  "web" : {
    "provider" : "parallel-public"
  }
})"));
    EXPECT_EQ(HarnessAgentConfig::fromJson(QJsonDocument::fromJson(readFile(path)).object()), config);

    HarnessAgentConfig bare;
    bare.sessionDefaults.model = QStringLiteral("ollama/org/m");
    bare.workingDirectory = QStringLiteral("/home/me/work");
    HarnessAgentConfig::write(bare, path);
    EXPECT_TRUE(readFile(path).contains(R"("workingDirectory" : "/home/me/work")"));
    EXPECT_EQ(HarnessAgentConfig::fromJson(QJsonDocument::fromJson(readFile(path)).object()), bare);

    for (const char *json : {R"({"version":1})", R"({"sessionDefaults":{"model":"a/b"}})",
                             R"({"version":1,"sessionDefaults":{"model":3}})"})
        EXPECT_THROW((void)HarnessAgentConfig::fromJson(QJsonDocument::fromJson(json).object()), DecodingError) << json;
}

TEST(HarnessAgentConfig, QualifiedModelsAndStateFolders)
{
    using Pair = std::optional<std::pair<QString, QString>>;
    EXPECT_EQ(splitQualifiedModel("a/b"), Pair(std::pair<QString, QString>("a", "b")));
    EXPECT_EQ(splitQualifiedModel("a/b/c"), Pair(std::pair<QString, QString>("a", "b/c")));
    for (const char *text : {"ab", "/ab", "ab/", "", "/"})
        EXPECT_EQ(splitQualifiedModel(QString::fromLatin1(text)), std::nullopt) << text;

    QTemporaryDir folder;
    EXPECT_EQ(harnessStateDirectory(QStringLiteral("bot-1"), folder.path()), folder.path() + QStringLiteral("/bot-1"));
    for (const char *id : {"", ".", "..", "a/b", "../x"})
        EXPECT_EQ(harnessStateDirectory(QString::fromLatin1(id), folder.path()), std::nullopt) << id;
    EXPECT_FALSE(QFileInfo::exists(folder.path() + QStringLiteral("/bot-1")));
    EXPECT_NO_THROW(removeHarnessStateDirectory(QStringLiteral("never-made"), folder.path()));
}

TEST_F(ProviderStoreTest, InstallsWriteTheFilesTheHelpersRead)
{
    auto providers = store();
    EXPECT_TRUE(providers->installs().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(root()));
    EXPECT_TRUE(providers->install(QStringLiteral("ollama"), QStringLiteral("  http://localhost:1234/v1/ "), std::nullopt));
    EXPECT_TRUE(providers->install(QStringLiteral("anthropic"), std::nullopt, QStringLiteral(" sk-ant \n")));
    EXPECT_EQ(readFile(providers->configPath()), QByteArray(R"({
  "providers" : {
    "anthropic" : {
      "name" : "Anthropic"
    },
    "ollama" : {
      "baseURL" : "http://localhost:1234",
      "name" : "Local"
    }
  },
  "version" : 1
})"));
    EXPECT_EQ(readFile(providers->modelsPath()), QByteArray(R"({
  "providers" : {
    "ollama" : {
      "api" : "openai-completions",
      "apiKey" : "ollama",
      "baseUrl" : "http://localhost:1234/v1",
      "models" : [
        {
          "id" : "gemma4:12b"
        },
        {
          "id" : "qwen3.5:9b"
        },
        {
          "id" : "qwen3.8:27b"
        }
      ]
    }
  }
})"));
    EXPECT_EQ(credentials->read(QStringLiteral("nemba-provider.anthropic")), QStringLiteral("sk-ant"));
    EXPECT_FALSE(providers->install(QStringLiteral("anthropic"), std::nullopt, QStringLiteral("sk-ant")));
    EXPECT_TRUE(providers->install(QStringLiteral("anthropic"), std::nullopt, QStringLiteral("sk-new")));
    EXPECT_EQ(store()->installs(), providers->installs());

    for (const char *url : {"ftp://host", "http://host/?q=1", "http://user@host", "http://"})
        EXPECT_THROW(providers->install(QStringLiteral("ollama"), QString::fromLatin1(url), std::nullopt),
                     NembaProviderError)
            << url;
    EXPECT_EQ(providers->installs().value(QStringLiteral("ollama")).baseURL, QStringLiteral("http://localhost:1234"));
    // No address given: where OLLAMA_HOST says, as the on-device model looks.
    const QByteArray host = qgetenv("OLLAMA_HOST");
    qputenv("OLLAMA_HOST", "127.0.0.1:11500");
    EXPECT_TRUE(providers->install(QStringLiteral("ollama"), std::nullopt, std::nullopt));
    EXPECT_EQ(providers->installs().value(QStringLiteral("ollama")).baseURL, QStringLiteral("http://127.0.0.1:11500"));
    qunsetenv("OLLAMA_HOST");
    EXPECT_EQ(NembaProviderStore::defaultOllamaURL(), QStringLiteral("http://127.0.0.1:11434"));
    qputenv("OLLAMA_HOST", host);
}

TEST_F(ProviderStoreTest, KeyAndSignInReplaceEachOther)
{
    auto providers = store();
    ASSERT_TRUE(providers->saveChatGPTCredential(signIn));
    EXPECT_TRUE(providers->isConfigured(QStringLiteral("openai"), true));
    EXPECT_EQ(providers->providerCredentialsJSON(),
              QStringLiteral(R"({"openai-codex":{"access":"acc","accountId":"user-1","expires":1700000000,"refresh":"ref","type":"oauth"}})"));
    EXPECT_FALSE(providers->providerKeysJSON());
    EXPECT_FALSE(providers->saveChatGPTCredential(signIn));

    EXPECT_TRUE(providers->install(QStringLiteral("openai"), std::nullopt, QStringLiteral("sk-oa")));
    EXPECT_TRUE(credentials->read(NembaProviderStore::credentialAccount).isEmpty());
    EXPECT_EQ(providers->openAIAuthentication(), NembaOpenAIAuthentication::apiKey);
    EXPECT_EQ(providers->providerKeysJSON(), QStringLiteral(R"({"openai":"sk-oa"})"));
    EXPECT_FALSE(providers->providerCredentialsJSON());

    EXPECT_TRUE(providers->saveChatGPTCredential(signIn));
    EXPECT_TRUE(credentials->read(QStringLiteral("nemba-provider.openai")).isEmpty());

    ChatGPTCredential broken = signIn;
    broken.refresh.clear();
    EXPECT_THROW(providers->saveChatGPTCredential(broken), NembaProviderError);
    credentials->write(QString::fromUtf8(QJsonDocument(broken.toJson()).toJson()), NembaProviderStore::credentialAccount);
    EXPECT_FALSE(providers->isConfigured(QStringLiteral("openai"), false));

    EXPECT_TRUE(providers->remove(QStringLiteral("openai")));
    EXPECT_TRUE(credentials->read(NembaProviderStore::credentialAccount).isEmpty());
    const QByteArray saved = readFile(providers->configPath());
    EXPECT_FALSE(providers->remove(QStringLiteral("openai")));
    EXPECT_EQ(readFile(providers->configPath()), saved);
}

TEST_F(ProviderStoreTest, StoredFilesLoadNormalisedAndBadOnesAreSetAside)
{
    writeFile(root() + QStringLiteral("/config.json"),
              R"({"version":1,"providers":{"openai":{"name":"x"},"ollama":{"name":"y","baseURL":"http://h:1"},"groq":{"name":"Groq"}}})");
    auto providers = store();
    EXPECT_EQ(providers->installs().value(QStringLiteral("openai")),
              (NembaProviderInstall{QStringLiteral("OpenAI"), std::nullopt, NembaOpenAIAuthentication::apiKey}));
    EXPECT_EQ(providers->installs().value(QStringLiteral("ollama")).name, QStringLiteral("Local"));
    EXPECT_EQ(providers->installs().value(QStringLiteral("groq")).name, QStringLiteral("Groq"));

    const QByteArray otherVersion = R"({"version":2,"providers":{}})";
    writeFile(root() + QStringLiteral("/config.json"), otherVersion);
    EXPECT_TRUE(store()->installs().isEmpty());
    EXPECT_EQ(readFile(root() + QStringLiteral("/config.json.corrupt")), otherVersion);

    writeFile(root() + QStringLiteral("/config.json"), "{damaged");
    auto fresh = store();
    EXPECT_EQ(readFile(root() + QStringLiteral("/config.json.corrupt.2")), QByteArray("{damaged"));
    EXPECT_TRUE(fresh->install(QStringLiteral("anthropic"), std::nullopt, std::nullopt));
    EXPECT_EQ(readFile(root() + QStringLiteral("/config.json.corrupt.2")), QByteArray("{damaged"));
}

// A listener told of a change finds the provider as it now is: a saved key is
// already there, so a form waiting for it can go on.
TEST_F(ProviderStoreTest, ListenersAreToldOnceTheKeyIsWritten)
{
    auto providers = store();
    QList<bool> readyWhenTold;
    QObject::connect(providers.get(), &NembaProviderStore::installsChanged, providers.get(), [&] {
        readyWhenTold.append(providers->isConfigured(QStringLiteral("anthropic"), true));
    });
    EXPECT_TRUE(providers->install(QStringLiteral("anthropic"), std::nullopt, QStringLiteral("sk-ant")));
    EXPECT_EQ(readyWhenTold, QList<bool>{true});
    // A new key for the same install is a change too.
    EXPECT_TRUE(providers->install(QStringLiteral("anthropic"), std::nullopt, QStringLiteral("sk-ant-2")));
    EXPECT_EQ(readyWhenTold, (QList<bool>{true, true}));

    QList<bool> signedInWhenTold;
    QObject::connect(providers.get(), &NembaProviderStore::installsChanged, providers.get(),
                     [&] { signedInWhenTold.append(providers->chatGPTCredential().has_value()); });
    EXPECT_TRUE(providers->saveChatGPTCredential(signIn));
    EXPECT_EQ(signedInWhenTold, QList<bool>{true});
}
