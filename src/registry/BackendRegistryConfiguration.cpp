// The configured bots and the paired computers: look-ups and edits. Bad input
// is ignored or refused without an error; the editors check it beforehand.

#include "BackendRegistry.h"

#include "RegistryTexts.h"

#include "BackendRegistryLog.h"
#include "ConnectionChecks.h"
#include "PairingSecretError.h"

#include "foundation/async/AsyncToolkit.h"
#include "foundation/system/Log.h"

#include <QPointer>
#include <QUuid>

namespace nemba {

namespace {


// Names compare with surrounding white space removed and letter case folded
// the same way in every locale; accents still count.
QString nameKey(const QString &name)
{
    // Composing first makes an "é" typed as one character equal to an "e" with a combining accent.
    // " Büro " and "büro" give the same key, "Buro" another; a name of white space alone gives an
    // empty key, which isComputerNameAvailable refuses.
    return name.trimmed().normalized(QString::NormalizationForm_C).toCaseFolded();
}

} // namespace

// The index holds only until the list next changes, so it must not be carried across a co_await.
std::optional<qsizetype> BackendRegistry::indexOfConfiguration(const BackendID &id) const
{
    for (qsizetype i = 0; i < m_configurations.size(); ++i) {
        if (m_configurations.at(i).id == id)
            return i;
    }
    return std::nullopt;
}

// As with the bots, the index goes stale with the next edit: addPairedComputer and
// updatePairedComputer look it up again after storing a secret, and treat a missing entry as
// removed meanwhile.
std::optional<qsizetype> BackendRegistry::indexOfPairedComputer(const QString &computerID) const
{
    for (qsizetype i = 0; i < m_pairedComputers.size(); ++i) {
        if (m_pairedComputers.at(i).id == computerID)
            return i;
    }
    return std::nullopt;
}

// Gives a copy, which stays usable after the list is replaced; removeConfiguration relies on that.
std::optional<BackendConfiguration> BackendRegistry::configuration(const BackendID &id) const
{
    if (const auto index = indexOfConfiguration(id))
        return m_configurations.at(*index);
    return std::nullopt;
}

std::optional<PairedComputer> BackendRegistry::pairedComputer(const QString &computerID) const
{
    if (const auto index = indexOfPairedComputer(computerID))
        return m_pairedComputers.at(*index);
    return std::nullopt;
}

// An id without an entry reads as not configured, so callers need not check first whether the bot
// exists.
BackendConnectionStatus BackendRegistry::status(const BackendID &id) const
{
    return m_statuses.value(id, BackendConnectionStatus::notConfigured());
}

// Drops the state of the read. Code that must tell a missing key from an unreadable one calls
// apiKeyRead instead.
QString BackendRegistry::apiKey(const BackendID &id) const
{
    return apiKeyRead(id).secret();
}

// No entry means the same as a key known to be missing.
CredentialRead BackendRegistry::apiKeyRead(const BackendID &id) const
{
    return m_apiKeys.value(id, CredentialRead::missing());
}

// Unlike writeApiKey, this puts the key into use only after the keyring has taken it, and makes a
// single attempt. An empty key is refused, not treated as a deletion. The arguments come by value
// because they are needed after the suspension.
QCoro::Task<bool> BackendRegistry::storeApiKey(BackendID id, QString key)
{
    if (key.isEmpty())
        co_return false;
    const QPointer<BackendRegistry> self(this);
    const AsyncResult<bool> stored = m_keyQueue->store(key, BackendID::credentialAccount(id));
    const bool done = co_await stored;
    // If the registry went away meanwhile, the caller still learns the keyring's answer, but no
    // member is touched.
    if (done && self) {
        self->m_apiKeys.insert(id, CredentialRead::found(key));
        // The keyring holds the newest key: no earlier one is still on its way.
        if (const auto retry = self->m_keyRetries.constFind(id); retry != self->m_keyRetries.constEnd()) {
            retry->cancel();
            self->m_keyRetries.erase(retry);
        }
        self->m_keysLostLastRun.remove(id);
        self->m_store.noteKeySaved(id);
    }
    co_return done;
}

// Changes the key in memory at once and lets the keyring follow. An empty key clears one that was
// found, the key already held changes nothing, and a different key replaces the old one and is
// retried until the keyring takes it.
void BackendRegistry::writeApiKey(const BackendID &id, const QString &key)
{
    const CredentialRead held = apiKeyRead(id);
    const QString account = BackendID::credentialAccount(id);
    if (key.isEmpty()) {
        // The store keeps a key it could not read; so does the registry.
        if (held.isMissing() || held.isUnreadable())
            return;
        // Marking the key as missing also stops a running storeKeyUntilSaved loop: after its next
        // attempt it finds that its key is no longer the one held.
        m_apiKeys.insert(id, CredentialRead::missing());
        (void)m_keyQueue->write(QString(), account);
        // No key is on its way any more.
        if (const auto retry = m_keyRetries.constFind(id); retry != m_keyRetries.constEnd())
            retry->cancel();
        m_keysLostLastRun.remove(id);
        m_store.noteKeySaved(id);
        return;
    }
    // A retry already running for this same key goes on undisturbed.
    if (held.isFound() && held.secret() == key)
        return;
    // Noted here too: the key is in use before the queue reaches it.
    LogScrubber::noteSecret(key);
    m_apiKeys.insert(id, CredentialRead::found(key));
    storeKeyUntilSaved(id, key);
}

// Keeps at most one current retry task per bot. The key is noted as unsaved before the first
// attempt and the note is lifted only on success, so it stands for as long as the key is known
// only to be in memory.
void BackendRegistry::storeKeyUntilSaved(const BackendID &id, const QString &key)
{
    m_keysLostLastRun.remove(id);
    m_keysPending.remove(id);
    m_store.noteKeyUnsaved(id);
    // The insert below replaces the earlier handle, so its task is cancelled while it can still be
    // reached.
    if (const auto earlier = m_keyRetries.constFind(id); earlier != m_keyRetries.constEnd())
        earlier->cancel();
    Clock &clock = m_deps.clock ? *m_deps.clock : Clock::system();
    // The id and key are copied, since the references end with this call. The clock is held by
    // reference, so one passed in through m_deps must outlive the task.
    m_keyRetries.insert(id, startTask([self = QPointer<BackendRegistry>(this), &clock, id, key](CancellationToken token) -> QCoro::Task<> {
        using namespace std::chrono_literals;
        const QString account = BackendID::credentialAccount(id);
        // Failed attempts are followed by waits of 2, 4, 8, 16 and 32 seconds, then 60 each time,
        // because 64 is capped. The number of attempts has no limit.
        std::chrono::milliseconds delay = 2s;
        for (;;) {
            const AsyncResult<bool> pending = self->m_keyQueue->store(key, account);
            const bool stored = co_await pending;
            // A newer key has its own write, and the note stays for that one.
            if (!self || token.isCancelled() || self->apiKeyRead(id) != CredentialRead::found(key))
                co_return;
            if (stored) {
                self->m_store.noteKeySaved(id);
                co_return;
            }
            qCWarning(lcBackends, "the keyring did not take the key of %s; trying again in %lld s",
                      qUtf8Printable(id.rawValue), static_cast<long long>(delay.count() / 1000));
            co_await sleepFor(clock, delay, token);
            if (!self)
                co_return;
            delay = std::min<std::chrono::milliseconds>(delay * 2, 60s);
        }
    }));
}

// True only for a bot that names a computer which is neither the local one nor in the paired list.
// The local computer has to be ruled out first, as the look-up covers paired computers alone.
bool BackendRegistry::hasMissingComputer(const BackendConfiguration &configuration) const
{
    const auto computerID = configuration.computerID();
    if (!computerID || *computerID == localComputerID)
        return false;
    return !indexOfPairedComputer(*computerID);
}

// Adds the bots whose key is still on its way to the keyring. Without them, a save caused by
// another bot's edit would drop a waiting bot from the stored list. The look-up by id keeps a bot
// that is already configured from being written twice.
void BackendRegistry::saveDirectConfigurations()
{
    QList<BackendConfiguration> stored = m_configurations;
    for (const BackendConfiguration &waiting : std::as_const(m_directAwaitingKey)) {
        if (!indexOfConfiguration(waiting.id))
            stored.append(waiting);
    }
    m_store.saveDirectConfigurations(stored);
}

// The kind of the edited bot decides which stored list is rewritten.
void BackendRegistry::saveConfigurationsOf(const BackendConfiguration &configuration)
{
    if (configuration.isDirect())
        saveDirectConfigurations();
    else
        m_store.saveManagedConfigurations(m_configurations);
}

// Works out the targets from the lists as they stand, so it must come after the edit it is meant
// to reflect.
void BackendRegistry::syncSchedule()
{
    m_connections->schedule().sync(currentTargets(m_pairedComputers, m_configurations));
    m_connections->startPass();
}

// Appends without looking for the id, so the id must be new. The key is set first: by the time the
// list and the status change, apiKeyRead already gives the new one.
void BackendRegistry::addDirectConfiguration(const BackendConfiguration &configuration, const QString &apiKey)
{
    writeApiKey(configuration.id, apiKey);
    QList<BackendConfiguration> configurations = m_configurations;
    configurations.append(configuration);
    assignConfigurations(std::move(configurations));
    setStatus(initialStatus(configuration), configuration.id, StatusChangeReason::configurationChanged);
    saveConfigurationsOf(configuration);
    m_connections->schedule().request(ConnectionTarget::agent(configuration.id), false, ConnectionCheckMode::routine);
    m_connections->startPass();
    recordConfigurationGauges();
}

// Adds the bot only if the keyring takes its key. Until then it waits in m_directAwaitingKey,
// outside m_configurations but inside the saved list. False means that the key was refused or the
// registry has gone.
QCoro::Task<bool> BackendRegistry::addDirectConfigurationOnceKeyStored(BackendConfiguration configuration,
                                                                       QString apiKey)
{
    const BackendID id = configuration.id;
    m_directAwaitingKey.insert(id, configuration);
    // The note and the saved entry come before the keyring is asked, so both are in place if the
    // program ends during the wait.
    m_store.noteKeyUnsaved(id);
    saveDirectConfigurations();
    const QPointer<BackendRegistry> self(this);
    QCoro::Task<bool> storing = storeApiKey(id, apiKey);
    const bool stored = co_await std::move(storing);
    if (!self)
        co_return false;
    // Taken out before either outcome is handled: after a refusal, the save below then writes the
    // list without this bot.
    self->m_directAwaitingKey.remove(id);
    if (!stored) {
        // Nothing of it stays.
        self->m_store.noteKeySaved(id);
        self->saveDirectConfigurations();
        co_return false;
    }
    // storeApiKey has already put this key into memory, so writeApiKey finds it unchanged and does
    // not send it to the keyring again.
    self->addDirectConfiguration(configuration, apiKey);
    co_return true;
}

// Replaces the entry in place, so the bot keeps its position. A managed bot or an unknown id is
// ignored before the key is touched.
void BackendRegistry::updateDirectConfiguration(const BackendConfiguration &configuration, const QString &apiKey)
{
    if (!configuration.isDirect())
        return;
    const auto index = indexOfConfiguration(configuration.id);
    if (!index)
        return;
    // An empty key here clears one that was found; to keep the key, the caller has to pass it
    // again.
    writeApiKey(configuration.id, apiKey);
    QList<BackendConfiguration> configurations = m_configurations;
    configurations[*index] = configuration;
    assignConfigurations(std::move(configurations));
    // Route and capabilities were learnt with the old settings, so both go before the status
    // starts afresh and a new check is scheduled.
    resetRoute(configuration.id);
    removeCapabilities(configuration.id);
    setStatus(initialStatus(configuration), configuration.id, StatusChangeReason::configurationChanged);
    saveDirectConfigurations();
    m_connections->scheduleNewTarget(ConnectionTarget::agent(configuration.id));
}

void BackendRegistry::removeConfiguration(const BackendID &id)
{
    // Copied before the removal, because afterwards the id no longer tells whether the bot was
    // direct. An unknown id takes the managed branch below.
    const std::optional<BackendConfiguration> removed = configuration(id);
    removeBackend(id);
    if (removed && removed->isDirect())
        saveDirectConfigurations();
    else
        m_store.saveManagedConfigurations(m_configurations);
    syncSchedule();
    recordConfigurationGauges();
}

// A name is taken if another computer has the same key. Two entries do not count: the excluded
// one, and the one on the ticket's node, since pairing that machine again rewrites its entry. With
// "Studio" on node A, "studio" is free for a ticket of A but taken for a ticket of B.
bool BackendRegistry::isComputerNameAvailable(const QString &name, const std::optional<QString> &excludedID,
                                              const QString &ticket) const
{
    const QString key = nameKey(name);
    if (key.isEmpty())
        return false;
    const auto node = nodeID(ticket);
    const std::optional<PairedComputer> sameNode = node ? pairedComputerOnNode(*node, excludedID) : std::nullopt;

    // Lets an entry keep its name even if another entry already has the same one. A move needs two
    // readable nodes that differ; if either ticket gives none, the entry counts as staying on its
    // machine.
    if (excludedID && !sameNode) {
        if (const auto existing = pairedComputer(*excludedID)) {
            const auto existingNode = nodeID(existing->ticket);
            const bool movesToAnotherNode = node && existingNode && *node != *existingNode;
            // Keeping one's own name is always allowed.
            if (!movesToAnotherNode && nameKey(existing->name) == key)
                return true;
        }
    }

    // Without an excluded id the first comparison is false for every computer, so none is skipped
    // by it.
    for (const PairedComputer &computer : std::as_const(m_pairedComputers)) {
        if (computer.id == excludedID || (sameNode && computer.id == sameNode->id))
            continue;
        if (nameKey(computer.name) == key)
            return false;
    }
    return true;
}

// Has three outcomes: true if the secret is stored or needs no storing, false if the registry was
// destroyed during the wait, and PairingSecretError if the keyring refused. Callers store the
// secret before they edit the list, so a refusal leaves their entries as they were.
QCoro::Task<bool> BackendRegistry::storePairingSecret(QString computerID, QByteArray secret)
{
    if (!m_store.needsStoring(computerID, secret))
        co_return true;
    const QPointer<BackendRegistry> self(this);
    const AsyncResult<bool> stored
        = m_keyQueue->store(BackendStore::encodedSecret(secret), BackendStore::computerSecretAccount(computerID));
    const bool done = co_await stored;
    if (!self)
        co_return false;
    if (!done) {
        logError(QStringLiteral("the pairing secret of computer %1 could not be stored").arg(computerID), lcBackends());
        throw PairingSecretError();
    }
    m_store.noteStoredSecret(computerID, secret);
    co_return true;
}

// Adds a computer or, if its ticket names a node already paired, repairs that entry. A name that
// is taken ends the call without an error; a keyring refusal comes out as PairingSecretError.
QCoro::Task<> BackendRegistry::addPairedComputer(PairedComputer computer)
{
    if (!isComputerNameAvailable(computer.name, std::nullopt, computer.ticket))
        co_return;

    const auto node = nodeID(computer.ticket);
    // The same machine paired again keeps its id and entry.
    const std::optional<PairedComputer> existing = node ? pairedComputerOnNode(*node, std::nullopt) : std::nullopt;
    // The secret must go under the id the entry will have in the end, which for a repair is the
    // old id and not the one passed in.
    const QString storedID = existing ? existing->id : computer.id;
    if (!co_await storePairingSecret(storedID, computer.secret))
        co_return;

    if (existing) {
        const auto index = indexOfPairedComputer(existing->id);
        if (!index)
            co_return; // removed while the secret was stored
        // Read again after the wait, so a ticket or token changed meanwhile is compared and
        // carried over, not the state from before.
        const PairedComputer current = m_pairedComputers.at(*index);
        // The registered device token survives only if ticket and secret are both unchanged; a new
        // name alone does not clear it.
        const bool sameCredentials = current.ticket == computer.ticket && current.secret == computer.secret;
        PairedComputer repaired{current.id, computer.name, computer.ticket, computer.secret,
                                sameCredentials ? current.lastRegisteredDeviceToken : std::nullopt};
        QList<PairedComputer> computers = m_pairedComputers;
        computers[*index] = std::move(repaired);
        assignPairedComputers(std::move(computers));
        m_store.savePairedComputers(m_pairedComputers);
        // Connected to it right now: the link is kept and checked with the new code.
        if (const auto status = pairedComputerStatus(current.id);
            status && status->kind() == PairedComputerStatus::Kind::connected) {
            m_connections->resetComputer(current.id);
            co_return;
        }
        reconnectComputer(current.id);
        co_return;
    }

    QList<PairedComputer> computers = m_pairedComputers;
    computers.append(computer);
    assignPairedComputers(std::move(computers));
    m_store.savePairedComputers(m_pairedComputers);
    reconnectComputer(computer.id);
    // A repair never gets here: it replaces an entry and leaves the number of computers as it was.
    recordPairedComputerGauge();
}

// The ticket's node decides the course. If it belongs to another entry, the two are merged under
// that entry's id; if it is a different machine, the pairing gets a new id; otherwise, or if the
// ticket gives no node, the entry is changed in place. A taken name or an unknown id ends the call
// with nothing changed.
QCoro::Task<> BackendRegistry::updatePairedComputer(PairedComputer computer, bool reconnect)
{
    if (!isComputerNameAvailable(computer.name, computer.id, computer.ticket))
        co_return;
    const auto index = indexOfPairedComputer(computer.id);
    if (!index)
        co_return;
    const PairedComputer existing = m_pairedComputers.at(*index);

    if (const auto node = nodeID(computer.ticket)) {
        // In this branch and the next, the secret is stored before the old entry is removed, so a
        // keyring refusal leaves the old pairing in place.
        if (const auto other = pairedComputerOnNode(*node, computer.id)) {
            // The new ticket is a machine already paired under another entry: merge into it.
            if (!co_await storePairingSecret(other->id, computer.secret))
                co_return;
            (void)removePairedComputer(computer.id);
            // Named first: GCC 12 destroys a temporary inside a co_await expression twice.
            PairedComputer merged{other->id, computer.name, computer.ticket, computer.secret, std::nullopt};
            // The old entry is gone by now, so its name no longer blocks the merged one. This call
            // excludes the surviving id from the node look-up and normally ends in the in-place
            // update below.
            co_await updatePairedComputer(std::move(merged), reconnect);
            co_return;
        }
        // If the old ticket gives no node, a move cannot be told and the entry is updated in place
        // under its old id.
        if (const auto existingNode = nodeID(existing.ticket); existingNode && *existingNode != *node) {
            // Another machine altogether: a new pairing under a new id.
            const QString newID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
            if (!co_await storePairingSecret(newID, computer.secret))
                co_return;
            (void)removePairedComputer(existing.id);
            // The old entry must be gone before this is added: addPairedComputer checks the name
            // with no excluded id and would refuse an unchanged name.
            PairedComputer pairing{newID, computer.name, computer.ticket, computer.secret, std::nullopt};
            co_await addPairedComputer(std::move(pairing));
            co_return;
        }
    }

    if (!co_await storePairingSecret(computer.id, computer.secret))
        co_return;
    const auto current = indexOfPairedComputer(computer.id);
    if (!current)
        co_return; // removed while the secret was stored
    // The credentials are compared with this fresh copy, not with the one from before the wait,
    // because notePairedComputerTicket may have changed the ticket since.
    const PairedComputer before = m_pairedComputers.at(*current);
    const bool sameCredentials = computer.ticket == before.ticket && computer.secret == before.secret;
    PairedComputer updated = computer;
    updated.lastRegisteredDeviceToken = sameCredentials ? before.lastRegisteredDeviceToken : std::nullopt;
    QList<PairedComputer> computers = m_pairedComputers;
    computers[*current] = std::move(updated);
    assignPairedComputers(std::move(computers));
    m_store.savePairedComputers(m_pairedComputers);
    // New credentials force a reconnect whatever the caller asked for; a mere change of name
    // leaves that choice to the caller.
    if (reconnect || !sameCredentials)
        reconnectComputer(computer.id);
}

// Takes over a newer ticket for the same machine only. Secret, name and device token stay, and no
// reconnect is started. A ticket for another node is ignored; such a move goes through
// updatePairedComputer.
void BackendRegistry::notePairedComputerTicket(const QString &computerID, const QString &ticket)
{
    const auto index = indexOfPairedComputer(computerID);
    if (!index)
        return;
    const PairedComputer &current = m_pairedComputers.at(*index);
    const auto node = nodeID(ticket);
    // The test for a missing node is needed in its own right: two tickets that both give none
    // would compare as equal.
    if (current.ticket == ticket || !node || nodeID(current.ticket) != node)
        return;
    QList<PairedComputer> computers = m_pairedComputers;
    computers[*index].ticket = ticket;
    assignPairedComputers(std::move(computers));
    m_store.savePairedComputers(m_pairedComputers);
}

// Forgets the computer but keeps its bots, which go offline. The result is that of the unpair
// request and does not tell whether the entry existed.
bool BackendRegistry::removePairedComputer(const QString &computerID)
{
    // Comes first, while the entry, its secret and its connection are all still there.
    const bool told = requestRemoteUnpair(computerID);
    m_store.forgetComputerSecret(computerID);

    QList<PairedComputer> computers = m_pairedComputers;
    // An unknown id leaves the list alone, but the clean-up below still runs.
    if (computers.removeIf([&computerID](const PairedComputer &computer) { return computer.id == computerID; }) > 0)
        assignPairedComputers(std::move(computers));
    setComputerStatus(std::nullopt, computerID, StatusChangeReason::configurationChanged);
    m_connections->resetComputer(computerID);
    m_deps.computerTransport->removeConnection(computerID);

    // The loop runs over its own copy, so it holds even if a status change leads to an edit of the
    // list.
    const QList<BackendConfiguration> bots = m_configurations;
    for (const BackendConfiguration &bot : bots) {
        // A bot without a computer compares as different and is skipped too.
        if (bot.computerID() != computerID)
            continue;
        resetRoute(bot.id);
        removeCapabilities(bot.id);
        setStatus(BackendConnectionStatus::offline(registryText::notConnected), bot.id, StatusChangeReason::configurationChanged);
        m_connections->scheduleNewTarget(ConnectionTarget::agent(bot.id));
    }

    m_store.savePairedComputers(m_pairedComputers);
    recordPairedComputerGauge();
    return told;
}

} // namespace nemba
