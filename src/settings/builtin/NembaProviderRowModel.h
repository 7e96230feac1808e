#pragma once

#include "ChatGPTLogin.h"
#include "NembaModelChoice.h"
#include "NembaProviderStore.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace nemba {

class GatewayAgentRoster;

// The settings row of one model provider: set up, edit, save and remove it,
// asking before a change stops the built-in bots and before a removal. All
// it saves goes through the provider store; the row itself stores nothing.
class NembaProviderRowModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString providerID READ providerIDText CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    // "notSetUp", "saved" or "editing".
    Q_PROPERTY(QString state READ state NOTIFY changed)
    Q_PROPERTY(QString baseURL READ baseURL WRITE setBaseURL NOTIFY changed)
    Q_PROPERTY(QString key READ key WRITE setKey NOTIFY changed)
    Q_PROPERTY(bool showKey READ showKey NOTIFY changed)
    Q_PROPERTY(bool confirmsRestart READ confirmsRestart NOTIFY changed)
    Q_PROPERTY(bool confirmsRemoval READ confirmsRemoval NOTIFY changed)
    // "oauth" or "apiKey".
    Q_PROPERTY(QString openAIAuthentication READ openAIAuthenticationText NOTIFY changed)
    Q_PROPERTY(bool choseOpenAIAuthentication READ choseOpenAIAuthentication NOTIFY changed)
    Q_PROPERTY(bool usesKey READ usesKey NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    Q_PROPERTY(bool showsSave READ showsSave NOTIFY changed)
    Q_PROPERTY(bool saveEnabled READ saveEnabled NOTIFY changed)
    Q_PROPERTY(bool showsEdit READ showsEdit NOTIFY changed)
    Q_PROPERTY(QString savedLabel READ savedLabel NOTIFY changed)
    Q_PROPERTY(QString keyPrompt READ keyPrompt CONSTANT)
    Q_PROPERTY(bool showsOllamaInstallHelp READ showsOllamaInstallHelp NOTIFY changed)
    // The sign-in's failure while it has one, else the row's.
    Q_PROPERTY(QString failureText READ failureText NOTIFY changed)
    Q_PROPERTY(QString restartMessage READ restartMessage NOTIFY changed)
    Q_PROPERTY(QString removalTitle READ removalTitle CONSTANT)
    Q_PROPERTY(QString removalMessage READ removalMessage NOTIFY changed)
    Q_PROPERTY(nemba::ChatGPTLogin *login READ login CONSTANT)
    // Counts the requests to focus the text field.
    Q_PROPERTY(int focusRequests READ focusRequests NOTIFY focusRequested)

public:
    enum class State { notSetUp, saved, editing };

    struct Services
    {
        // Names of the bots a change stops, asked afresh each time.
        std::function<QStringList()> affectedAgents;
        // Told after a save (whether it changed anything) and after a removal that removed something.
        std::function<void(bool changed)> saved;
        std::function<bool()> ollamaIsInstalled;
        ChatGPTLogin::Options login;
    };

    static inline const QString installPage = QStringLiteral("https://ollama.com/download/linux");
    static inline const QString signInNotStored = QStringLiteral(
        "The ChatGPT sign-in could not be saved in the keyring. Unlock the keyring and sign in again.");

    NembaProviderRowModel(NembaProviderChoice provider, NembaProviderStore &store, Services services,
                          QObject *parent = nullptr);

    [[nodiscard]] NembaProviderChoice provider() const { return m_provider; }
    [[nodiscard]] QString providerIDText() const { return providerID(m_provider); }
    [[nodiscard]] QString title() const { return providerHeader(m_provider); }
    [[nodiscard]] State stateValue() const;
    [[nodiscard]] QString state() const;
    [[nodiscard]] const QString &baseURL() const { return m_baseURL; }
    void setBaseURL(const QString &text);
    [[nodiscard]] const QString &key() const { return m_key; }
    void setKey(const QString &text);
    [[nodiscard]] bool showKey() const { return m_showKey; }
    [[nodiscard]] bool isEditing() const { return m_isEditing; }
    [[nodiscard]] bool confirmsRestart() const { return m_confirmsRestart; }
    [[nodiscard]] bool confirmsRemoval() const { return m_confirmsRemoval; }
    [[nodiscard]] NembaOpenAIAuthentication openAIAuthentication() const { return m_authentication; }
    [[nodiscard]] QString openAIAuthenticationText() const;
    [[nodiscard]] bool choseOpenAIAuthentication() const { return m_choseAuthentication; }
    [[nodiscard]] const std::optional<QString> &failure() const { return m_failure; }
    [[nodiscard]] QString failureText() const;

    [[nodiscard]] bool isInstalled() const;
    [[nodiscard]] bool usesKey() const;
    [[nodiscard]] bool canSave() const;
    [[nodiscard]] bool isLocalBaseURL() const;
    [[nodiscard]] bool showsOllamaInstallHelp() const;
    [[nodiscard]] bool hasChanges() const;
    [[nodiscard]] bool showsSave() const { return usesKey() || m_provider == NembaProviderChoice::ollama; }
    // Only Ollama's "Save" is ever disabled: an empty key asks to remove.
    [[nodiscard]] bool saveEnabled() const { return m_provider != NembaProviderChoice::ollama || canSave(); }
    [[nodiscard]] bool showsEdit() const;
    [[nodiscard]] QString savedLabel() const;
    [[nodiscard]] QString keyPrompt() const;
    [[nodiscard]] QString restartMessage() const;
    [[nodiscard]] QString removalTitle() const;
    [[nodiscard]] QString removalMessage() const;
    [[nodiscard]] ChatGPTLogin *login() const { return m_login; }
    [[nodiscard]] int focusRequests() const { return m_focusRequests; }

    Q_INVOKABLE void beginEditing();
    Q_INVOKABLE void chooseAPIKey();
    Q_INVOKABLE void signInWithChatGPT();
    Q_INVOKABLE void connectSignIn();
    Q_INVOKABLE void commit();
    Q_INVOKABLE void confirmRestart();
    Q_INVOKABLE void cancelRestart();
    Q_INVOKABLE void requestRemoval();
    Q_INVOKABLE void confirmRemoval();
    Q_INVOKABLE void cancelRemoval();
    Q_INVOKABLE void cancelEditing();
    Q_INVOKABLE void toggleKeyVisibility();
    // The row left the screen.
    Q_INVOKABLE void disappeared();

    // Restores the fields from the store.
    void reload();

Q_SIGNALS:
    void changed();
    void focusRequested();

private:
    void save();
    void credentialNotSaved(const QString &providerID, bool signIn);
    void finishSignIn(const ChatGPTCredential &credential);
    void endEditing();
    void setAuthentication(NembaOpenAIAuthentication authentication);
    void requestFocus();
    [[nodiscard]] QString affectedList() const;

    NembaProviderChoice m_provider;
    NembaProviderStore &m_store;
    Services m_services;
    ChatGPTLogin *m_login;
    QString m_baseURL;
    QString m_key;
    bool m_showKey = false;
    bool m_isEditing = false;
    bool m_confirmsRestart = false;
    bool m_confirmsRemoval = false;
    std::optional<QString> m_failure;
    NembaOpenAIAuthentication m_authentication = NembaOpenAIAuthentication::oauth;
    bool m_choseAuthentication = true;
    std::optional<ChatGPTCredential> m_chatGPTCredential;
    int m_focusRequests = 0;
};

