/*
 * Keeps the map of installed providers in memory and mirrors it to config.json, while secrets stay
 * apart in a credential store. The constructor loads the file; later changes pass through
 * storeInstall, which edits the map, saves it and restores the old entry when saving throws. The
 * changing operations store the install first, then write or delete secrets, and emit
 * installsChanged last, so a listener reads finished state. For openai a key and a ChatGPT sign-in
 * exclude each other: storing one deletes the other. The JSON builders join installs and secrets
 * for a helper.
 */
#include "NembaProviderStore.h"

#include "CredentialStore.h"
#include "HarnessJsonFile.h"
#include "HarnessLog.h"
#include "foundation/system/Log.h"
#include "ollama/OllamaClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>

namespace nemba {

namespace {

const QString openAI = QStringLiteral("openai");
const QString ollama = QStringLiteral("ollama");

std::optional<NembaOpenAIAuthentication> authenticationFrom(const QJsonValue &value)
{
    if (value == QLatin1String("oauth"))
        return NembaOpenAIAuthentication::oauth;
    if (value == QLatin1String("apiKey"))
        return NembaOpenAIAuthentication::apiKey;
    return std::nullopt;
}

// Has to write the same two words authenticationFrom reads; otherwise the next load would refuse a
// file this class saved itself.
QString authenticationText(NembaOpenAIAuthentication authentication)
{
    return authentication == NembaOpenAIAuthentication::oauth ? QStringLiteral("oauth") : QStringLiteral("apiKey");
}

// Absent options are left out instead of written as null. decodeConfig reads both forms as
// nullopt, so an entry decodes to an equal install.
QJsonObject installJson(const NembaProviderInstall &install)
{
    QJsonObject object{{QStringLiteral("name"), install.name}};
    if (install.baseURL)
        object.insert(QStringLiteral("baseURL"), *install.baseURL);
    if (install.authentication)
        object.insert(QStringLiteral("authentication"), authenticationText(*install.authentication));
    return object;
}

// The providers of a version 1 file; none for anything else.
std::optional<QMap<QString, NembaProviderInstall>> decodeConfig(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    const QJsonValue version = root.value(QLatin1String("version"));
    const QJsonValue providers = root.value(QLatin1String("providers"));
    if (!version.isDouble() || version.toDouble() != 1 || !providers.isObject())
        return std::nullopt;
    QMap<QString, NembaProviderInstall> installs;
    const QJsonObject entries = providers.toObject();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        // One malformed entry refuses the whole file. Skipping it instead would drop that provider
        // from the file at the next save.
        if (!it.value().isObject())
            return std::nullopt;
        const QJsonObject entry = it.value().toObject();
        const QJsonValue name = entry.value(QLatin1String("name"));
        const QJsonValue baseURL = entry.value(QLatin1String("baseURL"));
        const QJsonValue authentication = entry.value(QLatin1String("authentication"));
        if (!name.isString() || !(baseURL.isUndefined() || baseURL.isNull() || baseURL.isString()))
            return std::nullopt;
        NembaProviderInstall install{name.toString(), std::nullopt, std::nullopt};
        if (baseURL.isString())
            install.baseURL = baseURL.toString();
        if (!authentication.isUndefined() && !authentication.isNull()) {
            install.authentication = authenticationFrom(authentication);
            if (!install.authentication)
                return std::nullopt;
        }
        installs.insert(it.key(), install);
    }
    return installs;
}

// "config.json.corrupt", or ".corrupt.N" for the first N not taken.
void setAside(const QString &path)
{
    // Numbering starts at 2: with ".corrupt" and ".corrupt.2" taken, the loop stops at
    // ".corrupt.3", so files set aside earlier are kept.
    QString kept = path + QStringLiteral(".corrupt");
    for (int n = 2; QFileInfo::exists(kept); ++n)
        kept = path + QStringLiteral(".corrupt.%1").arg(n);
    if (QFile::rename(path, kept))
        logWarning(QStringLiteral("unreadable provider settings set aside as %1").arg(kept), lcHarness());
    else
        logError(QStringLiteral("unreadable provider settings could not be set aside"), lcHarness());
}

} // namespace

