/*
 * Checks where the secrets of paired computers end up when BackendStore saves and loads them. The
 * computer list goes to the defaults as JSON and the secret goes, as Base64, to the credential
 * store under "computer." plus the computer's id. Tests make stores one after another over the
 * same two backends, so whatever a later store knows must have been persisted. A fake credential
 * store refuses reads or writes on demand, to show that a secret is neither lost nor written to
 * the defaults when it fails.
 */
#include "BackendStore.h"

#include "fakes/FaultyCredentialStore.h"

#include <gtest/gtest.h>

using namespace nemba;

namespace {

const QString kAccountA = QStringLiteral("computer.A");
const QString kAccountB = QStringLiteral("computer.B");
const QByteArray kSecret("s3cret");
const QString kSecretText = QStringLiteral("czNjcmV0"); // Base64 of kSecret

// The ticket has a default because most tests compare the stored JSON with "tkt"; a second
// computer gets its own ticket so that the two stay distinct.
PairedComputer computerSecretsComputer(const QString &id, const QByteArray &secret, const QString &ticket = QStringLiteral("tkt"))
{
    return PairedComputer{id, QStringLiteral("Studio"), ticket, secret, std::nullopt};
}

// One launch after another over the same defaults and credentials.
class ComputerSecretsTest : public ::testing::Test
{
protected:
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<test::FaultyCredentialStore> credentials = std::make_shared<test::FaultyCredentialStore>();

    // Each call builds a new store, so memory kept by an earlier one is gone while the defaults
    // and credentials remain.
    BackendStore launch() { return BackendStore(*defaults, credentials); }
    // Missing data reads as an empty array, so a comparison with the expected JSON fails instead
    // of the test crashing.
    QByteArray stored() const { return defaults->data(BackendStore::pairedComputersKey).value_or(QByteArray()); }
};

} // namespace

TEST_F(ComputerSecretsTest, SecretsLiveInTheCredentialStoreNotInDefaults)
{
    // The temporary store is destroyed at the end of this statement, so the load below depends on
    // persisted data.
    launch().savePairedComputers({computerSecretsComputer(QStringLiteral("A"), kSecret)});
    // The bytes are compared exactly, so key order counts and an extra field, such as a secret,
    // would fail.
    EXPECT_EQ(stored(), QByteArray(R"([{"id":"A","name":"Studio","ticket":"tkt"}])"));
    EXPECT_EQ(credentials->peek(kAccountA), kSecretText);

    BackendStore next = launch();
    EXPECT_EQ(next.loadPairedComputers(), QList<PairedComputer>{computerSecretsComputer(QStringLiteral("A"), kSecret)});
    EXPECT_FALSE(next.isComputerSecretUnreadable(QStringLiteral("A")));
}

TEST_F(ComputerSecretsTest, OnlyNewOrChangedSecretsAreWritten)
{
    BackendStore store = launch();
    store.savePairedComputers({computerSecretsComputer(QStringLiteral("A"), kSecret)});
    store.savePairedComputers({computerSecretsComputer(QStringLiteral("A"), kSecret)});
    // The second save had the same secret for the same id and caused no write.
    EXPECT_EQ(credentials->writes, QStringList{kAccountA});

    // Paired again: the new secret replaces the old one.
    store.savePairedComputers({computerSecretsComputer(QStringLiteral("A"), QByteArray("new"))});
    EXPECT_EQ(credentials->writes.size(), 2);
    EXPECT_EQ(credentials->peek(kAccountA), QStringLiteral("bmV3"));
}

