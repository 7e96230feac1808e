/*
 * Drives the settings rows in which a model provider is set up, edited, signed in to and removed.
 * A row holds a draft of the URL, key and sign-in method, which reload() overwrites from the
 * store; commit() decides whether the draft is saved, needs a confirmation or is dropped, and
 * save() writes it. The store, the login and the roster report back through signals that refresh
 * the row. A save or removal ends in a callback through which the built-in bots can be restarted,
 * so a commit asks first when bots are affected.
 */
#include "NembaProviderRowModel.h"

#include "CredentialStore.h"
#include "GatewayAgentRoster.h"
#include "LiveNembaBotSetup.h"
#include "RegistryTexts.h"

#include <QTimer>

namespace nemba {

namespace {

bool isLocalHost(const QString &host)
{
    const QString lowered = host.toLower();
    return lowered == QLatin1String("127.0.0.1") || lowered == QLatin1String("localhost")
           || lowered == QLatin1String("::1");
}

} // namespace

// The store is held by reference and has to outlive the row; the login is a child object and goes
// with it.
NembaProviderRowModel::NembaProviderRowModel(NembaProviderChoice provider, NembaProviderStore &store,
                                             Services services, QObject *parent)
    : QObject(parent)
    , m_provider(provider)
    , m_store(store)
    , m_services(std::move(services))
    , m_login(new ChatGPTLogin(m_services.login, this))
{
    // Missing callbacks get a default here, so the other methods can call them without a test;
    // calling an empty std::function would throw.
    if (!m_services.affectedAgents)
        m_services.affectedAgents = [] { return QStringList(); };
    if (!m_services.saved)
        m_services.saved = [](bool) {};
    if (!m_services.ollamaIsInstalled) {
        m_services.ollamaIsInstalled = [] {
            return ollamaIsInstalled(qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts));
        };
    }
    connect(&m_store, &NembaProviderStore::installsChanged, this, &NembaProviderRowModel::changed);
    connect(&m_store, &NembaProviderStore::credentialNotSaved, this, &NembaProviderRowModel::credentialNotSaved);
    connect(m_login, &ChatGPTLogin::changed, this, &NembaProviderRowModel::changed);
    // Fills the draft from the store, so a new row already shows what is saved.
    reload();
}

// Editing takes precedence over installed, so a saved provider being changed reports "editing".
NembaProviderRowModel::State NembaProviderRowModel::stateValue() const
{
    if (m_isEditing)
        return State::editing;
    return isInstalled() ? State::saved : State::notSetUp;
}

QString NembaProviderRowModel::state() const
{
    switch (stateValue()) {
    case State::notSetUp:
        return QStringLiteral("notSetUp");
    case State::saved:
        return QStringLiteral("saved");
    case State::editing:
        return QStringLiteral("editing");
    }
    return {};
}

void NembaProviderRowModel::setBaseURL(const QString &text)
{
    if (m_baseURL == text)
        return;
    m_baseURL = text;
    Q_EMIT changed();
}

void NembaProviderRowModel::setKey(const QString &text)
{
    if (m_key == text)
        return;
    m_key = text;
    Q_EMIT changed();
}

QString NembaProviderRowModel::openAIAuthenticationText() const
{
    return m_authentication == NembaOpenAIAuthentication::apiKey ? QStringLiteral("apiKey") : QStringLiteral("oauth");
}

// A sign-in failure hides a save failure while both exist.
QString NembaProviderRowModel::failureText() const
{
    if (m_login->failure())
        return *m_login->failure();
    return m_failure.value_or(QString());
}

bool NembaProviderRowModel::isInstalled() const
{
    return m_store.installs().contains(providerID(m_provider));
}

bool NembaProviderRowModel::usesKey() const
{
    switch (m_provider) {
    case NembaProviderChoice::anthropic:
        return true;
    case NembaProviderChoice::openAI:
        return m_authentication == NembaOpenAIAuthentication::apiKey;
    case NembaProviderChoice::ollama:
        return false;
    }
    return false;
}

// Checks the typed draft only. A finished sign-in does not pass through here: finishSignIn() calls
// save() directly.
bool NembaProviderRowModel::canSave() const
{
    if (m_provider == NembaProviderChoice::ollama)
        return NembaProviderStore::normalizedBaseURL(m_baseURL).has_value();
    return !m_key.trimmed().isEmpty();
}

bool NembaProviderRowModel::isLocalBaseURL() const
{
    const std::optional<QUrl> url = NembaProviderStore::normalizedBaseURL(m_baseURL);
    return url && !url->host().isEmpty() && isLocalHost(url->host());
}

