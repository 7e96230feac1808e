#include "GatewayFixture.h"

#include "GatewayLog.h"

namespace nemba::test {
namespace {

using GatewayPairingType = GatewayRequestType;
using GatewayPairingStatus = GatewayAdmissionStatus;
using GatewayPairingWarning = GatewayService::Warning;

const QByteArray gatewayPairingZeroProof(32, '\0');

class GatewayPairing : public GatewayFixture
{
protected:
    // Puts the device on the waiting list with a proof for the current code.
    QByteArray enroll(TestDevice &device)
    {
        dial(device);
        const QByteArray proof = validProof(device);
        EXPECT_EQ(ask(device, proof, GatewayPairingType::listAgentsWithStatus).bytes, statusByte(GatewayPairingStatus::pendingApproval));
        return proof;
    }
};

TEST_F(GatewayPairing, ApprovalPairsOneDeviceAndClosesTheOthersConnections)
{
    startServing();
    TestDevice first;
    TestDevice second;
    const QByteArray proof = enroll(first);
    enroll(second);
    const QByteArray oldSecret = service->pairingSecret();
    const QString oldCode = service->stateText();

    EXPECT_EQ(wait(service->approve(first.nodeID())), 1);
    EXPECT_EQ(wait(second.closed()), closedBy(QStringLiteral("unapproved")));
    EXPECT_NE(service->pairingSecret(), oldSecret);
    EXPECT_NE(service->stateText(), oldCode) << "the shown code carries the new secret";
    EXPECT_TRUE(service->pendingRequests().isEmpty());
    EXPECT_TRUE(service->pendingProofs().isEmpty());

    const QList<PairedPhone> stored = storedPhones();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.constFirst().id, first.nodeID());
    EXPECT_EQ(stored.constFirst().enrollmentProof, proof);
    EXPECT_TRUE(stored.constFirst().pairedAt.has_value());

