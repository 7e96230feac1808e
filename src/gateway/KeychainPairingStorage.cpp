/*
 * Keeps the paired devices, the endpoint key and the port as keyring items, and brings older
 * layouts up to date as they are read. readMoving carries an item from the legacy service to the
 * current one, and loadPhones converts old list forms and saves the result through savePhones.
 * Throughout, the new item is written before the old one is deleted, so an interrupted move leaves
 * a copy to start from. A failed read is kept apart from a missing item, because taking it for
 * missing could replace data that still exists.
 */
#include "KeychainPairingStorage.h"

#include "GatewayLog.h"

#include "foundation/text/Base64.h"

#include <algorithm>

namespace nemba {

namespace {

constexpr int unreadableCopiesLimit = 100;

// Decoding is used purely as a test. Only NembaError counts as "not records"; other exceptions
// pass through.
bool readsAsRecords(const QByteArray &content)
{
    try {
        (void)decodePairedPhones(content);
        return true;
    } catch (const NembaError &) {
        return false;
    }
}

QList<PairedPhone> recordsFor(const QList<QByteArray> &ids)
{
    QList<PairedPhone> phones;
    phones.reserve(ids.size());
    for (const QByteArray &id : ids)
        phones.append(pairedPhone(id));
    return phones;
}

} // namespace

// One bad entry rejects the whole list, so a damaged list is never partly converted. Entries that
// decode to the bytes 02, 01, 02 give 01, 02. An empty array is valid and gives an empty list, not
// nullopt.
std::optional<QList<QByteArray>> legacyPairedIDs(const QByteArray &content)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<QByteArray> ids;
    for (const QJsonValue &value : document.array()) {
        if (!value.isString())
            return std::nullopt;
        const auto id = strictBase64Decoded(value.toString());
        if (!id)
            return std::nullopt;
        if (!ids.contains(*id))
            ids.append(*id);
    }
    // QByteArray orders byte by byte as unsigned values, a prefix first.
    std::sort(ids.begin(), ids.end());
    return ids;
}

KeychainPairingStorage::KeychainPairingStorage(std::shared_ptr<Keychain> keychain)
    : m_keychain(std::move(keychain))
{
}

KeychainRead KeychainPairingStorage::readMoving(const QString &account)
{
    // The legacy item is consulted only when the current one is missing. After a failed read the
    // current item may well exist, and moving the legacy one would overwrite it.
    const KeychainRead current = m_keychain->read(service, account);
    if (current.status != KeychainRead::Status::missing)
        return current;
    const KeychainRead legacy = m_keychain->read(legacyService, account);
    // A failed write leaves the item where it was, so the move is tried again next time.
    if (legacy.status == KeychainRead::Status::found && m_keychain->write(legacy.data, service, account))
        m_keychain->delete_(legacyService, account);
    return legacy;
}

void KeychainPairingStorage::deleteEverywhere(const QString &account)
{
    m_keychain->delete_(service, account);
    m_keychain->delete_(legacyService, account);
}

// Tries the forms from newest to oldest: current records, the older ID array, then the single
// pinned ID. If the list is missing and a pinned ID exists, the result is one record, which is
// saved before the pinned item is deleted.
PairingLoad KeychainPairingStorage::loadPhones()
{
    const KeychainRead list = readMoving(phonesAccount);
    if (list.status == KeychainRead::Status::failed)
        return {{}, PairingLoadOutcome::unavailable};
    const bool hasList = list.status == KeychainRead::Status::found;
    if (hasList) {
        try {
            QList<PairedPhone> phones = decodePairedPhones(list.data);
            // A list in the current form replaces the pinned item, so any leftover is removed.
            deleteEverywhere(pinnedAccount);
            return {std::move(phones), PairingLoadOutcome::loaded};
        } catch (const NembaError &) {
            // Not the current form: one of the older ones, or unreadable.
        }
    }
    const KeychainRead pinned = readMoving(pinnedAccount);
    if (pinned.status == KeychainRead::Status::failed)
        return {{}, PairingLoadOutcome::unavailable};
    const bool hasPinned = pinned.status == KeychainRead::Status::found;

    QList<PairedPhone> phones;
    bool needsSaving = false;
    bool unreadable = false;
    // The ID array wins over the pinned ID, which is used only when the list is missing or
    // unreadable.
    const auto legacyIDs = hasList ? legacyPairedIDs(list.data) : std::nullopt;
    if (legacyIDs) {
        phones = recordsFor(*legacyIDs);
        needsSaving = true;
    } else if (hasPinned) {
        phones = recordsFor({pinned.data});
        needsSaving = true;
    } else {
        // With nothing to convert, a missing list loads as empty, while an unreadable one is
        // reported as such.
        unreadable = hasList;
    }

    const bool saved = !needsSaving || savePhones(phones);
    // The converted phones are still returned, and the pinned item stays, so the next load can
    // convert again.
    if (!saved)
        return {std::move(phones), PairingLoadOutcome::migrationNotPersisted};
    if (hasPinned)
        deleteEverywhere(pinnedAccount);
    return {std::move(phones), unreadable ? PairingLoadOutcome::unreadable : PairingLoadOutcome::loaded};
}