// The installation check stands last because the default one searches the folders of PATH; it runs
// only when the cheaper tests hold.
bool NembaProviderRowModel::showsOllamaInstallHelp() const
{
    return m_provider == NembaProviderChoice::ollama && m_isEditing && isLocalBaseURL()
           && !m_services.ollamaIsInstalled();
}

// Builds the record a save would aim for and compares it with the stored one, then compares the
// key, which is kept apart in the credential store. A provider that is not installed always counts
// as changed.
bool NembaProviderRowModel::hasChanges() const
{
    const QString id = providerID(m_provider);
    const std::optional<NembaProviderInstall> defaults = NembaProviderStore::defaultInstall(id);
    // The URL as typed: a stored URL typed differently still counts as a change.
    const NembaProviderInstall candidate{
        defaults ? defaults->name : title(),
        m_provider == NembaProviderChoice::ollama ? std::optional(m_baseURL.trimmed()) : std::nullopt,
        m_provider == NembaProviderChoice::openAI ? std::optional(m_authentication) : std::nullopt};
    const auto stored = m_store.installs().constFind(id);
    if (stored == m_store.installs().constEnd() || !(*stored == candidate))
        return true;
    if (!usesKey())
        return false;
    // The typed key is trimmed as save() trims it, so spaces around a stored key "abc" are no
    // change.
    return m_store.credentials().read(NembaProviderStore::keyAccount(id)) != m_key.trimmed();
}

// False only for OpenAI with a ChatGPT sign-in, which has no field to type in.
bool NembaProviderRowModel::showsEdit() const
{
    return !(m_provider == NembaProviderChoice::openAI && m_authentication == NembaOpenAIAuthentication::oauth);
}

QString NembaProviderRowModel::savedLabel() const
{
    if (m_provider == NembaProviderChoice::ollama)
        return m_baseURL;
    return usesKey() ? QStringLiteral("API key saved") : QStringLiteral("Signed in");
}

QString NembaProviderRowModel::keyPrompt() const
{
    switch (m_provider) {
    case NembaProviderChoice::anthropic:
        return QStringLiteral("Token or API key");
    case NembaProviderChoice::openAI:
        return QStringLiteral("API key");
    case NembaProviderChoice::ollama:
        return QStringLiteral("Server URL");
    }
    return {};
}

QString NembaProviderRowModel::affectedList() const
{
    return m_services.affectedAgents().join(QStringLiteral(", "));
}

QString NembaProviderRowModel::restartMessage() const
{
    return QStringLiteral("This stops active work on ") + affectedList() + QLatin1Char('.');
}

QString NembaProviderRowModel::removalTitle() const
{
    return QStringLiteral("Remove ") + title() + QLatin1Char('?');
}

QString NembaProviderRowModel::removalMessage() const
{
    const QStringList affected = m_services.affectedAgents();
    const QString first = affected.isEmpty()
                              ? QStringLiteral("No bot uses it now.")
                              : QStringLiteral("Bots that use it: ") + affected.join(QStringLiteral(", ")) + QLatin1Char('.');
    return first
           + QStringLiteral(" Saved sessions cannot run again until this provider is restored or replaced. Its shared "
                            "credential will also be removed.");
}

// Discards the draft, including an unsaved key and a pending ChatGPT credential, and hides the key
// again. It leaves the editing flag alone, so callers set that themselves.
void NembaProviderRowModel::reload()
{
    const QString id = providerID(m_provider);
    const auto stored = m_store.installs().constFind(id);
    const bool exists = stored != m_store.installs().constEnd();
    if (exists && stored->baseURL)
        m_baseURL = *stored->baseURL;
    else
        m_baseURL = m_provider == NembaProviderChoice::ollama ? NembaProviderStore::defaultOllamaURL() : QString();
    m_key = m_store.credentials().read(NembaProviderStore::keyAccount(id));
    // Without a stored method the draft falls back to the ChatGPT sign-in; providers other than
    // OpenAI do not use this value.
    setAuthentication(exists && stored->authentication ? *stored->authentication : NembaOpenAIAuthentication::oauth);
    // For OpenAI a method counts as chosen once the provider is installed; the other providers
    // have no choice to make.
    m_choseAuthentication = m_provider == NembaProviderChoice::openAI ? exists : true;
    m_chatGPTCredential.reset();
    m_showKey = false;
    Q_EMIT changed();
}

// Emits nothing itself; its callers signal once the rest of their changes are made. Switching to a
// key also stops a sign-in under way, which could otherwise finish and save over the choice.
void NembaProviderRowModel::setAuthentication(NembaOpenAIAuthentication authentication)
{
    if (m_authentication == authentication)
        return;
    m_authentication = authentication;
    m_failure.reset();
    if (authentication == NembaOpenAIAuthentication::apiKey)
        m_login->cancel();
}