QString NembaProviderError::description() const
{
    switch (m_kind) {
    case Kind::badURL:
        return QStringLiteral("The server address is not a valid URL.");
    case Kind::invalidCredential:
        return QStringLiteral("The credential isn’t in the correct format.");
    case Kind::writeFailed:
        break;
    }
    return QStringLiteral("The provider settings could not be saved: ") + m_detail;
}

// m_root has to be set before the body runs, because load() builds its path from it. load() emits
// nothing; a listener could not be connected yet.
NembaProviderStore::NembaProviderStore(QString root, std::shared_ptr<CredentialStore> credentials, QObject *parent)
    : QObject(parent)
    , m_root(root.isEmpty()
                 ? QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Nemba/Providers")
                 : std::move(root))
    , m_credentials(std::move(credentials))
{
    load();
}

QString NembaProviderStore::configPath() const
{
    return m_root + QStringLiteral("/config.json");
}

QString NembaProviderStore::modelsPath() const
{
    return m_root + QStringLiteral("/models.json");
}

void NembaProviderStore::load()
{
    QFile file(configPath());
    if (!file.exists())
        return;
    std::optional<QMap<QString, NembaProviderInstall>> installs;
    if (file.open(QIODevice::ReadOnly))
        installs = decodeConfig(file.readAll());
    // Closed before setAside, since Windows can refuse to rename a file that is still open.
    file.close();
    if (!installs) {
        setAside(configPath());
        return;
    }
    // For the three known ids the name in the file is replaced by the one used here; other ids
    // keep theirs. The corrections reach the disk with the next save.
    for (auto it = installs->begin(); it != installs->end(); ++it) {
        if (it.key() == QLatin1String("anthropic")) {
            it->name = QStringLiteral("Anthropic");
        } else if (it.key() == ollama) {
            it->name = QStringLiteral("Local");
        } else if (it.key() == openAI) {
            it->name = QStringLiteral("OpenAI");
            // Without this, openAIAuthentication() would read the missing choice as oauth, and the
            // stored key would be left out of providerKeysJSON.
            if (!it->authentication)
                it->authentication = NembaOpenAIAuthentication::apiKey;
        }
    }
    m_installs = std::move(*installs);
}

std::optional<NembaProviderInstall> NembaProviderStore::defaultInstall(const QString &providerID)
{
    if (providerID == QLatin1String("anthropic"))
        return NembaProviderInstall{QStringLiteral("Anthropic"), std::nullopt, std::nullopt};
    if (providerID == openAI)
        return NembaProviderInstall{QStringLiteral("OpenAI"), std::nullopt, NembaOpenAIAuthentication::oauth};
    if (providerID == ollama)
        return NembaProviderInstall{QStringLiteral("Local"), defaultOllamaURL(), std::nullopt};
    return std::nullopt;
}

bool NembaProviderStore::isConfigured(const QString &providerID, bool keyRequired) const
{
    if (!m_installs.contains(providerID))
        return false;
    // openai ignores keyRequired: the chosen authentication decides which secret counts, so in
    // oauth mode a stored key does not make it configured.
    if (providerID == openAI) {
        if (openAIAuthentication() == NembaOpenAIAuthentication::oauth)
            return chatGPTCredential().has_value();
        return !m_credentials->read(keyAccount(openAI)).isEmpty();
    }
    // With keyRequired false, being in the map is enough and the credential store is not read.
    // ollama installed without a key then passes, and fails once keyRequired is true.
    return !keyRequired || !m_credentials->read(keyAccount(providerID)).isEmpty();
}

