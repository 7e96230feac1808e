#pragma once

#include "CredentialQueue.h"
#include "CredentialStore.h"
#include "PairedComputer.h"

#include "BackendConfiguration.h"
#include "BackendID.h"
#include "platform/UserDefaults.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace nemba {

// Keeps the registry's lists across launches: the managed bots, the direct bots,
// the paired computers and the identity rebinds, in user defaults; the paired
// computers' secrets in the credential store. Used on the main thread only.
//
// Nothing here reports an error. A list is read element by element: an element
// that does not decode is set aside and written back, after the readable ones,
// by the next save of that list, so one damaged record never costs the others.
// A stored value that is not a JSON array at all is copied once, byte for byte,
// to the list's ".unreadable" key; the next save of the list replaces it.
//
// Pairing secrets live in the credential store, one account per computer
// ("computer.<computer id>", Base64 of the bytes), and in memory in each
// PairedComputer. savePairedComputers() keeps the credential store in line with
// the list it is given: a new or changed secret is stored, the secret of a
// computer that left the list is deleted (an identity rebind thus moves it),
// and a secret that could not be read is never deleted or overwritten because
// of that failure. A secret that older releases kept in user defaults ("secret")
// moves to the credential store when first loaded, and the defaults copy is then
// removed.
//
// Once useQueue() is called, deletions reach the credential store through the
// queue, off the main thread; a new secret is stored ahead through the queue by
// the caller (needsStoring, noteStoredSecret), so a save then waits on nothing.
class BackendStore
{
public:
    static inline const QString managedKey = QStringLiteral("backends.configurations");
    static inline const QString directKey = QStringLiteral("backends.directConfigurations");
    static inline const QString unreadableDirectKey = QStringLiteral("backends.directConfigurations.unreadable");
    static inline const QString pairedComputersKey = QStringLiteral("backends.pairedComputers");
    static inline const QString identityRebindsKey = QStringLiteral("backends.identityRebinds");
    static inline const QString unreadableManagedKey = QStringLiteral("backends.configurations.unreadable");
    static inline const QString unreadablePairedComputersKey = QStringLiteral("backends.pairedComputers.unreadable");
    // The bots whose latest API key was on its way to the keyring and is not known to have arrived.
    static inline const QString unsavedKeysKey = QStringLiteral("backends.unsavedKeys");

    struct DirectConfigurations
    {
        QList<BackendConfiguration> configurations;
        // Each stored record that did not decode, as the JSON bytes of that record alone.
        QList<QByteArray> unparsedRecords;
    };

    // Reads nothing yet. `defaults` must outlive the store.
    BackendStore(UserDefaults &defaults, std::shared_ptr<CredentialStore> credentials);

    // The stored direct records that did not decode; written back after the
    // direct bots by every direct save. Set by loadDirectConfigurations().
    QList<QByteArray> unparsedDirectRecords;

    // The stored bots whose location is managed, in order.
    [[nodiscard]] QList<BackendConfiguration> loadManagedConfigurations();
    // The stored bots whose location is direct, in order, and the records that
    // did not decode (also kept in unparsedDirectRecords).
    [[nodiscard]] DirectConfigurations loadDirectConfigurations();
    // The paired computers, each with its secret from the credential store.
    // A computer whose secret could not be read comes with empty secret bytes and
    // isComputerSecretUnreadable() true: it must not be taken for a computer
    // without a secret.
    //
    // The secrets are read here, unless given: `secrets` then holds the reads
    // of pairedComputerSecretAccounts(), in order; an empty list reads as
    // unreadable for every computer (read later, off the main thread).
    [[nodiscard]] QList<PairedComputer> loadPairedComputers(std::optional<QList<CredentialRead>> secrets = std::nullopt);
    // The credential-store accounts of the stored computers' secrets, in order.
    [[nodiscard]] QStringList pairedComputerSecretAccounts();
    // Old bot id to new bot id; entries whose value is not text are skipped.
    [[nodiscard]] QMap<BackendID, BackendID> loadIdentityRebinds() const;