// The model providers of the built-in bots, one row each, shared by every
// built-in bot on this computer. A change restarts the built-in bots.
class NembaProviderSettingsModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<QObject *> rows READ rows CONSTANT)
    Q_PROPERTY(QString footer READ footer CONSTANT)

public:
    // `roster` gives the affected bots and restarts them; both outlive this.
    NembaProviderSettingsModel(GatewayAgentRoster &roster, NembaProviderStore &store,
                               NembaProviderRowModel::Services services = {}, QObject *parent = nullptr);

    [[nodiscard]] QList<QObject *> rows() const;
    [[nodiscard]] NembaProviderRowModel *row(NembaProviderChoice provider) const;
    [[nodiscard]] QString footer() const
    {
        return QStringLiteral("Provider setup and keys are shared by every Nemba bot on this computer.");
    }

    // After a change: each built-in bot in roster order; nothing for no change.
    void restartBuiltInBots(bool changed);

private:
    GatewayAgentRoster &m_roster;
    QList<NembaProviderRowModel *> m_rows;
};

// Keeps a built-in bot form's provider row in step with the disclosed
// provider: the row is replaced when the provider changes and dropped with
// the disclosure, or when there is no store to set providers up in. Its
// confirmations name the roster's built-in bots; `saved` gets the row's
// answer after a change.
void updateFormProviderRow(QPointer<NembaProviderRowModel> &row, std::optional<NembaProviderChoice> provider,
                           NembaProviderStore *store, GatewayAgentRoster &roster, std::function<void(bool)> saved,
                           QObject *parent);

} // namespace nemba