void NembaProviderStore::noteCredentialNotSaved(const QString &account)
{
    // Has to be tested before the prefix: this account, "nemba-provider.openai-codex", begins like
    // a key account and would otherwise be reported as the key of a provider named "openai-codex".
    if (account == credentialAccount) {
        Q_EMIT credentialNotSaved(openAI, true);
        return;
    }
    // An empty id yields the bare prefix "nemba-provider.", so "nemba-provider.anthropic" becomes
    // "anthropic" below. Accounts without the prefix are ignored.
    const QString prefix = keyAccount(QString());
    if (account.startsWith(prefix))
        Q_EMIT credentialNotSaved(account.mid(prefix.size()), false);
}

NembaOpenAIAuthentication NembaProviderStore::openAIAuthentication() const
{
    const auto found = m_installs.constFind(openAI);
    if (found == m_installs.constEnd() || !found->authentication)
        return NembaOpenAIAuthentication::oauth;
    return *found->authentication;
}

std::optional<ChatGPTCredential> NembaProviderStore::chatGPTCredential() const
{
    return chatGPTCredential(*m_credentials);
}

std::optional<ChatGPTCredential> NembaProviderStore::chatGPTCredential(CredentialStore &credentials)
{
    const QString text = credentials.read(credentialAccount);
    if (text.isEmpty())
        return std::nullopt;
    // Text that does not parse turns into an empty object, which fromJson then judges. A refused
    // credential counts as not signed in; its text stays in the store.
    std::optional<ChatGPTCredential> credential =
        ChatGPTCredential::fromJson(QJsonDocument::fromJson(text.toUtf8()).object());
    if (!credential || !credential->isValid())
        return std::nullopt;
    return credential;
}

// Refuses a bad ollama address before anything is changed, compares with the old state, then
// stores. For openai this selects key mode and ends a ChatGPT sign-in.
bool NembaProviderStore::install(const QString &providerID, const std::optional<QString> &baseURL,
                                 const std::optional<QString> &key)
{
    const std::optional<QString> trimmedKey = key ? std::optional(key->trimmed()) : std::nullopt;
    std::optional<QString> storedURL = baseURL;
    if (providerID == ollama) {
        const std::optional<QUrl> url = normalizedBaseURL(baseURL);
        if (!url)
            throw NembaProviderError(NembaProviderError::Kind::badURL);
        QString text = url->toString(QUrl::FullyEncoded);
        while (text.startsWith(QLatin1Char('/')))
            text.remove(0, 1);
        while (text.endsWith(QLatin1Char('/')))
            text.chop(1);
        storedURL = text;
    }
    const std::optional<NembaProviderInstall> defaults = defaultInstall(providerID);
    const NembaProviderInstall fresh{defaults ? defaults->name : providerID, storedURL,
                                     providerID == openAI ? std::optional(NembaOpenAIAuthentication::apiKey)
                                                          : std::nullopt};

    bool changed = true;
    const auto existing = m_installs.constFind(providerID);
    // The comparisons have to run before storeInstall and delete_, which overwrite what they read.
    // A valid sign-in is a change in itself, because it is deleted below even when the entry stays
    // equal.
    if (providerID == openAI && chatGPTCredential()) {
        changed = true;
    } else if (existing == m_installs.constEnd()) {
        changed = true;
    } else if (trimmedKey && *existing == fresh) {
        // Same install, so the key decides: entering the stored key again returns false and emits
        // nothing.
        changed = m_credentials->read(keyAccount(providerID)) != *trimmedKey;
    } else {
        changed = !(*existing == fresh);
    }

    // Saved before the secrets are touched: if this throws, the old key and sign-in are still in
    // place.
    const bool installChanged = storeInstall(fresh, providerID);
    if (providerID == openAI)
        m_credentials->delete_(credentialAccount);
    if (trimmedKey)
        m_credentials->write(*trimmedKey, keyAccount(providerID));
    // Runs after storeInstall because writeModels reads the address back from m_installs.
    if (providerID == ollama)
        writeModels();
    if (installChanged || changed)
        Q_EMIT installsChanged();
    return changed;
}

