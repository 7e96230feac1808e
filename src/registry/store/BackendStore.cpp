/*
 * Keeps bot configurations, paired computers, ids with unsaved keys and identity rebinds in user
 * defaults, and the computers' pairing secrets in the credential store. A load splits an array
 * into decoded records and the raw JSON of those that do not decode; the matching save writes both
 * back, so a load has to come before the first save. Loading computers also fills m_secrets, which
 * tells where each secret lies and whether it could be read. savePairedComputers compares the new
 * list with that record, stores or deletes items, replaces the record and then writes the list.
 */
#include "BackendStore.h"

#include "foundation/system/Log.h"

#include <QSet>

namespace nemba {

NEMBA_LOGGING_CATEGORY(lcBackendStore, "backends")

namespace {

const QString kStoreLegacySecretKey = QStringLiteral("secret");
const QString kSecretAccountKey = QStringLiteral("secretAccount");

// Credentials and JSON fields hold text, so the raw secret bytes travel as Base64, which Latin-1
// covers fully.
QString encodeSecret(const QByteArray &secret)
{
    return QString::fromLatin1(secret.toBase64());
}

// Decoding stops at the first invalid character instead of skipping it, so a damaged item gives
// none and not a shortened secret.
std::optional<QByteArray> decodeSecret(const QString &text)
{
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

// One element that fails to decode yields none and does not end the whole load; the loaders then
// keep its raw JSON for the next save.
template<typename T>
std::optional<T> decodeElement(const QJsonValue &element)
{
    try {
        return T::fromJson(JsonNode(element));
    } catch (const NembaError &) {
        return std::nullopt;
    }
}

} // namespace

BackendStore::BackendStore(UserDefaults &defaults, std::shared_ptr<CredentialStore> credentials)
    : m_defaults(defaults)
    , m_credentials(std::move(credentials))
{
}

QString BackendStore::computerSecretAccount(const QString &computerID)
{
    return QStringLiteral("computer.") + computerID;
}

// None means either that the key is absent or that its data is not a JSON array. Only the second
// case copies the data to `unreadableKey`, and an earlier copy there is left alone.
std::optional<QJsonArray> BackendStore::readArray(const QString &key, const QString &unreadableKey)
{
    const std::optional<QByteArray> data = m_defaults.data(key);
    if (!data)
        return std::nullopt;
    try {
        const QJsonValue value = parseJson(*data);
        if (value.isArray())
            return value.toArray();
    } catch (const DecodingError &) {
    }
    // Kept aside once, so what the next save replaces can still be recovered by hand.
    if (!m_defaults.data(unreadableKey))
        m_defaults.set(unreadableKey, *data);
    return std::nullopt;
}

// Appends the records an earlier load could not decode after the given ones, so saving does not
// lose them; their place in the array may change.
void BackendStore::writeArray(const QString &key, QJsonArray array, const QList<QByteArray> &unparsed)
{
    for (const QByteArray &record : unparsed) {
        try {
            array.append(parseJson(record));
        } catch (const DecodingError &) {
            // Stays in the unparsed list; only this write leaves it out.
        }
    }
    m_defaults.set(key, serializeJson(array));
}

QList<BackendConfiguration> BackendStore::loadManagedConfigurations()
{
    // Emptied before reading, so a second load does not collect the same undecodable records twice
    // and have the next save write them double.
    m_unparsedManagedRecords.clear();
    QList<BackendConfiguration> result;
    const auto array = readArray(managedKey, unreadableManagedKey);
    if (!array)
        return result;
    for (const QJsonValue &element : *array) {
        auto configuration = decodeElement<BackendConfiguration>(element);
        if (!configuration)
            m_unparsedManagedRecords.append(serializeJson(element));
        else if (configuration->isManaged())
            result.append(std::move(*configuration));
    }
    return result;
}

BackendStore::DirectConfigurations BackendStore::loadDirectConfigurations()
{
    DirectConfigurations result;
    if (const auto array = readArray(directKey, unreadableDirectKey)) {
        for (const QJsonValue &element : *array) {
            auto configuration = decodeElement<BackendConfiguration>(element);
            if (!configuration)
                result.unparsedRecords.append(serializeJson(element));
            else if (configuration->isDirect())
                result.configurations.append(std::move(*configuration));
        }
    }
    // Kept here as well as returned, because saveDirectConfigurations appends this list when it
    // writes.
    unparsedDirectRecords = result.unparsedRecords;
    return result;
}

// Gives the accounts in the order loadPairedComputers looks them up, skipping the same undecodable
// elements. Credentials read for this list can therefore be passed to that method, which matches
// them by position.
QStringList BackendStore::pairedComputerSecretAccounts()
{
    QStringList accounts;
    if (const auto array = readArray(pairedComputersKey, unreadablePairedComputersKey)) {
        for (const QJsonValue &element : *array) {
            if (const auto computer = decodeElement<PairedComputer>(element))
                accounts.append(secretAccountOf(*computer, element.toObject()));
        }
    }
    return accounts;
}

// `secrets`, when given, must hold one read per decodable computer in stored order; without it the
// credential store is read here. Both the entries in m_secrets and the undecodable records are
// rebuilt from scratch.
QList<PairedComputer> BackendStore::loadPairedComputers(std::optional<QList<CredentialRead>> secrets)
{
    m_unparsedComputerRecords.clear();
    m_secrets.clear();
    QList<PairedComputer> result;
    const auto array = readArray(pairedComputersKey, unreadablePairedComputersKey);
    if (!array)
        return result;
    struct Decoded
    {
        PairedComputer computer;
        QJsonObject stored;
    };
    QList<Decoded> decoded;
    for (const QJsonValue &element : *array) {
        auto computer = decodeElement<PairedComputer>(element);
        if (!computer) {
            m_unparsedComputerRecords.append(serializeJson(element));
            continue;
        }
        decoded.append({std::move(*computer), element.toObject()});
    }
    // Every computer's secret in one pass over the credential store.
    QStringList accounts;
    for (const Decoded &item : std::as_const(decoded))
        accounts.append(secretAccountOf(item.computer, item.stored));
    const QList<CredentialRead> reads = secrets ? *secrets : m_credentials->readCredentials(accounts);

    bool rewrite = false;
    for (qsizetype i = 0; i < decoded.size(); ++i) {
        std::optional<PairedComputer> computer = std::move(decoded[i].computer);
        // A list of reads that is too short counts as unreadable for the rest, not as missing, so
        // no legacy copy is written over an item that may exist.
        SecretEntry entry = loadSecret(*computer, decoded.at(i).stored, reads.value(i, CredentialRead::unreadable()), rewrite);
        const bool inMemory = entry.status == SecretEntry::Status::stored
            || entry.status == SecretEntry::Status::legacyPending;
        // A computer whose secret is missing or unreadable is returned with an empty one; its
        // entry in m_secrets keeps the difference.
        computer->secret = inMemory ? entry.value : QByteArray();
        m_secrets.insert(computer->id, std::move(entry));
        result.append(std::move(*computer));
    }
    // Done once after the loop, because writePairedComputers takes the accounts and pending legacy
    // secrets from m_secrets, which must be complete by then.
    if (rewrite)
        writePairedComputers(result);
    return result;
}

// The stored record may name another account than the computer's own, as after a rebind; an
// absent, empty or non-string name falls back to the own account.
QString BackendStore::secretAccountOf(const PairedComputer &computer, const QJsonObject &stored)
{
    const QJsonValue storedAccount = stored.value(kSecretAccountKey);
    if (storedAccount.isString() && !storedAccount.toString().isEmpty())
        return storedAccount.toString();
    return computerSecretAccount(computer.id);
}

// Combines the credential read with a legacy copy from defaults into one entry. `rewrite` is only
// ever set to true here, so one computer that needs a rewrite is enough for the whole list.
BackendStore::SecretEntry BackendStore::loadSecret(const PairedComputer &computer, const QJsonObject &stored,
                                                   const CredentialRead &read, bool &rewrite)
{
    const QString ownAccount = computerSecretAccount(computer.id);
    SecretEntry entry;
    entry.account = secretAccountOf(computer, stored);
    // Remembered so that savePairedComputers can recognise the same pairing under a new computer
    // id.
    entry.ticket = computer.ticket;

    switch (read.status()) {
    case CredentialRead::Status::found:
        if (const auto value = decodeSecret(read.secret())) {
            entry.status = SecretEntry::Status::stored;
            entry.value = *value;
        } else {
            // Found but not valid Base64 is treated like a failed read: the item is neither
            // overwritten by a legacy copy nor deleted by a later save.
            entry.status = SecretEntry::Status::unreadable;
        }
        break;
    case CredentialRead::Status::missing:
        entry.status = SecretEntry::Status::missing;
        break;
    case CredentialRead::Status::unreadable:
        entry.status = SecretEntry::Status::unreadable;
        break;
    }

    // An older release kept the secret in user defaults; `computer.secret` holds it.
    const QByteArray &legacy = computer.secret;
    if (!legacy.isEmpty()) {
        if (entry.status == SecretEntry::Status::stored) {
            rewrite = true; // the credential store has it: drop the defaults copy
        } else if (entry.status == SecretEntry::Status::missing
                   && m_credentials->storeCredential(encodeSecret(legacy), ownAccount)) {
            // The legacy copy went to the own account, so the entry must name that account even if
            // the record pointed elsewhere.
            entry = SecretEntry{ownAccount, SecretEntry::Status::stored, legacy, computer.ticket};
            rewrite = true;
        } else {
            // Stays in defaults until a save can store it; an unreadable item is
            // not overwritten with what may be an older copy.
            entry = SecretEntry{entry.account, SecretEntry::Status::legacyPending, legacy, computer.ticket};
        }
    } else if (stored.contains(kStoreLegacySecretKey)) {
        // The old field is there but yielded no secret, so a rewrite just removes it.
        rewrite = true;
    }

    // A secret left under another computer's account (a rebind while the
    // keychain could not be read) moves to this computer's own account.
    if (entry.status == SecretEntry::Status::stored && entry.account != ownAccount
        && m_credentials->storeCredential(encodeSecret(entry.value), ownAccount)) {
        // The old item goes only after the copy under the own account succeeded; if storing fails,
        // the entry keeps pointing at the old account.
        m_credentials->delete_(entry.account);
        entry.account = ownAccount;
        rewrite = true;
    }
    return entry;
}

QSet<BackendID> BackendStore::loadUnsavedKeys() const
{
    QSet<BackendID> ids;
    if (const auto stored = m_defaults.list(unsavedKeysKey)) {
        for (const DefaultsValue &value : *stored) {
            if (const auto id = value.string())
                ids.insert(BackendID{*id});
        }
    }
    return ids;
}

// Reads the set afresh from defaults and writes it back only when the id is new, so repeated notes
// cost no write.
void BackendStore::noteKeyUnsaved(const BackendID &id)
{
    QSet<BackendID> ids = loadUnsavedKeys();
    if (!ids.contains(id)) {
        ids.insert(id);
        saveUnsavedKeys(ids);
    }
}

void BackendStore::noteKeySaved(const BackendID &id)
{
    QSet<BackendID> ids = loadUnsavedKeys();
    if (ids.remove(id))
        saveUnsavedKeys(ids);
}

// An empty set removes the key altogether. Otherwise the ids are sorted, since a QSet has no fixed
// order and the same set should give the same stored list.
void BackendStore::saveUnsavedKeys(const QSet<BackendID> &ids)
{
    if (ids.isEmpty()) {
        m_defaults.remove(unsavedKeysKey);
        return;
    }
    QStringList sorted;
    for (const BackendID &id : ids)
        sorted.append(id.rawValue);
    sorted.sort();
    DefaultsValue::List list;
    for (const QString &id : std::as_const(sorted))
        list.append(DefaultsValue(id));
    m_defaults.set(unsavedKeysKey, DefaultsValue(std::move(list)));
}

QMap<BackendID, BackendID> BackendStore::loadIdentityRebinds() const
{
    QMap<BackendID, BackendID> result;
    const auto stored = m_defaults.map(identityRebindsKey);
    if (!stored)
        return result;
    for (auto it = stored->constBegin(); it != stored->constEnd(); ++it) {
        // Values that are not strings are skipped, so one bad entry does not cost the others.
        if (const auto newID = it.value().string())
            result.insert(BackendID{it.key()}, BackendID{*newID});
    }
    return result;
}

void BackendStore::saveManagedConfigurations(const QList<BackendConfiguration> &configurations)
{
    QJsonArray array;
    for (const BackendConfiguration &configuration : configurations) {
        if (configuration.isManaged())
            array.append(configuration.toJson());
    }
    // Entries of the other kind were filtered out above, so a caller may pass a mixed list.
    writeArray(managedKey, std::move(array), m_unparsedManagedRecords);
}

void BackendStore::saveDirectConfigurations(const QList<BackendConfiguration> &configurations)
{
    QJsonArray array;
    for (const BackendConfiguration &configuration : configurations) {
        if (configuration.isDirect())
            array.append(configuration.toJson());
    }
    writeArray(directKey, std::move(array), unparsedDirectRecords);
}

// Works in three steps: collect the entries of computers that left, settle one entry for each
// computer that stays, then delete released items that nobody uses. Deleting last matters: if
// computer "a" becomes "b" with the same secret and storing under "computer.b" fails, "b" adopts
// the entry for "computer.a", which is then not deleted.
void BackendStore::savePairedComputers(const QList<PairedComputer> &computers)
{
    using Status = SecretEntry::Status;

    QSet<QString> ids;
    for (const PairedComputer &computer : computers)
        ids.insert(computer.id);
    // The secrets of computers that left the list, and other items no longer needed.
    QList<SecretEntry> released;
    for (auto it = m_secrets.constBegin(); it != m_secrets.constEnd(); ++it) {
        if (!ids.contains(it.key()))
            released.append(it.value());
    }
    // Takes over the item of a computer that left the list, so that its secret
    // is not deleted while no other item holds it.
    const auto adoptReleased = [&released](const auto &matches) -> std::optional<SecretEntry> {
        for (qsizetype i = 0; i < released.size(); ++i) {
            // Taking the entry out of the list means that two computers cannot adopt the same one
            // and that the deletion below does not see it.
            if (matches(released.at(i)))
                return released.takeAt(i);
        }
        return std::nullopt;
    };

    QHash<QString, SecretEntry> next;
    for (const PairedComputer &computer : computers) {
        const QString ownAccount = computerSecretAccount(computer.id);
        std::optional<SecretEntry> entry;
        if (const auto it = m_secrets.constFind(computer.id); it != m_secrets.constEnd())
            entry = *it;

        if (!computer.secret.isEmpty()) {
            const bool unchanged = entry && entry->status == Status::stored && entry->value == computer.secret;
            const auto preStored = m_preStoredSecrets.constFind(computer.id);
            // A secret announced through noteStoredSecret already lies under the own account, so
            // it is not stored a second time.
            const bool storedAhead = preStored != m_preStoredSecrets.constEnd() && *preStored == computer.secret;
            if (unchanged) {
                entry->ticket = computer.ticket;
            } else if (storedAhead || m_credentials->storeCredential(encodeSecret(computer.secret), ownAccount)) {
                // The new secret now lies under the own account, so the item at the former account
                // becomes a candidate for deletion.
                if (entry && entry->status == Status::stored && entry->account != ownAccount)
                    released.append(*entry);
                entry = SecretEntry{ownAccount, Status::stored, computer.secret, computer.ticket};
            } else if (auto adopted = adoptReleased([&computer](const SecretEntry &candidate) {
                           return (candidate.status == Status::stored || candidate.status == Status::legacyPending)
                               && candidate.value == computer.secret;
                       })) {
                // The old copy still holds this very secret: keep using it.
                entry = std::move(adopted);
                entry->ticket = computer.ticket;
            } else if (entry && entry->status == Status::legacyPending && entry->value == computer.secret) {
                entry->ticket = computer.ticket; // still only in defaults, where it is written again
            } else {
                logError(QStringLiteral("the pairing secret of computer %1 could not be stored").arg(computer.id),
                         lcBackendStore());
                // The unsaved status does not count as unchanged, so the next save tries to store
                // the secret again.
                entry = SecretEntry{ownAccount, Status::unsaved, computer.secret, computer.ticket};
            }
        } else if (!entry) {
            // A computer that took over the identity of one whose secret could
            // not be read (a rebind) points at that computer's item.
            entry = adoptReleased([&computer](const SecretEntry &candidate) {
                // The ticket is the only thing left to compare, because an unreadable entry has no
                // secret value.
                return candidate.status == Status::unreadable && candidate.ticket == computer.ticket;
            });
        }
        // With an empty secret, an entry that already existed arrives here untouched, so saving a
        // computer whose secret could not be read keeps its link to the item.
        if (entry)
            next.insert(computer.id, *entry);
    }

    // Guards items shared by account name: if "b" uses "computer.a", a released entry for
    // "computer.a" is left in place.
    QSet<QString> accountsInUse;
    for (const SecretEntry &entry : std::as_const(next))
        accountsInUse.insert(entry.account);
    for (const SecretEntry &gone : std::as_const(released)) {
        // Only a secret that was read or written here is deleted; one that could
        // not be read may be the only copy there is.
        if (gone.status == Status::stored && !accountsInUse.contains(gone.account)) {
            deleteItem(gone.account);
            // Marks the account as handled, so a second released entry with the same name does not
            // delete it again.
            accountsInUse.insert(gone.account);
        }
    }
    // Must come before writePairedComputers, which reads the accounts from m_secrets.
    m_secrets = std::move(next);
    // Notes for computers not in this list stay, so a secret stored ahead of its computer's first
    // save is still recognised then.
    for (const QString &id : std::as_const(ids))
        m_preStoredSecrets.remove(id);
    writePairedComputers(computers);
}

// False for an empty secret and for one already held as stored, pending in defaults or noted as
// stored ahead. A computer without a note compares against an empty value, which a non-empty
// secret always differs from.
bool BackendStore::needsStoring(const QString &computerID, const QByteArray &secret) const
{
    if (secret.isEmpty())
        return false;
    if (const auto it = m_secrets.constFind(computerID); it != m_secrets.constEnd()
        && (it->status == SecretEntry::Status::stored || it->status == SecretEntry::Status::legacyPending)
        && it->value == secret) {
        return false;
    }
    return m_preStoredSecrets.value(computerID) != secret;
}

// Call this only once the secret is stored under computerSecretAccount(computerID):
// savePairedComputers relies on the note and skips storing.
void BackendStore::noteStoredSecret(const QString &computerID, const QByteArray &secret)
{
    m_preStoredSecrets.insert(computerID, secret);
}

QString BackendStore::encodedSecret(const QByteArray &secret)
{
    return encodeSecret(secret);
}

// With a queue the removal is handed to it and its result is dropped; without one the credential
// store is called directly.
void BackendStore::deleteItem(const QString &account)
{
    if (m_queue)
        (void)m_queue->remove(account);
    else
        m_credentials->delete_(account);
}

void BackendStore::forgetComputerSecret(const QString &computerID)
{
    const auto it = m_secrets.constFind(computerID);
    // Falls back to the own account for a computer without an entry, so an item can be removed
    // even if the computer was not loaded. The name is a copy and outlives the erase below.
    const QString account = it != m_secrets.constEnd() ? it->account : computerSecretAccount(computerID);
    for (auto other = m_secrets.constBegin(); other != m_secrets.constEnd(); ++other) {
        // An item another computer still points at stays.
        if (other.key() != computerID && other->account == account)
            return;
    }
    // Read or not: the user asked for this pairing to go, secret included.
    deleteItem(account);
    if (it != m_secrets.constEnd())
        m_secrets.erase(it);
    m_preStoredSecrets.remove(computerID);
}

// Adds the account name only where it differs from the computer's own, which is the case
// secretAccountOf reads back, and the secret itself only while it is pending in defaults.
void BackendStore::writePairedComputers(const QList<PairedComputer> &computers)
{
    QJsonArray array;
    for (const PairedComputer &computer : computers) {
        QJsonObject object = computer.toJson();
        if (const auto it = m_secrets.constFind(computer.id); it != m_secrets.constEnd()) {
            if (it->account != computerSecretAccount(computer.id))
                object.insert(kSecretAccountKey, it->account);
            if (it->status == SecretEntry::Status::legacyPending)
                object.insert(kStoreLegacySecretKey, encodeSecret(it->value));
        }
        array.append(object);
    }
    writeArray(pairedComputersKey, std::move(array), m_unparsedComputerRecords);
}

void BackendStore::saveIdentityRebinds(const QMap<BackendID, BackendID> &rebinds)
{
    if (rebinds.isEmpty()) {
        // No rebinds means no key, which loadIdentityRebinds reads as an empty map.
        m_defaults.remove(identityRebindsKey);
        return;
    }
    DefaultsValue::Map map;
    for (auto it = rebinds.constBegin(); it != rebinds.constEnd(); ++it)
        map.insert(it.key().rawValue, DefaultsValue(it.value().rawValue));
    m_defaults.set(identityRebindsKey, map);
}

// False also for an unknown computer and for a secret that is missing, so false does not mean that
// a secret is available.
bool BackendStore::isComputerSecretUnreadable(const QString &computerID) const
{
    const auto it = m_secrets.constFind(computerID);
    return it != m_secrets.constEnd() && it->status == SecretEntry::Status::unreadable;
}

} // namespace nemba
