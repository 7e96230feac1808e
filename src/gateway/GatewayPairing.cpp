/*
 * Decides which devices are paired with the gateway and keeps their list in storage. A device that
 * proves the current secret waits among the pending ones until approve adds it to the paired list
 * or deny replaces the secret and empties the queue. Changes take effect in memory first and are
 * saved afterwards, so a failed save leaves the change in force and raises a warning. After an
 * approval or a removal, live connections of devices that are not paired are closed.
 */
#include "GatewayService.h"

#include "GatewayLog.h"

#include "PairingProof.h"

#include "Connection.h"

#include "foundation/async/SetAside.h"
#include "foundation/system/Crypto.h"

#include <QDateTime>
#include <QThreadPool>

namespace nemba {

bool GatewayService::isPaired(const QByteArray &nodeID) const
{
    return std::any_of(m_pairedPhones.cbegin(), m_pairedPhones.cend(),
                       [&](const PairedPhone &phone) { return phone.id == nodeID; });
}

bool GatewayService::proofVerifies(const QByteArray &proof, const QByteArray &nodeID) const
{
    // The expected proof depends on the secret, this gateway's id and the device's id. One
    // device's proof therefore does not fit another, and it stops matching once the secret
    // changes.
    return pairingProofMatches(pairingProof(m_pairingSecret, m_gatewayNodeID, nodeID), proof);
}

AsyncResult<bool> GatewayService::savePairedPhones()
{
    // The list is copied into the job, so changes made while it runs do not affect what is
    // written.
    return m_storage->run([phones = m_pairedPhones](GatewayPairingStorage &storage) { return storage.savePhones(phones); });
}

// --- Admission ---------------------------------------------------------------

GatewayAdmissionStatus GatewayService::checkAdmission(const QByteArray &nodeID, const QByteArray &proof,
                                                      const std::optional<DeviceDescriptor> &device)
{
    if (!isPaired(nodeID)) {
        // A valid proof only puts the device in the queue; it is admitted once approve has added
        // it to the paired list.
        if (proofVerifies(proof, nodeID)) {
            enrollPendingDevice(nodeID, proof, device);
            return GatewayAdmissionStatus::pendingApproval;
        }
        logError(QStringLiteral("auth failed: proof did not verify (wrong or already-used pairing code?)"), lcGateway());
        return GatewayAdmissionStatus::notPaired;
    }
    // The handshake proved the device's key; a paired device needs no proof.
    refreshPairedDevice(nodeID, proof, device);
    return GatewayAdmissionStatus::admitted;
}

void GatewayService::enrollPendingDevice(const QByteArray &nodeID, const QByteArray &proof,
                                         const std::optional<DeviceDescriptor> &device)
{
    // A repeated request overwrites the earlier name and family; one without a descriptor leaves
    // them as they were.
    if (device)
        m_pendingDevices.insert(nodeID, DeviceDescriptor::sanitized(device->name, device->family));
    // The latest proof is kept, because approve stores it and handleUnpair compares against it.
    m_pendingProofs.insert(nodeID, proof);
    notify();
    // A device that asks again keeps its place and is not listed twice.
    if (m_pendingRequests.contains(nodeID))
        return;
    m_pendingRequests.append(nodeID);
    notify();
    logInfo(QStringLiteral("phone %1 proved the secret; awaiting approval").arg(shortID(nodeID)), lcGateway());
}

void GatewayService::refreshPairedDevice(const QByteArray &nodeID, const QByteArray &proof,
                                         const std::optional<DeviceDescriptor> &device)
{
    const auto stored = std::find_if(m_pairedPhones.begin(), m_pairedPhones.end(),
                                     [&](const PairedPhone &phone) { return phone.id == nodeID; });
    if (stored == m_pairedPhones.end())
        return;
    // Edited as a copy, so that comparing it with the stored entry shows whether a save is needed
    // at all.
    PairedPhone copy = *stored;
    if (device) {
        copy.reportedName = device->name;
        copy.deviceFamily = device->family;
    }
    // Another proof replaces the stored one only if it matches the current secret; otherwise
    // handleUnpair goes on comparing with the old one.
    if (copy.enrollmentProof != proof && proofVerifies(proof, nodeID))
        copy.enrollmentProof = proof;
    // After a failed save the entry in memory already equals what the device reports, so the
    // comparison alone would never save again. The standing warning forces another try.
    const bool retry = device && m_activeWarnings.contains(Warning::deviceMetadataNotPersisted);
    if (copy == *stored && !retry)
        return;
    *stored = copy;
    notify();

    QPointer<GatewayService> weak(this);
    // The save starts here and its outcome is awaited in a task of its own, so admission does not
    // wait for storage.
    auto save = [weak, saving = savePairedPhones(), who = shortID(nodeID)](CancellationToken) -> QCoro::Task<> {
        bool saved = false;
        try {
            saved = co_await saving;
        } catch (const std::exception &) {
            setAside(lcGateway(), "Saving the paired phones");
        }
        if (!weak)
            co_return;
        if (saved) {
            // Each save writes the whole list, so one success also makes up for earlier ones that
            // failed.
            weak->clearWarnings();
            co_return;
        }
        logWarning(QStringLiteral("device metadata for phone %1 couldn't be saved").arg(who), lcGateway());
        weak->addWarning(Warning::deviceMetadataNotPersisted);
    };
    (void)startTask(std::move(save));
}

// --- Approval, denial, forgetting --------------------------------------------

void GatewayService::removePending(const QByteArray &nodeID)
{
    m_pendingRequests.removeAll(nodeID);
    m_pendingDevices.remove(nodeID);
    m_pendingProofs.remove(nodeID);
    notify();
}

QCoro::Task<int> GatewayService::approve(QByteArray nodeID)
{
    if (isPaired(nodeID))
        co_return 0;
    QPointer<GatewayService> self(this);
    PairedPhone phone;
    phone.id = nodeID;
    if (const auto device = m_pendingDevices.constFind(nodeID); device != m_pendingDevices.cend()) {
        phone.reportedName = device->name;
        phone.deviceFamily = device->family;
    }
    phone.pairedAt = QDateTime::currentDateTimeUtc();
    if (const auto proof = m_pendingProofs.constFind(nodeID); proof != m_pendingProofs.cend())
        phone.enrollmentProof = *proof;
    // Added before the wait, so a second approve of the same device during the save finds it
    // paired and returns 0.
    m_pairedPhones.append(phone);
    notify();
    logInfo(QStringLiteral("approved phone ") + shortID(nodeID), lcGateway());
    reportPairedDeviceCount();

    bool saved = false;
    const AsyncResult<bool> saving = savePairedPhones();
    try {
        saved = co_await saving;
    } catch (const std::exception &) {
        setAside(lcGateway(), "Saving the paired phones");
    }
    if (!self)
        co_return 0;
    if (saved) {
        clearWarnings();
        // The code the device used is spent; every other waiting device scans the new one.
        rotatePairingCode();
    } else {
        logWarning(QStringLiteral("approval for phone %1 couldn't be saved").arg(shortID(nodeID)), lcGateway());
        addWarning(Warning::approvalNotPersisted);
        // Only this device leaves the queue. It stays paired in memory, and the code stays valid
        // for the others.
        removePending(nodeID);
    }
    // Also closes connections of devices still waiting for approval; the result is the number of
    // connections, not of devices.
    co_return closeUnpairedConnections(QStringLiteral("unapproved"));
}

void GatewayService::deny(const QByteArray &nodeID)
{
    // An id that is no longer waiting changes nothing, so a late denial does not replace a fresh
    // code.
    if (!m_pendingRequests.contains(nodeID))
        return;
    logWarning(QStringLiteral("denied phone %1; rotating the pairing code it used").arg(shortID(nodeID)), lcGateway());
    // Empties the whole queue, not just this device's entry, since the other proofs were made with
    // the same secret.
    rotatePairingCode();
}

void GatewayService::newPairingCode()
{
    // Waiting devices proved the current secret, so it is kept until they are dealt with.
    if (!m_pendingRequests.isEmpty())
        return;
    setPairingSecret(makeRandomSecret());
    if (m_state == State::running)
        setState(State::running, pairingCodeText());
}

void GatewayService::rotatePairingCode()
{
    setPairingSecret(makeRandomSecret());
    // The running state carries the code's text and has to be set again; other states keep their
    // own message.
    if (m_state == State::running)
        setState(State::running, pairingCodeText());
    m_pendingRequests.clear();
    m_pendingDevices.clear();
    m_pendingProofs.clear();
    notify();
}

QCoro::Task<> GatewayService::forget(QByteArray nodeID)
{
    if (!isPaired(nodeID))
        co_return;
    QPointer<GatewayService> self(this);
    // Removed before the wait, so the device already counts as unpaired for whatever arrives
    // during the save.
    m_pairedPhones.removeIf([&](const PairedPhone &phone) { return phone.id == nodeID; });
    notify();
    reportPairedDeviceCount();

    const bool none = m_pairedPhones.isEmpty();
    // With the last device gone, the storage is cleared instead of being given an empty list.
    AsyncResult<bool> persisting = none
        ? m_storage->run([](GatewayPairingStorage &storage) { return storage.removeAll(); })
        : savePairedPhones();
    bool persisted = false;
    try {
        persisted = co_await persisting;
    } catch (const std::exception &) {
        setAside(lcGateway(), "Saving the paired phones");
    }
    if (!self)
        co_return;
    if (persisted) {
        clearWarnings();
    } else {
        logWarning(QStringLiteral("removal of phone %1 couldn't be saved").arg(shortID(nodeID)), lcGateway());
        addWarning(Warning::removalNotPersisted);
    }
    // Checked again: a device may have been approved while the list was saved.
    if (m_pairedPhones.isEmpty()) {
        rotatePairingCode();
        // Runs on a pool thread with its own copy of the inbox, so the removal neither blocks this
        // thread nor needs the service.
        QThreadPool::globalInstance()->start([inbox = m_inbox] { inbox.removeAll(); });
    }
    const int closed = closeUnpairedConnections(QStringLiteral("forgotten"));
    // Nobody may follow them any more; its links went first, so it is not told they were stopped.
    if (!isPaired(nodeID))
        m_responses->cancelResponsesOf(ownerOf(nodeID));
    logInfo(QStringLiteral("forgot phone %1; closed %2 live connection(s), %3 still paired")
                .arg(shortID(nodeID))
                .arg(closed)
                .arg(m_pairedPhones.size()),
            lcGateway());
}

int GatewayService::closeUnpairedConnections(const QString &reason)
{
    if (!m_run)
        return 0;
    // Collected first, so that closing a connection cannot change the list while it is being
    // walked.
    QList<std::shared_ptr<ovri::Connection>> unpaired;
    for (const GatewayRun::Live &live : m_run->connections()) {
        if (!isPaired(live.nodeID))
            unpaired.append(live.connection);
    }
    for (const auto &connection : std::as_const(unpaired)) {
        // Caught for each connection, so one failing close does not keep the rest open. The
        // returned count includes such failures.
        try {
            connection->close(0, reason.toUtf8());
        } catch (const std::exception &) {
            setAside(lcGateway(), "Closing an unpaired phone's connection");
        }
    }
    return int(unpaired.size());
}

QCoro::Task<> GatewayService::handleUnpair(QByteArray nodeID, QByteArray proof)
{
    const QString who = shortID(nodeID);
    const auto paired = std::find_if(m_pairedPhones.cbegin(), m_pairedPhones.cend(),
                                     [&](const PairedPhone &phone) { return phone.id == nodeID; });
    if (paired != m_pairedPhones.cend()) {
        // An unpair left over from an earlier pairing carries a different proof and must not undo
        // the present one.
        if (paired->enrollmentProof && *paired->enrollmentProof != proof) {
            logInfo(QStringLiteral("ignoring an unpair from phone %1: its identifier names an older pairing").arg(who),
                    lcGateway());
            co_return;
        }
        logInfo(QStringLiteral("phone %1 unpaired itself").arg(who), lcGateway());
        // forget removes the entry, so the iterator must not be used after this call.
        co_await forget(nodeID);
        co_return;
    }
    const auto pending = m_pendingProofs.constFind(nodeID);
    // A waiting device can withdraw only with the proof it last sent. The code is not changed, and
    // other requests stay in the queue.
    if (m_pendingRequests.contains(nodeID) && pending != m_pendingProofs.cend() && *pending == proof) {
        logInfo(QStringLiteral("pending phone %1 withdrew its pairing request").arg(who), lcGateway());
        removePending(nodeID);
    }
}

} // namespace nemba
