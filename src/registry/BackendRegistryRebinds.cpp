// Start-up repairs of the stored lists: unusable paired computers go, and
// computers take the node ids their tickets name, with their bots and keys.

#include "BackendRegistry.h"

#include "foundation/text/Text.h"

#include <QSet>

namespace nemba {

void BackendRegistry::dropUnusablePairedComputers()
{
    QList<PairedComputer> kept;
    for (const PairedComputer &computer : std::as_const(m_pairedComputers)) {
        // A secret the keyring could not hand over is not a missing one; dropping
        // the computer for it would unpair it for good over a locked keyring.
        const bool hasSecret = !computer.secret.isEmpty() || m_store.isComputerSecretUnreadable(computer.id);
        if (!isBlank(computer.ticket) && hasSecret)
            kept.append(computer);
    }
    if (kept.size() == m_pairedComputers.size())
        return;

    QSet<QString> removedIDs;
    for (const PairedComputer &computer : std::as_const(m_pairedComputers))
        removedIDs.insert(computer.id);
    for (const PairedComputer &computer : std::as_const(kept))
        removedIDs.remove(computer.id);

    assignPairedComputers(std::move(kept));
    m_store.savePairedComputers(m_pairedComputers);

    QList<BackendID> orphans;
    for (const BackendConfiguration &configuration : std::as_const(m_configurations)) {
        if (const auto computerID = configuration.computerID(); computerID && removedIDs.contains(*computerID))
            orphans.append(configuration.id);
    }
    for (const BackendID &id : std::as_const(orphans))
        removeBackend(id);
    if (!orphans.isEmpty())
        m_store.saveManagedConfigurations(m_configurations);
}

void BackendRegistry::rebindComputerIdentities()
{
    // Computers: each one whose ticket names a node goes under that node id; a
    // later computer on the same node takes the earlier one's place.
    QList<PairedComputer> computers;
    QHash<QString, QString> nodeOf; // computer id to node id
    QHash<QString, qsizetype> placed; // node id to position in `computers`
    for (const PairedComputer &computer : std::as_const(m_pairedComputers)) {
        const auto node = nodeID(computer.ticket);
        if (!node) {
            computers.append(computer);
            continue;
        }
        nodeOf.insert(computer.id, *node);
        PairedComputer rebound = computer;
        if (computer.id != *node) {
            rebound.id = *node;
            // The device token is registered again for the new identity.
            rebound.lastRegisteredDeviceToken.reset();
        }
        if (const auto it = placed.constFind(*node); it != placed.constEnd()) {
            computers[*it] = std::move(rebound);
        } else {
            placed.insert(*node, computers.size());
            computers.append(std::move(rebound));
        }
    }

    const auto reboundNode = [&nodeOf](const BackendConfiguration &configuration) -> std::optional<QString> {
        const auto computerID = configuration.computerID();
        if (!computerID)
            return std::nullopt;
        const auto it = nodeOf.constFind(*computerID);
        if (it == nodeOf.constEnd() || *it == *computerID)
            return std::nullopt;
        return *it;
    };

    QSet<BackendID> takenIDs;
    for (const BackendConfiguration &configuration : std::as_const(m_configurations)) {
        if (!reboundNode(configuration))
            takenIDs.insert(configuration.id);
    }

    QList<BackendConfiguration> bots;
    QMap<BackendID, BackendID> rebinds;
    for (const BackendConfiguration &configuration : std::as_const(m_configurations)) {
        const auto node = reboundNode(configuration);
        if (!node) {
            bots.append(configuration);
            continue;
        }
        const QString agentID = configuration.agentID().value_or(QString());
        const BackendID newID = BackendID::managed(*node, agentID);
        rebinds.insert(configuration.id, newID);
        // A bot that already has the new id stays; this one only maps onto it.
        if (takenIDs.contains(newID))
            continue;
        takenIDs.insert(newID);
        BackendConfiguration rebound = configuration;
        rebound.id = newID;
        rebound.location = BackendLocation::managed(*node, agentID);
        bots.append(std::move(rebound));
    }

    const QMap<BackendID, BackendID> stored = m_store.loadIdentityRebinds();
    const bool listsChanged = !rebinds.isEmpty() || computers != m_pairedComputers;
    if (!listsChanged && stored.isEmpty())
        return;

    // Earlier launches' pairs follow one step of this launch's rebinds.
    QMap<BackendID, BackendID> merged = rebinds;
    for (auto it = stored.constBegin(); it != stored.constEnd(); ++it)
        merged.insert(it.key(), rebinds.value(it.value(), it.value()));

    m_store.saveIdentityRebinds(merged);
    m_backendIDRebinds = merged;
    migrateRebindCredentials(merged);

    if (listsChanged) {
        assignPairedComputers(std::move(computers));
        assignConfigurations(std::move(bots));
        m_store.saveManagedConfigurations(m_configurations);
        m_store.savePairedComputers(m_pairedComputers);
    }
}

void BackendRegistry::migrateRebindCredentials(const QMap<BackendID, BackendID> &rebinds)
{
    CredentialStore &credentials = *m_deps.credentials;
    // QMap iterates in ascending order of the old id.
    for (auto it = rebinds.constBegin(); it != rebinds.constEnd(); ++it) {
        const QString oldAccount = BackendID::credentialAccount(it.key());
        const QString newAccount = BackendID::credentialAccount(it.value());
        const CredentialRead old = credentials.readCredential(oldAccount);
        if (!old.isFound() || old.secret().isEmpty())
            continue;
        // Only an account known to be empty is written: one that could not be
        // read may hold a different key.
        const CredentialRead current = credentials.readCredential(newAccount);
        if (current.isMissing() || (current.isFound() && current.secret().isEmpty()))
            (void)credentials.storeCredential(old.secret(), newAccount);
        const CredentialRead moved = credentials.readCredential(newAccount);
        if (moved.isFound() && moved.secret() == old.secret())
            credentials.delete_(oldAccount);
    }
}

} // namespace nemba
