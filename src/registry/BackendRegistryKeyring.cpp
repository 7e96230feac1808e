// What the registry does once a keyring that could not be read opens.

#include "BackendRegistry.h"

#include "BackendRegistryLog.h"
#include "RegistryTexts.h"

#include "foundation/async/TaskHandle.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>

namespace nemba {

void BackendRegistry::keyringMayHaveOpened()
{
    // The start-up read still to come brings what was missing itself.
    if (!m_keysPending.isEmpty())
        return;
    if (m_keysRereading) {
        m_keysRereadAgain = true;
        return;
    }
    rereadKeys();
}

void BackendRegistry::rereadKeys()
{
    QList<BackendID> ids;
    QStringList accounts;
    for (const BackendConfiguration &bot : std::as_const(m_configurations)) {
        if (apiKeyRead(bot.id).isUnreadable()) {
            ids.append(bot.id);
            accounts.append(BackendID::credentialAccount(bot.id));
        }
    }
    const bool secretMissing = std::any_of(m_pairedComputers.cbegin(), m_pairedComputers.cend(),
                                           [](const PairedComputer &computer) { return computer.secret.isEmpty(); });
    const QStringList secretAccounts = secretMissing ? m_store.pairedComputerSecretAccounts() : QStringList();
    if (accounts.isEmpty() && secretAccounts.isEmpty())
        return;
    qCInfo(lcBackends, "the keyring may have opened: reading %lld keys and %lld secrets again",
           static_cast<long long>(accounts.size()), static_cast<long long>(secretAccounts.size()));
    const AsyncResult<QList<CredentialRead>> reads = m_keyQueue->readAll(accounts + secretAccounts);
    m_keysRereading = true;
    m_keysReread = startTask([reads, ids, secretAccounts, self = QPointer<BackendRegistry>(this)](CancellationToken) -> QCoro::Task<> {
        QCoro::Task<QList<CredentialRead>> settling = settledReads(reads, ids.size() + secretAccounts.size());
        const QList<CredentialRead> all = co_await std::move(settling);
        if (!self)
            co_return;
        self->m_keysRereading = false;
        QList<BackendID> gained;
        for (qsizetype i = 0; i < ids.size(); ++i) {
            const BackendID &id = ids.at(i);
            const CredentialRead &read = all.at(i);
            // A key written meanwhile, or read by a connection meanwhile, stays.
            if (read.isUnreadable() || !self->apiKeyRead(id).isUnreadable())
                continue;
            self->m_apiKeys.insert(id, read);
            const std::optional<BackendConfiguration> bot = self->configuration(id);
            if (!bot)
                continue;
            // Only the status that told of the unreadable key is replaced.
            if (self->status(id) == BackendConnectionStatus::offline(registryText::keyUnreadable))
                self->setStatus(self->initialStatus(*bot), id, StatusChangeReason::configurationChanged);
            if (bot->isDirect() && !read.secret().isEmpty())
                gained.append(id);
        }
        self->keepReadSecrets(secretAccounts, all.mid(ids.size()));
        // Opened again while this read ran: what it found missing may be there now.
        if (std::exchange(self->m_keysRereadAgain, false))
            QMetaObject::invokeMethod(
                self, [self] { self->keyringMayHaveOpened(); }, Qt::QueuedConnection);
        if (!gained.isEmpty()) {
            QCoro::Task<> checking = self->m_connections->checkNow(std::move(gained));
            co_await std::move(checking);
        }
    });
}

} // namespace nemba