void NembaProviderRowModel::requestFocus()
{
    // Once the field exists.
    QTimer::singleShot(0, this, [this] {
        // The timer is tied to this object, so it does not fire once the row is destroyed.
        ++m_focusRequests;
        Q_EMIT focusRequested();
    });
}

void NembaProviderRowModel::beginEditing()
{
    reload();
    m_isEditing = true;
    Q_EMIT changed();
    // Focus is asked for only where there is a text field, which excludes OpenAI with a ChatGPT
    // sign-in.
    if (!(m_provider == NembaProviderChoice::openAI && m_authentication != NembaOpenAIAuthentication::apiKey))
        requestFocus();
}

void NembaProviderRowModel::chooseAPIKey()
{
    // Has to come first: reload() restores the stored method and would undo the choice made next.
    reload();
    setAuthentication(NembaOpenAIAuthentication::apiKey);
    m_choseAuthentication = true;
    m_isEditing = true;
    Q_EMIT changed();
    requestFocus();
}

void NembaProviderRowModel::signInWithChatGPT()
{
    reload();
    setAuthentication(NembaOpenAIAuthentication::oauth);
    m_choseAuthentication = true;
    m_isEditing = true;
    Q_EMIT changed();
    // Started last, when the row already shows the sign-in, so even an immediate result meets a
    // settled state.
    connectSignIn();
}

void NembaProviderRowModel::connectSignIn()
{
    // The login may report after the row is gone; the guarded pointer turns that into a no-op.
    const QPointer<NembaProviderRowModel> self(this);
    m_login->start([self](const ChatGPTCredential &credential) {
        if (self)
            self->finishSignIn(credential);
    });
}

void NembaProviderRowModel::finishSignIn(const ChatGPTCredential &credential)
{
    m_chatGPTCredential = credential;
    // A sign-in the user just finished needs no second confirmation.
    save();
}

// Ends in one of four ways: a save, a question about restarting bots, a question about removal, or
// leaving the edit unchanged. An empty key with nothing installed takes the last way.
void NembaProviderRowModel::commit()
{
    // A provider that uses no key counts as having input; its fields are judged by canSave().
    const bool hasInput = !usesKey() || !m_key.trimmed().isEmpty();
    if (hasInput) {
        // Stays in editing with the text intact, for example when the Ollama URL cannot be
        // normalized.
        if (!canSave())
            return;
        if (hasChanges()) {
            if (m_services.affectedAgents().isEmpty()) {
                save();
            } else {
                // Nothing is written yet: the draft waits for confirmRestart() or cancelRestart().
                m_confirmsRestart = true;
                Q_EMIT changed();
            }
            return;
        }
    } else if (isInstalled()) {
        // An emptied key asks to remove the provider.
        m_confirmsRemoval = true;
        Q_EMIT changed();
        return;
    }
    endEditing();
}

void NembaProviderRowModel::confirmRestart()
{
    // Needs no signal of its own, since save() emits changed whether it succeeds or fails.
    m_confirmsRestart = false;
    save();
}

void NembaProviderRowModel::cancelRestart()
{
    m_confirmsRestart = false;
    Q_EMIT changed();
}

// Writes one of three things: a URL for Ollama, the credential of a finished ChatGPT sign-in, or a
// key. When the store throws, the row stays in editing with the draft kept, so the user can try
// again.
void NembaProviderRowModel::save()
{
    const QString id = providerID(m_provider);
    bool changedAnything = false;
    try {
        if (m_provider == NembaProviderChoice::ollama) {
            changedAnything = m_store.install(id, m_baseURL.trimmed(), std::nullopt);
        } else if (m_provider == NembaProviderChoice::openAI && m_authentication == NembaOpenAIAuthentication::oauth
                   && m_chatGPTCredential) {
            changedAnything = m_store.saveChatGPTCredential(*m_chatGPTCredential);
            // Reached only after the store accepted the credential; an exception leaves it in
            // place for another attempt.
            m_chatGPTCredential.reset();
        } else {
            changedAnything = m_store.install(id, std::nullopt, m_key.trimmed());
        }
    } catch (const std::exception &) {
        m_failure = QStringLiteral("Nemba could not save this provider.");
        Q_EMIT changed();
        return;
    }
    // Replaces the draft with what the store now holds, so the row shows the saved form of the
    // values.
    reload();
    m_isEditing = false;
    m_failure.reset();
    Q_EMIT changed();
    // Called last, when the row's own state is settled. The flag tells the receiver whether
    // anything differed, so saving the same values again need not restart bots.
    m_services.saved(changedAnything);
}

