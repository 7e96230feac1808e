#pragma once

#include "ChatGPTCredential.h"
#include "foundation/system/NembaError.h"

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace nemba {

class CredentialStore;

enum class NembaOpenAIAuthentication { oauth, apiKey };

// One installed model provider.
struct NembaProviderInstall
{
    QString name;
    std::optional<QString> baseURL;
    std::optional<NembaOpenAIAuthentication> authentication;

    friend bool operator==(const NembaProviderInstall &, const NembaProviderInstall &) = default;
};

// A change of the provider store that could not be made.
class NembaProviderError : public NembaError
{
public:
    enum class Kind { badURL, invalidCredential, writeFailed };

    NembaProviderError(Kind kind, QString detail = {})
        : m_kind(kind)
        , m_detail(std::move(detail))
    {
    }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] QString description() const override;

private:
    Kind m_kind;
    QString m_detail;
};

// The model providers every built-in bot is given: which are installed
// ("config.json" in the root), their keys and the ChatGPT sign-in (the
// credential store), and the local Ollama model list ("models.json").
// Lives on the main thread; its operations are synchronous.
class NembaProviderStore : public QObject
{
    Q_OBJECT

public:
    static inline const QString credentialAccount = QStringLiteral("nemba-provider.openai-codex");
    // Where the Local provider finds Ollama unless told: OLLAMA_HOST or its
    // default, read as the on-device model reads it.
    [[nodiscard]] static QString defaultOllamaURL();

    // `root` empty: "Nemba/Providers" in the generic data folder. A
    // "config.json" that cannot be read, or is of another version, is set
    // aside under a ".corrupt" name so no save overwrites it.
    NembaProviderStore(QString root, std::shared_ptr<CredentialStore> credentials, QObject *parent = nullptr);

    [[nodiscard]] const QMap<QString, NembaProviderInstall> &installs() const { return m_installs; }
    [[nodiscard]] const QString &root() const { return m_root; }
    [[nodiscard]] QString configPath() const;
    [[nodiscard]] QString modelsPath() const;
    [[nodiscard]] CredentialStore &credentials() const { return *m_credentials; }

    [[nodiscard]] static std::optional<NembaProviderInstall> defaultInstall(const QString &providerID);
    [[nodiscard]] static QString keyAccount(const QString &providerID)
    {
        return QStringLiteral("nemba-provider.") + providerID;
    }

    [[nodiscard]] bool isConfigured(const QString &providerID, bool keyRequired) const;
    [[nodiscard]] NembaOpenAIAuthentication openAIAuthentication() const;
    [[nodiscard]] std::optional<ChatGPTCredential> chatGPTCredential() const;
    [[nodiscard]] static std::optional<ChatGPTCredential> chatGPTCredential(CredentialStore &credentials);

    // Whether anything changed. Throws NembaProviderError.
    bool install(const QString &providerID, const std::optional<QString> &baseURL, const std::optional<QString> &key);
    bool saveChatGPTCredential(const ChatGPTCredential &credential);
    bool remove(const QString &providerID);

    [[nodiscard]] static std::optional<QUrl> normalizedBaseURL(const std::optional<QString> &text);
    [[nodiscard]] std::optional<QUrl> ollamaBaseURL() const;

    // "NEMBA_PROVIDER_KEYS" and "NEMBA_PROVIDER_CREDENTIALS" for a helper; none when empty.
    [[nodiscard]] std::optional<QString> providerKeysJSON() const;
    [[nodiscard]] std::optional<QString> providerCredentialsJSON() const;
    // The same over a copy of the installs, for a worker thread (the keyring may wait).
    [[nodiscard]] static std::optional<QString> providerKeysJSON(const QMap<QString, NembaProviderInstall> &installs,
                                                                 CredentialStore &credentials);
    [[nodiscard]] static std::optional<QString> providerCredentialsJSON(
        const QMap<QString, NembaProviderInstall> &installs, CredentialStore &credentials);

    // A key or sign-in the credential store took at once did not reach the keyring
    // (`account` is its credential account); told to the rows as credentialNotSaved.
    void noteCredentialNotSaved(const QString &account);

Q_SIGNALS:
    void installsChanged();
    // The key (or, for "openai", possibly the sign-in) of `providerID` is not in the keyring.
    void credentialNotSaved(const QString &providerID, bool signIn);

private:
    void load();
    void setInstall(const std::optional<NembaProviderInstall> &install, const QString &providerID);
    // setInstall without the announcement; true when the install changed.
    // Callers that write a credential with it announce once that is written,
    // so a listener finds the provider as it now is.
    [[nodiscard]] bool storeInstall(const std::optional<NembaProviderInstall> &install, const QString &providerID);
    void save() const;
    void writeModels() const;

    QString m_root;
    std::shared_ptr<CredentialStore> m_credentials;
    QMap<QString, NembaProviderInstall> m_installs;
};

} // namespace nemba
