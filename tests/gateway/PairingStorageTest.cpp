/*
 * Checks how paired devices and the endpoint key are encoded, stored in a keychain and carried
 * over from older places and forms. A fake keychain stands below the storage, keyed by service and
 * account, so a test can plant items, make chosen reads, writes or deletions fail, and look at
 * what is left. The common thread is that data is not lost: an old item goes only once its
 * replacement is saved, and an unreadable list is copied aside before it is overwritten.
 */
#include "KeychainPairingStorage.h"
#include "PairedPhone.h"

#include "fakes/TestKeychain.h"

#include "foundation/system/Crypto.h"

#include <gtest/gtest.h>

namespace nemba {
namespace {

using test::TestKeychain;
using PairingStorageStorage = KeychainPairingStorage;

// The ids rise from A to C byte by byte, so a sorted result is expected in that order.
const QByteArray idA(32, char(0x0a));
const QByteArray idB(32, char(0x0b));
const QByteArray idC(32, char(0x0c));

// Builds the list form that holds bare ids, a JSON array of Base64 strings, as input for the
// conversion to records.
QByteArray base64List(const QList<QByteArray> &ids)
{
    QJsonArray array;
    for (const QByteArray &id : ids)
        array.append(QString::fromLatin1(id.toBase64()));
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// Keeps the order of the list, so comparisons also check sorting.
QList<QByteArray> idsOf(const QList<PairedPhone> &phones)
{
    QList<QByteArray> ids;
    for (const PairedPhone &phone : phones)
        ids.append(phone.id);
    return ids;
}

TEST(PairedPhone, ARecordWithOnlyAnIDWritesOnlyThatKeyAndReadsBack)
{
    const PairedPhone bare = pairedPhone(idA);
    const QJsonObject json = bare.toJson();
    // Fields without a value are left out entirely and not written as null.
    EXPECT_EQ(json.keys(), QStringList{QStringLiteral("id")});
    EXPECT_EQ(PairedPhone::fromJson(QJsonValue(json)), bare);

    PairedPhone full = bare;
    full.reportedName = QStringLiteral("Pixel");
    // 978'307'200 is the start of 2001 in Unix time, so this date has to be written as 1'000.
    full.pairedAt = QDateTime::fromSecsSinceEpoch(978'307'200 + 1'000, Qt::UTC);
    full.enrollmentProof = QByteArray(32, char(7));
    // A present but empty text is not the same as no value, and the round trip below has to keep
    // the two apart.
    full.pushTopic = QString();
    EXPECT_EQ(full.toJson().value(QStringLiteral("pairedAt")).toDouble(), 1'000.0) << "seconds since 2001";
    EXPECT_EQ(decodePairedPhones(encodePairedPhones({full, bare})), (QList<PairedPhone>{full, bare}));
}

TEST(PairedPhone, DisplayNameFallsBackOverBlankTexts)
{
    struct Case
    {
        std::optional<QString> name;
        std::optional<QString> family;
        QString shown;
    };
    // The reported name wins, then the device family, then the word Device. Texts are trimmed
    // first, so one of only blanks counts as missing and falls through to the next.
    const QList<Case> cases{
        {QStringLiteral("  Ana's phone\n"), QStringLiteral("iPhone"), QStringLiteral("Ana's phone")},
        {QStringLiteral("  "), std::nullopt, QStringLiteral("Device")},
        {QStringLiteral(" \n"), QStringLiteral(" iPad "), QStringLiteral("iPad")},
        {std::nullopt, std::nullopt, QStringLiteral("Device")},
    };
    for (const Case &c : cases) {
        PairedPhone phone = pairedPhone(idA);
        phone.reportedName = c.name;
        phone.deviceFamily = c.family;
        EXPECT_EQ(phone.displayName(), c.shown);
    }
}

TEST(RandomSecret, ThirtyTwoFreshBytesAndATwoUUIDFallback)
{
    const QByteArray first = makeRandomSecret();
    EXPECT_EQ(first.size(), 32);
    EXPECT_NE(first, makeRandomSecret());
    const QByteArray fallback = uuidPairSecret();
    // Two UUIDs of 36 characters each, without braces or a separator, make 72 bytes of text, where
    // the usual secret is 32 raw bytes.
    EXPECT_EQ(fallback.size(), 72);
    EXPECT_EQ(fallback, fallback.toUpper());
    EXPECT_NE(fallback, uuidPairSecret());
}

// Where the items stand before a load, and what the load gives and leaves.
struct MigrationCase
{
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits or underscores.
    const char *name;
    // An empty optional means that no such item exists in the keychain, which differs from an item
    // with unreadable content.
    std::optional<QByteArray> currentList;
    std::optional<QByteArray> legacyList;
    std::optional<QByteArray> currentPinned;
    // Makes writing the record list fail while reads and deletions still work.
    bool saveFails = false;
    PairingLoadOutcome outcome;
    QList<QByteArray> ids;
    // True only where the conversion could not be saved: the pinned item is then still the sole
    // stored copy.
    bool pinnedRemains = false;
};

class PairingMigration : public ::testing::TestWithParam<MigrationCase>
{
};

// Plants the items, loads once and compares the result with what the keychain holds afterwards.
TEST_P(PairingMigration, LoadsConvertsAndCleansUp)
{
    const MigrationCase &c = GetParam();
    auto keychain = std::make_shared<TestKeychain>();
    if (c.currentList)
        keychain->items.insert({PairingStorageStorage::service, PairingStorageStorage::phonesAccount}, *c.currentList);
    if (c.legacyList)
        keychain->items.insert({PairingStorageStorage::legacyService, PairingStorageStorage::phonesAccount}, *c.legacyList);
    if (c.currentPinned)
        keychain->items.insert({PairingStorageStorage::service, PairingStorageStorage::pinnedAccount}, *c.currentPinned);
    if (c.saveFails)
        keychain->failingWrites.insert({PairingStorageStorage::service, PairingStorageStorage::phonesAccount});

    PairingStorageStorage storage(keychain);
    const PairingLoad load = storage.loadPhones();
    EXPECT_EQ(load.outcome, c.outcome);
    EXPECT_EQ(idsOf(load.phones), c.ids);
    EXPECT_EQ(keychain->items.contains({PairingStorageStorage::service, PairingStorageStorage::pinnedAccount}), c.pinnedRemains);

    // An empty result leaves no list to inspect, and the other outcomes do not promise that one
    // was written.
    if (c.outcome == PairingLoadOutcome::loaded && !c.ids.isEmpty()) {
        // Whatever form it came in, the list is now stored as records.
        EXPECT_EQ(idsOf(decodePairedPhones(keychain->items.value({PairingStorageStorage::service, PairingStorageStorage::phonesAccount}))), c.ids);
        EXPECT_FALSE(keychain->items.contains({PairingStorageStorage::legacyService, PairingStorageStorage::phonesAccount}));
        // A second load now starts from the converted list and has to succeed as well.
        EXPECT_EQ(storage.loadPhones().outcome, PairingLoadOutcome::loaded);
    }
}

// Built during static initialisation, so it must stay below idA and idB, which are initialised in
// the order they are defined.
const QByteArray recordsAB = encodePairedPhones({pairedPhone(idA), pairedPhone(idB)});

// A readable list takes precedence over a pinned device, which is then dropped: the set with B and
// a pinned A gives B alone. The pinned device counts only when the list is missing or garbage. A
// bare id set is sorted and freed of repeats, so C, A, C, B becomes A, B, C. If the pinned device
// cannot be saved as a record, it is still returned, but with an outcome that tells so.
INSTANTIATE_TEST_SUITE_P(
    Table, PairingMigration,
    ::testing::Values(
        MigrationCase{"nothing", {}, {}, {}, false, PairingLoadOutcome::loaded, {}, false},
        MigrationCase{"records", recordsAB, {}, {}, false, PairingLoadOutcome::loaded, {idA, idB}, false},
        MigrationCase{"recordsInLegacyService", {}, recordsAB, {}, false, PairingLoadOutcome::loaded, {idA, idB}, false},
        MigrationCase{"idSetUnsortedWithDuplicates", base64List({idC, idA, idC, idB}), {}, {}, false,
                      PairingLoadOutcome::loaded, {idA, idB, idC}, false},
        MigrationCase{"idSetWithPinnedLeavesPinnedOut", base64List({idB}), {}, idA, false,
                      PairingLoadOutcome::loaded, {idB}, false},
        MigrationCase{"pinnedOnly", {}, {}, idA, false, PairingLoadOutcome::loaded, {idA}, false},
        MigrationCase{"pinnedOnlySaveFails", {}, {}, idA, true, PairingLoadOutcome::migrationNotPersisted, {idA}, true},
        MigrationCase{"recordWithoutID", QByteArray(R"([{"reportedName":"x"}])"), {}, {}, false,
                      PairingLoadOutcome::unreadable, {}, false},
        MigrationCase{"garbageWithPinned", QByteArray("not json"), {}, idB, false, PairingLoadOutcome::loaded, {idB},
                      false}),
    [](const ::testing::TestParamInfo<MigrationCase> &info) { return std::string(info.param.name); });

// A pinned device is present and could be converted, but the failed read leaves open whether a
// legacy list exists. The load therefore gives no devices at all and must not write or delete on
// that uncertain ground.
TEST(PairingStorage, AReadFailureReportsUnavailableAndWritesNothing)
{
    auto keychain = std::make_shared<TestKeychain>();
    keychain->items.insert({PairingStorageStorage::service, PairingStorageStorage::pinnedAccount}, idA);
    keychain->failingReads.insert({PairingStorageStorage::legacyService, PairingStorageStorage::phonesAccount});
    const PairingLoad load = PairingStorageStorage(keychain).loadPhones();
    EXPECT_EQ(load.outcome, PairingLoadOutcome::unavailable);
    EXPECT_TRUE(load.phones.isEmpty());
    // The fake logs each access with its kind first, so a line not starting with read would be a
    // change.
    EXPECT_TRUE(std::none_of(keychain->log.cbegin(), keychain->log.cend(),
                             [](const QString &line) { return !line.startsWith(QStringLiteral("read")); }));
}

// Unlike a pinned device that cannot be converted, this list is already in record form, so the
// load counts as complete and the old item simply stays in place.
TEST(PairingStorage, AListOnlyInTheLegacyServiceStaysThereWhenItCannotMove)
{
    auto keychain = std::make_shared<TestKeychain>();
    keychain->items.insert({PairingStorageStorage::legacyService, PairingStorageStorage::phonesAccount}, recordsAB);
    keychain->failingWrites.insert({PairingStorageStorage::service, PairingStorageStorage::phonesAccount});
    const PairingLoad load = PairingStorageStorage(keychain).loadPhones();
    EXPECT_EQ(load.outcome, PairingLoadOutcome::loaded);
    EXPECT_EQ(idsOf(load.phones), (QList<QByteArray>{idA, idB}));
    EXPECT_TRUE(keychain->items.contains({PairingStorageStorage::legacyService, PairingStorageStorage::phonesAccount}));
}

TEST(PairingStorage, AnUnreadableListIsKeptAsideOnceBeforeItIsReplaced)
{
    auto keychain = std::make_shared<TestKeychain>();
    // Valid JSON, but the id is a number where a Base64 text is expected, so the record cannot be
    // read.
    const QByteArray unreadable(R"([{"id": 5}])");
    keychain->items.insert({PairingStorageStorage::service, PairingStorageStorage::phonesAccount}, unreadable);
    PairingStorageStorage storage(keychain);
    ASSERT_EQ(storage.loadPhones().outcome, PairingLoadOutcome::unreadable);
    EXPECT_EQ(keychain->items.value({PairingStorageStorage::service, PairingStorageStorage::phonesAccount}), unreadable) << "left untouched";

    // The first save keeps it under .1, and a later unreadable list goes to .2.
    ASSERT_TRUE(storage.savePhones({pairedPhone(idA)}));
    EXPECT_EQ(keychain->items.value({PairingStorageStorage::service, PairingStorageStorage::unreadablePrefix + QStringLiteral("1")}), unreadable);
    // The list replaced here is readable, so no copy is made and the number 2 stays free.
    ASSERT_TRUE(storage.savePhones({pairedPhone(idB)}));
    // Written straight into the keychain, as if the list had been damaged between two saves.
    keychain->items.insert({PairingStorageStorage::service, PairingStorageStorage::phonesAccount}, QByteArray("{"));
    ASSERT_TRUE(storage.savePhones({pairedPhone(idC)}));
    EXPECT_EQ(keychain->items.value({PairingStorageStorage::service, PairingStorageStorage::unreadablePrefix + QStringLiteral("1")}), unreadable);
    EXPECT_EQ(keychain->items.value({PairingStorageStorage::service, PairingStorageStorage::unreadablePrefix + QStringLiteral("2")}), QByteArray("{"));
    // Two unreadable lists give two copies; the saves over readable content have used up no
    // number.
    EXPECT_FALSE(keychain->items.contains({PairingStorageStorage::service, PairingStorageStorage::unreadablePrefix + QStringLiteral("3")}));

    // Nothing replaces unreadable content that could not be kept.
    keychain->items.insert({PairingStorageStorage::service, PairingStorageStorage::phonesAccount}, QByteArray("]"));
    keychain->failingWrites.insert({PairingStorageStorage::service, PairingStorageStorage::unreadablePrefix + QStringLiteral("3")});
    // The copy is made first, and when it fails the save gives up before touching the list, so the
    // old content is still there.
    EXPECT_FALSE(storage.savePhones({pairedPhone(idA)}));
    EXPECT_EQ(keychain->items.value({PairingStorageStorage::service, PairingStorageStorage::phonesAccount}), QByteArray("]"));
}

// Loading the key also moves it: it is written under the current service and the legacy item is
// deleted.
TEST(PairingStorage, SecretKeyMovesOutOfTheLegacyService)
{
    auto keychain = std::make_shared<TestKeychain>();
    const QByteArray key(32, char(9));
    keychain->items.insert({PairingStorageStorage::legacyService, PairingStorageStorage::secretKeyAccount}, key);
    PairingStorageStorage storage(keychain);
    EXPECT_EQ(storage.loadSecretKey(), KeychainRead::found(key));
    EXPECT_EQ(keychain->items.value({PairingStorageStorage::service, PairingStorageStorage::secretKeyAccount}), key);
    EXPECT_FALSE(keychain->items.contains({PairingStorageStorage::legacyService, PairingStorageStorage::secretKeyAccount}));

    keychain->failingReads.insert({PairingStorageStorage::service, PairingStorageStorage::secretKeyAccount});
    // A key is stored, but reading it fails. The result has to say failed and not missing, because
    // a caller could take a missing key as leave to make a new one.
    EXPECT_EQ(storage.loadSecretKey().status, KeychainRead::Status::failed);
}

// Deleting what is not there counts as success; a deletion that fails makes the whole result
// false.
TEST(PairingStorage, RemoveAllReportsEveryDeletion)
{
    auto keychain = std::make_shared<TestKeychain>();
    PairingStorageStorage storage(keychain);
    EXPECT_TRUE(storage.removeAll()) << "nothing stored";
    keychain->items.insert({PairingStorageStorage::service, PairingStorageStorage::phonesAccount}, recordsAB);
    keychain->items.insert({PairingStorageStorage::legacyService, PairingStorageStorage::pinnedAccount}, idA);
    // Nothing is stored under this account, so the false result below comes from the failed
    // deletion alone.
    keychain->failingDeletes.insert({PairingStorageStorage::service, PairingStorageStorage::pinnedAccount});
    EXPECT_FALSE(storage.removeAll());
    // One failure must not end the work early: the items in both services are gone even though the
    // call reports false.
    EXPECT_FALSE(keychain->items.contains({PairingStorageStorage::service, PairingStorageStorage::phonesAccount}));
    EXPECT_FALSE(keychain->items.contains({PairingStorageStorage::legacyService, PairingStorageStorage::pinnedAccount}));
}

} // namespace
} // namespace nemba