// The counterpart of install() for openai: switches the entry to oauth and deletes the stored key.
// An invalid credential is refused before the map or the store is changed.
bool NembaProviderStore::saveChatGPTCredential(const ChatGPTCredential &credential)
{
    if (!credential.isValid())
        throw NembaProviderError(NembaProviderError::Kind::invalidCredential);
    const QString text = QString::fromUtf8(QJsonDocument(credential.toJson()).toJson(QJsonDocument::Compact));
    const NembaProviderInstall signIn{QStringLiteral("OpenAI"), std::nullopt, NembaOpenAIAuthentication::oauth};

    bool changed = true;
    const auto existing = m_installs.constFind(openAI);
    // A stored key is deleted below, so its presence alone is a change. Otherwise an equal install
    // leaves the decision to the credential text; QJsonObject keeps its keys sorted, so equal
    // objects give equal text.
    if (!m_credentials->read(keyAccount(openAI)).isEmpty())
        changed = true;
    else if (existing != m_installs.constEnd() && *existing == signIn)
        changed = m_credentials->read(credentialAccount) != text;

    const bool installChanged = storeInstall(signIn, openAI);
    m_credentials->delete_(keyAccount(openAI));
    m_credentials->write(text, credentialAccount);
    if (installChanged || changed)
        Q_EMIT installsChanged();
    return changed;
}

// An id that is not installed returns false early, and no credential is deleted for it. For openai
// both secrets go, whichever one was in use.
bool NembaProviderStore::remove(const QString &providerID)
{
    if (!m_installs.contains(providerID))
        return false;
    const bool installChanged = storeInstall(std::nullopt, providerID);
    m_credentials->delete_(keyAccount(providerID));
    if (providerID == openAI)
        m_credentials->delete_(credentialAccount);
    if (installChanged)
        Q_EMIT installsChanged();
    return true;
}

void NembaProviderStore::setInstall(const std::optional<NembaProviderInstall> &install, const QString &providerID)
{
    if (storeInstall(install, providerID))
        Q_EMIT installsChanged();
}

bool NembaProviderStore::storeInstall(const std::optional<NembaProviderInstall> &install, const QString &providerID)
{
    const std::optional<NembaProviderInstall> previous =
        m_installs.contains(providerID) ? std::optional(m_installs.value(providerID)) : std::nullopt;
    if (install)
        m_installs.insert(providerID, *install);
    else
        m_installs.remove(providerID);
    try {
        save();
    } catch (...) {
        // Memory goes back to the earlier entry, so the map does not claim a change that could not
        // be saved; the exception then goes on to the caller.
        if (previous)
            m_installs.insert(providerID, *previous);
        else
            m_installs.remove(providerID);
        throw;
    }
    // Compared as optionals: removing an id that was not there is nullopt against nullopt, hence
    // false. The file is written in that case too.
    return previous != install;
}

void NembaProviderStore::save() const
{
    if (!QDir().mkpath(m_root))
        throw NembaProviderError(NembaProviderError::Kind::writeFailed, QStringLiteral("the folder could not be made"));
    QJsonObject providers;
    for (auto it = m_installs.constBegin(); it != m_installs.constEnd(); ++it)
        providers.insert(it.key(), installJson(it.value()));
    const QJsonObject document{{QStringLiteral("version"), 1}, {QStringLiteral("providers"), providers}};
    try {
        harness::writeFileAtomically(configPath(), harness::prettySortedJson(document));
    } catch (const std::runtime_error &error) {
        throw NembaProviderError(NembaProviderError::Kind::writeFailed, QString::fromStdString(error.what()));
    }
}