    // Each save takes the registry's whole list and keeps what belongs to it.
    void saveManagedConfigurations(const QList<BackendConfiguration> &configurations);
    void saveDirectConfigurations(const QList<BackendConfiguration> &configurations);
    void savePairedComputers(const QList<PairedComputer> &computers);
    // Deletions go through `queue` from here on; it must outlive the store's use.
    void useQueue(CredentialQueue &queue) { m_queue = &queue; }
    // A computer's new secret is stored under its own account ahead of saving
    // the list with it, so that a pairing whose secret cannot be kept fails
    // before anything else changes. False when the secret is held already.
    [[nodiscard]] bool needsStoring(const QString &computerID, const QByteArray &secret) const;
    // The secret was stored under computerSecretAccount(computerID); the next save uses it.
    void noteStoredSecret(const QString &computerID, const QByteArray &secret);
    // How a secret is kept in the credential store.
    [[nodiscard]] static QString encodedSecret(const QByteArray &secret);
    // Deletes the computer's secret item (by account, whether or not it could be
    // read) unless another computer still uses that item.
    void forgetComputerSecret(const QString &computerID);
    // The bots whose newest API key may not have reached the credential store:
    // noted before the key is handed to it, cleared once it is known stored, so
    // that a quit, a crash or a kill in between shows at the next start.
    [[nodiscard]] QSet<BackendID> loadUnsavedKeys() const;
    void noteKeyUnsaved(const BackendID &id);
    void noteKeySaved(const BackendID &id);
    // An empty map removes the key.
    void saveIdentityRebinds(const QMap<BackendID, BackendID> &rebinds);

    // True when the computer's secret exists as far as anyone can tell but could
    // not be read at load (locked keyring, no session bus).
    [[nodiscard]] bool isComputerSecretUnreadable(const QString &computerID) const;

    // The credential-store account of a computer's pairing secret.
    [[nodiscard]] static QString computerSecretAccount(const QString &computerID);

    // The stored managed and computer records that did not decode, kept for write-back.
    [[nodiscard]] const QList<QByteArray> &unparsedManagedRecords() const { return m_unparsedManagedRecords; }
    [[nodiscard]] const QList<QByteArray> &unparsedComputerRecords() const { return m_unparsedComputerRecords; }

private:
    // Where a computer's secret is and what is known of it.
    struct SecretEntry
    {
        enum class Status {
            stored,        // `value` is what the credential store holds under `account`
            missing,       // the credential store holds nothing under `account`
            unreadable,    // `account` may hold a secret that could not be read
            legacyPending, // `value` is still only in user defaults ("secret")
            unsaved,       // `value` is only in memory: storing it failed
        };
        QString account;
        Status status = Status::missing;
        QByteArray value;
        // The ticket of the computer the entry belongs to; a rebind keeps it.
        QString ticket;
    };

    // The elements of the array under `key`; none when there is no data or it
    // is not a JSON array (then copied once to `unreadableKey`).
    [[nodiscard]] std::optional<QJsonArray> readArray(const QString &key, const QString &unreadableKey);
    void writeArray(const QString &key, QJsonArray array, const QList<QByteArray> &unparsed);
    [[nodiscard]] static QString secretAccountOf(const PairedComputer &computer, const QJsonObject &stored);
    [[nodiscard]] SecretEntry loadSecret(const PairedComputer &computer, const QJsonObject &stored,
                                         const CredentialRead &read, bool &rewrite);
    void writePairedComputers(const QList<PairedComputer> &computers);
    void deleteItem(const QString &account);
    void saveUnsavedKeys(const QSet<BackendID> &ids);

    UserDefaults &m_defaults;
    std::shared_ptr<CredentialStore> m_credentials;
    CredentialQueue *m_queue = nullptr;
    QList<QByteArray> m_unparsedManagedRecords;
    QList<QByteArray> m_unparsedComputerRecords;
    QHash<QString, SecretEntry> m_secrets; // by computer id
    QHash<QString, QByteArray> m_preStoredSecrets; // by computer id: stored by storeComputerSecret(), not yet saved
};

} // namespace nemba