bool KeychainPairingStorage::keepUnreadableList()
{
    const KeychainRead current = m_keychain->read(service, phonesAccount);
    if (current.status == KeychainRead::Status::failed)
        return false;
    if (current.status == KeychainRead::Status::missing || readsAsRecords(current.data)
        || legacyPairedIDs(current.data))
        return true;
    // Takes the first free number. If 1 holds other content and 2 is missing, the copy goes to 2;
    // if 1 already holds the same bytes, nothing is written. When all 100 are taken the result is
    // false, and savePhones then refuses to replace the list.
    for (int number = 1; number <= unreadableCopiesLimit; ++number) {
        const QString account = unreadablePrefix + QString::number(number);
        const KeychainRead copy = m_keychain->read(service, account);
        // This number may hold an earlier copy that could not be read, so it must not be written
        // to.
        if (copy.status == KeychainRead::Status::failed)
            return false;
        if (copy.status == KeychainRead::Status::found) {
            if (copy.data == current.data)
                return true;
            continue;
        }
        if (!m_keychain->write(current.data, service, account))
            return false;
        logWarning(QStringLiteral("kept the unreadable paired-device list as ") + account, lcGateway());
        return true;
    }
    return false;
}

bool KeychainPairingStorage::savePhones(const QList<PairedPhone> &phones)
{
    // Content that could not be read is kept aside before it is replaced, and
    // nothing is replaced while that cannot be made sure.
    if (!keepUnreadableList())
        return false;
    if (!m_keychain->write(encodePairedPhones(phones), service, phonesAccount))
        return false;
    // A list left here would be brought back by readMoving if the current item went missing.
    m_keychain->delete_(legacyService, phonesAccount);
    return true;
}

bool KeychainPairingStorage::removeAll()
{
    bool removed = true;
    for (const QString &account : {phonesAccount, pinnedAccount}) {
        // The delete stands before && so that it runs even after an earlier one failed; the result
        // is true only if all four succeeded. The key, the port and the numbered copies are left
        // alone.
        for (const QString &where : {service, legacyService})
            removed = m_keychain->delete_(where, account) && removed;
    }
    return removed;
}

KeychainRead KeychainPairingStorage::loadSecretKey()
{
    return readMoving(secretKeyAccount);
}

bool KeychainPairingStorage::saveSecretKey(const QByteArray &key)
{
    if (!m_keychain->write(key, service, secretKeyAccount))
        return false;
    m_keychain->delete_(legacyService, secretKeyAccount);
    return true;
}

KeychainRead KeychainPairingStorage::loadPort()
{
    // Read directly, without looking under the legacy service. savePort stores the number as
    // decimal text, so 4433 is kept as "4433".
    return m_keychain->read(service, portAccount);
}

bool KeychainPairingStorage::savePort(quint16 port)
{
    return m_keychain->write(QByteArray::number(port), service, portAccount);
}

void KeychainPairingStorage::removeLegacyPairingSecret()
{
    deleteEverywhere(pairingSecretAccount);
}

} // namespace nemba