void NembaProviderRowModel::credentialNotSaved(const QString &providerID, bool signIn)
{
    // The store's signal reaches the rows of all providers, so the others ignore it. The namespace
    // is spelled out because the parameter hides the function of the same name.
    if (providerID != nemba::providerID(m_provider))
        return;
    // The save was answered at once; the keyring refused it afterwards.
    m_failure = signIn ? signInNotStored : registryText::keyNotStored;
    Q_EMIT changed();
}

void NembaProviderRowModel::requestRemoval()
{
    m_confirmsRemoval = true;
    Q_EMIT changed();
}

// Bots are told only when the store really removed something. If it throws, the row keeps its
// state and shows the failure.
void NembaProviderRowModel::confirmRemoval()
{
    m_confirmsRemoval = false;
    bool removed = false;
    try {
        removed = m_store.remove(providerID(m_provider));
    } catch (const std::exception &) {
        m_failure = QStringLiteral("Nemba could not remove this provider.");
        Q_EMIT changed();
        return;
    }
    if (removed)
        m_services.saved(true);
    reload();
    m_isEditing = false;
    m_failure.reset();
    Q_EMIT changed();
}

void NembaProviderRowModel::cancelRemoval()
{
    m_confirmsRemoval = false;
    Q_EMIT changed();
}

void NembaProviderRowModel::endEditing()
{
    // Cancelled before the draft is reset, so a sign-in left running cannot save after the user
    // has closed the editor.
    m_login->cancel();
    reload();
    m_isEditing = false;
    Q_EMIT changed();
}

void NembaProviderRowModel::cancelEditing()
{
    endEditing();
}

void NembaProviderRowModel::toggleKeyVisibility()
{
    m_showKey = !m_showKey;
    Q_EMIT changed();
}

void NembaProviderRowModel::disappeared()
{
    m_login->cancel();
}

// Creates one row per provider, as its own children. The two callbacks replace whatever the caller
// put in their place, and they hold the roster by reference, so it has to outlive this model.
NembaProviderSettingsModel::NembaProviderSettingsModel(GatewayAgentRoster &roster, NembaProviderStore &store,
                                                       NembaProviderRowModel::Services services, QObject *parent)
    : QObject(parent)
    , m_roster(roster)
{
    services.affectedAgents = [&roster] { return roster.builtInAgentNames(); };
    services.saved = [this](bool changed) { restartBuiltInBots(changed); };
    for (const NembaProviderChoice provider :
         {NembaProviderChoice::anthropic, NembaProviderChoice::openAI, NembaProviderChoice::ollama}) {
        // Each row takes its own copy of the services, with the callbacks set above.
        auto *row = new NembaProviderRowModel(provider, store, services, this);
        // The confirmations name the bots the roster holds now.
        connect(&roster, &GatewayAgentRoster::agentsChanged, row, &NembaProviderRowModel::changed);
        m_rows.append(row);
    }
}

QList<QObject *> NembaProviderSettingsModel::rows() const
{
    return {m_rows.cbegin(), m_rows.cend()};
}

NembaProviderRowModel *NembaProviderSettingsModel::row(NembaProviderChoice provider) const
{
    for (NembaProviderRowModel *row : m_rows) {
        if (row->provider() == provider)
            return row;
    }
    return nullptr;
}

void NembaProviderSettingsModel::restartBuiltInBots(bool changed)
{
    // Restarting stops active work, so a save that changed nothing leaves the bots running.
    if (changed)
        m_roster.restartBuiltInAgents();
}

// Keeps the form's single row in step with the chosen provider. Picking another model of the same
// provider keeps the row and the text typed in it; a different provider replaces it, and no
// provider or no store leaves none.
void updateFormProviderRow(QPointer<NembaProviderRowModel> &row, std::optional<NembaProviderChoice> provider,
                           NembaProviderStore *store, GatewayAgentRoster &roster, std::function<void(bool)> saved,
                           QObject *parent)
{
    if (row && provider && store && row->provider() == *provider)
        return;
    if (row) {
        // The view may still hold it until the next turn of the event loop.
        row->disappeared();
        row->deleteLater();
        // Cleared by hand, because a QPointer empties itself only when the object is destroyed,
        // and that is still to come.
        row = nullptr;
    }
    if (!provider || !store)
        return;
    // The installation check is left unset here, so the row's constructor supplies the PATH
    // search.
    NembaProviderRowModel::Services services;
    services.affectedAgents = [&roster] { return roster.builtInAgentNames(); };
    services.saved = std::move(saved);
    row = new NembaProviderRowModel(*provider, *store, std::move(services), parent);
    // Refreshes the bot names in the confirmations; the connection ends with the row.
    QObject::connect(&roster, &GatewayAgentRoster::agentsChanged, row, &NembaProviderRowModel::changed);
}

} // namespace nemba