TEST_F(ComputerSecretsTest, ALegacyDefaultsSecretMovesOnce)
{
    // The older layout: the Base64 secret sits inside the JSON itself.
    defaults->set(BackendStore::pairedComputersKey,
                  QByteArray(R"([{"id":"A","name":"Studio","secret":"czNjcmV0","ticket":"tkt"}])"));
    EXPECT_EQ(launch().loadPairedComputers(), QList<PairedComputer>{computerSecretsComputer(QStringLiteral("A"), kSecret)});
    EXPECT_EQ(credentials->peek(kAccountA), kSecretText);
    // The secret leaves the defaults once the credential store has it.
    EXPECT_EQ(stored(), QByteArray(R"([{"id":"A","name":"Studio","ticket":"tkt"}])"));

    EXPECT_EQ(launch().loadPairedComputers(), QList<PairedComputer>{computerSecretsComputer(QStringLiteral("A"), kSecret)});
    // Still one write after two launches: the second found no secret in the JSON and read the
    // stored one.
    EXPECT_EQ(credentials->writes, QStringList{kAccountA});
}

TEST_F(ComputerSecretsTest, ALegacySecretStaysInDefaultsUntilItCanBeStored)
{
    const QByteArray legacy(R"([{"id":"A","name":"Studio","secret":"czNjcmV0","ticket":"tkt"}])");
    defaults->set(BackendStore::pairedComputersKey, legacy);
    credentials->everythingFails = true;
    BackendStore store = launch();
    const auto computers = store.loadPairedComputers();
    EXPECT_EQ(computers, QList<PairedComputer>{computerSecretsComputer(QStringLiteral("A"), kSecret)});
    // The secret was read from the JSON, so a failing credential store does not make it
    // unreadable.
    EXPECT_FALSE(store.isComputerSecretUnreadable(QStringLiteral("A")));
    // The JSON holds the sole copy while the credential store refuses it; rewriting it now would
    // lose the secret.
    EXPECT_EQ(stored(), legacy);

    store.savePairedComputers(computers); // still locked: nothing is lost
    EXPECT_EQ(stored(), legacy);

    credentials->everythingFails = false;
    // The same list is saved again, and this time the write succeeds, so the JSON can drop its
    // copy.
    store.savePairedComputers(computers);
    EXPECT_EQ(credentials->peek(kAccountA), kSecretText);
    EXPECT_EQ(stored(), QByteArray(R"([{"id":"A","name":"Studio","ticket":"tkt"}])"));
}

TEST_F(ComputerSecretsTest, AnUnreadableSecretIsNeverTakenForNone)
{
    // The secret exists but cannot be read, which must be told apart from a computer with no
    // secret at all. Both come back with an empty secret, so isComputerSecretUnreadable() carries
    // the difference.
    credentials->put(kSecretText, kAccountA);
    defaults->set(BackendStore::pairedComputersKey, QByteArray(R"([{"id":"A","name":"Studio","ticket":"tkt"},{"id":"B","name":"Den","ticket":"t2"}])"));
    credentials->unreadable.insert(kAccountA);
    BackendStore store = launch();
    const auto computers = store.loadPairedComputers();
    ASSERT_EQ(computers.size(), 2);
    EXPECT_TRUE(computers.at(0).secret.isEmpty());
    EXPECT_TRUE(store.isComputerSecretUnreadable(QStringLiteral("A")));
    EXPECT_FALSE(store.isComputerSecretUnreadable(QStringLiteral("B"))); // B simply has none

    // A is saved with an empty secret here. Taking that as a real change would overwrite or delete
    // the stored one.
    store.savePairedComputers(computers);
    store.savePairedComputers({computers.at(1)}); // A unpaired while unreadable
    EXPECT_TRUE(credentials->writes.isEmpty());
    EXPECT_TRUE(credentials->deletes.isEmpty());
    // peek() still shows the value although reads of this account are refused.
    EXPECT_EQ(credentials->peek(kAccountA), kSecretText);
}