    EXPECT_EQ(ask(first, gatewayPairingZeroProof, GatewayPairingType::listAgentsWithStatus).bytes.left(1), statusByte(GatewayPairingStatus::admitted));
    EXPECT_TRUE(service->hasConnectedDevice());
    // Approving again changes nothing and closes nothing.
    EXPECT_EQ(wait(service->approve(first.nodeID())), 0);
}

TEST_F(GatewayPairing, AnApprovalThatIsNotSavedKeepsTheSecret)
{
    startServing();
    TestDevice first;
    TestDevice second;
    enroll(first);
    enroll(second);
    const QByteArray secret = service->pairingSecret();
    keychain->failingWrites.insert({Storage::service, Storage::phonesAccount});

    EXPECT_EQ(wait(service->approve(first.nodeID())), 1);
    EXPECT_TRUE(service->isPaired(first.nodeID()));
    EXPECT_EQ(service->pairingSecret(), secret);
    EXPECT_EQ(service->pendingRequests(), QList<QByteArray>{second.nodeID()});
    EXPECT_EQ(service->warningMessages(), QStringList{GatewayService::warningText(GatewayPairingWarning::approvalNotPersisted)});
    EXPECT_EQ(log.count(QStringLiteral("approval for phone %1 couldn't be saved").arg(shortID(first.nodeID()))), 1);
}

TEST_F(GatewayPairing, DenialAndNewCodesRotateTheSecret)
{
    startServing();
    TestDevice device;
    const QByteArray proof = enroll(device);
    const QByteArray secret = service->pairingSecret();

    service->newPairingCode();
    EXPECT_EQ(service->pairingSecret(), secret) << "not while a device waits";
    service->deny(QByteArray(32, char(1)));
    EXPECT_EQ(service->pairingSecret(), secret) << "not waiting";

    service->deny(device.nodeID());
    EXPECT_NE(service->pairingSecret(), secret);
    EXPECT_TRUE(service->pendingRequests().isEmpty());
    // The code it scanned is spent.
    EXPECT_EQ(ask(device, proof, GatewayPairingType::listAgentsWithStatus).bytes, statusByte(GatewayPairingStatus::notPaired));

    const QByteArray rotated = service->pairingSecret();
    service->newPairingCode();
    EXPECT_NE(service->pairingSecret(), rotated);
}

TEST_F(GatewayPairing, UnpairWithTheEnrolledProofForgetsTheDevice)
{
    TestDevice device;
    TestDevice other;
    PairedPhone phone = pairedPhone(device.nodeID());
    phone.enrollmentProof = QByteArray(32, char(7));
    seedPaired({phone, pairedPhone(other.nodeID())});
    startServing();
    dial(device);
    ASSERT_EQ(ask(device, gatewayPairingZeroProof, GatewayPairingType::listAgentsWithStatus).bytes.left(1), statusByte(GatewayPairingStatus::admitted));

    // Another proof names an older pairing: the device stays.
    EXPECT_EQ(ask(device, gatewayPairingZeroProof, GatewayPairingType::unpair).bytes, statusByte(GatewayPairingStatus::notPaired));
    EXPECT_TRUE(waitUntil([&] {
        return log.count(QStringLiteral("ignoring an unpair from phone %1: its identifier names an older pairing")
                             .arg(shortID(device.nodeID())))
            == 1;
    }));
    EXPECT_TRUE(service->isPaired(device.nodeID()));

    const StreamAnswer answer = ask(device, *phone.enrollmentProof, GatewayPairingType::unpair);
    EXPECT_EQ(answer.bytes, statusByte(GatewayPairingStatus::notPaired));
    EXPECT_EQ(wait(device.closed()), closedBy(QStringLiteral("forgotten")));
    EXPECT_FALSE(service->isPaired(device.nodeID()));
    EXPECT_EQ(storedPhones(), QList<PairedPhone>{pairedPhone(other.nodeID())});
    EXPECT_EQ(log.count(QStringLiteral("forgot phone %1; closed 1 live connection(s), 1 still paired")
                            .arg(shortID(device.nodeID()))),
              1);
}

TEST_F(GatewayPairing, ForgettingTheLastDeviceClearsTheStoreAndMakesANewCode)
{
    TestDevice device;
    seedPaired({pairedPhone(device.nodeID())});
    make();
    const QByteArray secret = service->pairingSecret();
    QDir().mkpath(caches.path() + QStringLiteral("/Inbox/owner"));

    wait(service->forget(device.nodeID()));
    EXPECT_FALSE(keychain->items.contains({Storage::service, Storage::phonesAccount})) << "removed, not saved empty";
    EXPECT_NE(service->pairingSecret(), secret);
    EXPECT_TRUE(waitUntil([&] { return !QDir(caches.path() + QStringLiteral("/Inbox")).exists(); }));

    // A removal that cannot be stored warns.
    TestDevice next;
    seedPaired({pairedPhone(next.nodeID())});
    wait(service->loadPairings());
    keychain->failingDeletes.insert({Storage::service, Storage::phonesAccount});
    wait(service->forget(next.nodeID()));
    EXPECT_EQ(service->warningMessages(), QStringList{GatewayService::warningText(GatewayPairingWarning::removalNotPersisted)});
}

TEST_F(GatewayPairing, AWaitingDeviceWithdrawsWithItsPendingProof)
{
    startServing();
    TestDevice device;
    const QByteArray proof = enroll(device);
    const QByteArray secret = service->pairingSecret();

    EXPECT_EQ(ask(device, gatewayPairingZeroProof, GatewayPairingType::unpair).bytes, statusByte(GatewayPairingStatus::notPaired));
    test::pumpEvents();
    EXPECT_EQ(service->pendingRequests(), QList<QByteArray>{device.nodeID()}) << "another proof changes nothing";

    EXPECT_EQ(ask(device, proof, GatewayPairingType::unpair).bytes, statusByte(GatewayPairingStatus::notPaired));
    EXPECT_TRUE(waitUntil([&] { return service->pendingRequests().isEmpty(); }));
    EXPECT_TRUE(service->pendingProofs().isEmpty());
    EXPECT_TRUE(service->pendingDevices().isEmpty());
    EXPECT_EQ(service->pairingSecret(), secret);
    EXPECT_EQ(log.count(QStringLiteral("pending phone %1 withdrew its pairing request").arg(shortID(device.nodeID()))), 1);
}

TEST_F(GatewayPairing, APairedDeviceScanningTheCodeAgainRefreshesItsRecord)
{
    TestDevice device;
    seedPaired({pairedPhone(device.nodeID())});
    startServing();
    dial(device);

    keychain->failingWrites.insert({Storage::service, Storage::phonesAccount});
    const QByteArray descriptor(R"({"name":"Ana","family":"Pixel"})");
    ask(device, validProof(device), GatewayPairingType::listAgentsWithDevice, descriptor);
    ASSERT_TRUE(waitUntil([&] { return !service->warningMessages().isEmpty(); }));
    EXPECT_EQ(service->warningMessages(), QStringList{GatewayService::warningText(GatewayPairingWarning::deviceMetadataNotPersisted)});
    EXPECT_EQ(service->pairedPhones().constFirst().enrollmentProof, validProof(device));

    // The same descriptor again is saved again while the warning stands.
    keychain->failingWrites.clear();
    ask(device, validProof(device), GatewayPairingType::listAgentsWithDevice, descriptor);
    ASSERT_TRUE(waitUntil([&] { return service->warningMessages().isEmpty(); }));
    const PairedPhone stored = storedPhones().constFirst();
    EXPECT_EQ(stored.reportedName, QStringLiteral("Ana"));
    EXPECT_EQ(stored.deviceFamily, QStringLiteral("Pixel"));
    EXPECT_EQ(stored.enrollmentProof, validProof(device));
}

} // namespace
} // namespace nemba::test