void NembaProviderStore::writeModels() const
{
    const std::optional<QUrl> url = ollamaBaseURL();
    if (!url)
        throw NembaProviderError(NembaProviderError::Kind::badURL);
    QUrl api = *url;
    api.setPath(api.path() + QStringLiteral("/v1"));
    QJsonArray models;
    for (const char *id : {"gemma4:12b", "qwen3.5:9b", "qwen3.8:27b"})
        models.append(QJsonObject{{QStringLiteral("id"), QLatin1String(id)}});
    const QJsonObject provider{{QStringLiteral("baseUrl"), api.toString(QUrl::FullyEncoded)},
                               {QStringLiteral("api"), QStringLiteral("openai-completions")},
                               {QStringLiteral("apiKey"), ollama},
                               {QStringLiteral("models"), models}};
    const QJsonObject document{{QStringLiteral("providers"), QJsonObject{{ollama, provider}}}};
    try {
        harness::writeFileAtomically(modelsPath(), harness::prettySortedJson(document));
    } catch (const std::runtime_error &error) {
        throw NembaProviderError(NembaProviderError::Kind::writeFailed, QString::fromStdString(error.what()));
    }
}

QString NembaProviderStore::defaultOllamaURL()
{
    return OllamaClient::shownAddress(OllamaClient::addressFromEnvironment());
}

// Returns the server's address without a trailing slash or "/v1", or nullopt for one it refuses. A
// missing or blank text means the default address, which skips the checks below.
std::optional<QUrl> NembaProviderStore::normalizedBaseURL(const std::optional<QString> &text)
{
    const QString trimmed = text ? text->trimmed() : QString();
    if (trimmed.isEmpty())
        return QUrl(defaultOllamaURL());
    QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    // The address is stored in config.json, where a user name or password would lie in plain text.
    // writeModels extends the path, and a query or fragment would trail behind that into
    // models.json.
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty()
        || !url.userName().isEmpty() || !url.password().isEmpty() || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // "/proxy//v1/" has lost its last slash by now; it then loses "/v1" and the slash left over,
    // and ends as "/proxy". A path such as "/v1beta" stays as it is.
    if (path.endsWith(QLatin1String("/v1"))) {
        path.chop(3);
        while (path.endsWith(QLatin1Char('/')))
            path.chop(1);
    }
    url.setPath(path);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

std::optional<QUrl> NembaProviderStore::ollamaBaseURL() const
{
    const auto found = m_installs.constFind(ollama);
    return normalizedBaseURL(found == m_installs.constEnd() ? std::nullopt : found->baseURL);
}

std::optional<QString> NembaProviderStore::providerKeysJSON() const
{
    return providerKeysJSON(m_installs, *m_credentials);
}

std::optional<QString> NembaProviderStore::providerKeysJSON(const QMap<QString, NembaProviderInstall> &installs,
                                                            CredentialStore &credentials)
{
    QJsonObject keys;
    for (auto it = installs.constBegin(); it != installs.constEnd(); ++it) {
        // authentication is an optional, and nullopt also differs from apiKey, so an openai key is
        // passed on just when key mode is recorded.
        if (it.key() == openAI && it->authentication != NembaOpenAIAuthentication::apiKey)
            continue;
        const QString key = credentials.read(keyAccount(it.key()));
        if (!key.isEmpty())
            keys.insert(it.key(), key);
    }
    if (keys.isEmpty())
        return std::nullopt;
    return QString::fromUtf8(QJsonDocument(keys).toJson(QJsonDocument::Compact));
}

std::optional<QString> NembaProviderStore::providerCredentialsJSON() const
{
    return providerCredentialsJSON(m_installs, *m_credentials);
}

std::optional<QString> NembaProviderStore::providerCredentialsJSON(
    const QMap<QString, NembaProviderInstall> &installs, CredentialStore &credentials)
{
    const auto found = installs.constFind(openAI);
    // A missing choice counts as oauth here and as not apiKey in providerKeysJSON, so for the same
    // installs openai appears in one of the two texts at most.
    if (found == installs.constEnd() || found->authentication.value_or(NembaOpenAIAuthentication::oauth)
                                            != NembaOpenAIAuthentication::oauth)
        return std::nullopt;
    const std::optional<ChatGPTCredential> credential = chatGPTCredential(credentials);
    if (!credential)
        return std::nullopt;
    const QJsonObject document{{QStringLiteral("openai-codex"), credential->toJson()}};
    return QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Compact));
}

} // namespace nemba
