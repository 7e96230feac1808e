#pragma once

#include "ComputerTransport.h"

#include "BackendError.h"
#include "foundation/async/AsyncResult.h"
#include "foundation/async/Cancellation.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <thread>

namespace nemba::test {

// A computer transport without a network. Node ids come from `nodeIDs`
// (ticket to id); rosters from `manifests` or `fetchErrors`, or from
// `fetchHandler` when a test wants to hold or shape the fetch; the fetch of a
// computer in `hangingComputers` waits until it is cancelled. Calls are logged
// as "<operation> <computer id>".
class TestComputerTransport final : public ComputerTransport
{
public:
    using FetchHandler = std::function<QCoro::Task<GatewayManifest>(QString computerID, CancellationToken token)>;

    QHash<QString, QString> nodeIDs;
    QHash<QString, GatewayManifest> manifests;
    QHash<QString, std::exception_ptr> fetchErrors;
    FetchHandler fetchHandler;
    QSet<QString> hangingComputers;
    bool supportsResponses = true;
    // Makes the Responses transports when set (a real one, for end-to-end runs).
    std::function<std::shared_ptr<ResponsesTransportHandle>(const QString &computerID, const QString &agentID)>
        responsesTransportMaker;
    bool deliversPushTokens = true;
    // A push registration waits for it when set.
    std::optional<AsyncResult<void>> pushGate;
    QList<PushTokenRegistration> registrations;
    QStringList log;

    QCoro::Task<GatewayManifest> fetchManifest(const QString &computerID, const QString &, const QByteArray &,
                                               CancellationToken token) override
    {
        log.append(QStringLiteral("fetchManifest ") + computerID);
        if (fetchHandler)
            return fetchHandler(computerID, std::move(token));
        if (hangingComputers.contains(computerID))
            return hang(std::move(token));
        const GatewayManifest manifest = manifests.value(computerID);
        return fetch(fetchErrors.value(computerID), manifest.agents, manifest.isComplete);
    }

    std::shared_ptr<ResponsesTransportHandle> makeResponsesTransport(const QString &computerID, const QString &,
                                                               const QByteArray &, const QString &agentID) override
    {
        log.append(QStringLiteral("makeResponsesTransport %1 %2").arg(computerID, agentID));
        if (!supportsResponses)
            throw BackendError::unsupported(QStringLiteral("This computer does not support Nemba Responses."));
        if (responsesTransportMaker)
            return responsesTransportMaker(computerID, agentID);
        return std::make_shared<Transport>();
    }

    std::optional<QString> nodeID(const QString &ticket) const override
    {
        const auto it = nodeIDs.constFind(ticket);
        return it == nodeIDs.constEnd() ? std::nullopt : std::optional<QString>(*it);
    }

    void removeConnection(const QString &computerID) override { log.append(QStringLiteral("removeConnection ") + computerID); }

    QCoro::Task<> resetLink(const QString &computerID) override
    {
        log.append(QStringLiteral("resetLink ") + computerID);
        co_return;
    }

    QCoro::Task<bool> unpair(const QString &computerID, const QString &, const QByteArray &) override
    {
        log.append(QStringLiteral("unpair ") + computerID);
        co_return true;
    }

    QCoro::Task<> rebindEndpoint() override
    {
        log.append(QStringLiteral("rebindEndpoint"));
        co_return;
    }

    QCoro::Task<bool> registerPushToken(const QString &computerID, const QString &, const QByteArray &,
                                        const PushTokenRegistration &registration) override
    {
        log.append(QStringLiteral("registerPushToken ") + computerID);
        registrations.append(registration);
        const bool delivered = deliversPushTokens;
        if (pushGate) {
            const AsyncResult<void> gate = *pushGate;
            co_await gate;
        }
        co_return delivered;
    }

    void setConnectionDropHandler(ConnectionDropHandler handler) override { dropHandler = std::move(handler); }

    // Reports a dropped link, as the live transport would from any thread.
    void dropConnection(const QString &computerID) const
    {
        if (dropHandler)
            dropHandler(computerID);
    }

    // The same from a thread of its own, as the live transport's link tasks do.
    void dropConnectionFromThread(const QString &computerID) const
    {
        std::thread reporter([this, computerID] { dropConnection(computerID); });
        reporter.join();
    }

    ConnectionDropHandler dropHandler;

    static QCoro::Task<GatewayManifest> hang(CancellationToken token)
    {
        const AsyncResult<void> never;
        const auto registration = token.onCancel([never] { never.fail(std::make_exception_ptr(CancellationError())); });
        co_await never;
        co_return GatewayManifest{};
    }

private:
    class Transport final : public ResponsesTransportHandle
    {
    };

    // Takes no aggregate by value: GCC 12 would copy it into the frame bit for bit.
    static QCoro::Task<GatewayManifest> fetch(std::exception_ptr error, QList<ManifestAgent> agents, bool isComplete)
    {
        if (error)
            std::rethrow_exception(error);
        co_return GatewayManifest{std::move(agents), isComplete};
    }
};

} // namespace nemba::test