TEST_F(ComputerSecretsTest, UnpairingDeletesTheSecretAndARebindMovesIt)
{
    BackendStore store = launch();
    store.savePairedComputers({computerSecretsComputer(QStringLiteral("A"), kSecret), computerSecretsComputer(QStringLiteral("C"), "other", QStringLiteral("t3"))});

    // A takes its node id B: same ticket and secret under a new id.
    store.savePairedComputers({computerSecretsComputer(QStringLiteral("B"), kSecret), computerSecretsComputer(QStringLiteral("C"), "other", QStringLiteral("t3"))});
    // The id changed from A to B, so the secret now lies under B's account and A's account is
    // removed.
    EXPECT_EQ(credentials->peek(kAccountB), kSecretText);
    EXPECT_EQ(credentials->peek(kAccountA), std::nullopt);

    // C has left the list, which counts as unpairing and removes its secret.
    store.savePairedComputers({computerSecretsComputer(QStringLiteral("B"), kSecret)});
    EXPECT_EQ(credentials->peek(QStringLiteral("computer.C")), std::nullopt);
    EXPECT_EQ(credentials->accounts(), QStringList{kAccountB});
}

TEST_F(ComputerSecretsTest, ARebindWhileTheSecretIsUnreadableKeepsPointingAtIt)
{
    // The secret is put in place directly, so the list of writes starts empty.
    credentials->put(kSecretText, kAccountA);
    defaults->set(BackendStore::pairedComputersKey, QByteArray(R"([{"id":"A","name":"Studio","ticket":"tkt"}])"));
    credentials->unreadable.insert(kAccountA);
    {
        BackendStore store = launch();
        const auto computers = store.loadPairedComputers();
        PairedComputer rebound = computers.at(0);
        // Only the id changes; the secret in this copy is empty because it could not be read.
        rebound.id = QStringLiteral("B");
        store.savePairedComputers({rebound});
        EXPECT_TRUE(credentials->deletes.isEmpty());
        // With no secret to copy to B's account, the entry records where it still lies. Without
        // secretAccount the next launch would look under computer.B and find nothing.
        EXPECT_EQ(stored(), QByteArray(R"([{"id":"B","name":"Studio","secretAccount":"computer.A","ticket":"tkt"}])"));
        // The unreadable mark follows the computer to its new id.
        EXPECT_TRUE(store.isComputerSecretUnreadable(QStringLiteral("B")));
    }

    // The next launch can read it, and moves it under the computer's own id.
    credentials->unreadable.clear();
    EXPECT_EQ(launch().loadPairedComputers(), QList<PairedComputer>{computerSecretsComputer(QStringLiteral("B"), kSecret)});
    // One account is left: the secret was copied to B and the old item removed, so secretAccount
    // is no longer needed in the JSON.
    EXPECT_EQ(credentials->accounts(), QStringList{kAccountB});
    EXPECT_EQ(stored(), QByteArray(R"([{"id":"B","name":"Studio","ticket":"tkt"}])"));
}

TEST_F(ComputerSecretsTest, ASecretThatCannotBeStoredNeverLandsInDefaults)
{
    BackendStore store = launch();
    store.savePairedComputers({computerSecretsComputer(QStringLiteral("A"), kSecret)});

    // The rebound copy cannot be stored: the old item still holds the secret, so it stays.
    credentials->unwritable.insert(kAccountB);
    // B's account refuses the write. Deleting A's item at this point would destroy the last stored
    // copy.
    store.savePairedComputers({computerSecretsComputer(QStringLiteral("B"), kSecret)});
    EXPECT_EQ(credentials->peek(kAccountA), kSecretText);
    EXPECT_EQ(stored(), QByteArray(R"([{"id":"B","name":"Studio","secretAccount":"computer.A","ticket":"tkt"}])"));

    // A brand-new secret that cannot be stored is kept in memory only.
    credentials->unwritable.insert(QStringLiteral("computer.C"));
    // C has no older account to point at, so nothing about its secret can be recorded.
    store.savePairedComputers({computerSecretsComputer(QStringLiteral("B"), kSecret), computerSecretsComputer(QStringLiteral("C"), "fresh", QStringLiteral("t3"))});
    // The closing quote matters: it matches a "secret" key but not "secretAccount", which B's
    // entry may rightly hold.
    EXPECT_FALSE(stored().contains("secret\""));
    EXPECT_FALSE(stored().contains("ZnJlc2g=")); // Base64 of "fresh"
}
