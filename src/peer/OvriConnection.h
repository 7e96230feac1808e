#pragma once

#include "DeviceDescriptor.h"
#include "GatewayManifest.h"
#include "GatewayRequestType.h"
#include "GatewayVersionError.h"
#include "GatewayVersionInfo.h"
#include "OvriRemoteStream.h"
#include "PushTokenRegistration.h"

#include "peer/ResponsesStreamOpening.h"

#include "foundation/async/AsyncResult.h"
#include "foundation/system/Log.h"
#include "foundation/system/NembaError.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace nemba {

namespace ovri {
class Connection;
class Endpoint;
class EndpointAddr;
class RecvStream;
} // namespace ovri

// The client lines of the peer connections ("ovri").
NEMBA_DECLARE_LOGGING_CATEGORY(lcOvri)

class OvriConnectionError final : public NembaError
{
public:
    enum class Kind {
        // No pairing proof yet, or a with-device request without a descriptor.
        proofUnavailable,
        // A manifest request answered with a status byte of 3 or more.
        unexpectedStatus,
    };

    explicit OvriConnectionError(Kind kind)
        : m_kind(kind)
    {
    }
    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] QString description() const override;

private:
    Kind m_kind;
};

// Closes an endpoint; true when closing failed (the failure is dropped).
[[nodiscard]] QCoro::Task<bool> closeEndpointQuietly(std::shared_ptr<ovri::Endpoint> endpoint);

// This device's link to one paired computer's gateway: at most one live peer
// connection, shared by every request (one stream each); concurrent first
// requests share one dial; the pairing proof is computed once, after the
// first dial. Lives on the main thread; after every await it checks by
// identity that the connection or dial it started from is still current.
class OvriConnection final : public ResponsesStreamOpening, public std::enable_shared_from_this<OvriConnection>
{
public:
    using EndpointProvider = std::function<QCoro::Task<std::shared_ptr<ovri::Endpoint>>()>;
    using DropCallback = std::function<void()>;
    // Where the local network says the computer is now ("address:port"); never throws.
    using Finder = std::function<QCoro::Task<QStringList>(QString nodeID)>;
    // Hears the ticket of an address found that way once it answered.
    using FoundCallback = std::function<void(const QString &ticket)>;
    using Link = std::shared_ptr<ovri::Connection>;
    template<typename T>
    using Body = std::function<QCoro::Task<T>(Link)>;

    static constexpr qint64 manifestLimit = 1'048'576;
    static constexpr qint64 versionInfoLimit = 1'024;

    // `endpoint` gives the local bound endpoint at the start of each dial;
    // `onDrop` hears of a live link that closed by itself.
    OvriConnection(QString ticket, QByteArray secret, std::optional<DeviceDescriptor> device,
                   EndpointProvider endpoint, DropCallback onDrop = {});
    ~OvriConnection() override;

    [[nodiscard]] const QString &ticket() const { return m_ticket; }
    [[nodiscard]] const QByteArray &secret() const { return m_secret; }
    [[nodiscard]] std::optional<GatewayRequestType> probeVerb() const { return m_probeVerb; }
    [[nodiscard]] bool isConnected() const { return bool(m_connection); }
    // The computer said it no longer knows this device: from then on every
    // request fails here with GatewayRejection notPaired, without a packet
    // sent, until the device pairs again (with a new connection object).
    [[nodiscard]] bool isRefused() const { return m_refused; }
    // When the ticket's addresses do not answer, later dials look the computer up with `finder`.
    void setFinder(Finder finder, FoundCallback onFound)
    {
        m_finder = std::move(finder);
        m_onFound = std::move(onFound);
    }
    // The ticket it was made with, or one found since for the same computer.
    [[nodiscard]] bool answersTo(const QString &ticket) const
    {
        return ticket == m_ticket || (m_foundTicket && ticket == *m_foundTicket);
    }
    // A new code of the same computer: its ticket and secret from now on,
    // over the link there is (the proof made anew), and nothing refused.
    void adoptCode(QString ticket, QByteArray secret);
    // What this device reports of itself from the next manifest request on.
    void setDevice(std::optional<DeviceDescriptor> device) { m_device = std::move(device); }

    // Closes the live link and forgets any dial in flight. Never fails.
    void disconnect() { dropConnection(); }
    void dropConnection();

    // The computer's roster, over the request type it last answered.
    [[nodiscard]] QCoro::Task<GatewayManifest> fetchManifest(CancellationToken token = {});
    // The live link, or the outcome of the one dial in flight. A dial that has
    // gone unanswered for freshDialAfter is waiting out the handshake's
    // retransmission back-off (the computer was off when it began): a request
    // then dials afresh instead of joining it.
    static constexpr std::chrono::milliseconds freshDialAfter{2000};
    // How long a dial waits for the ticket's address to answer before it also
    // asks the local network where the computer is.
    static constexpr std::chrono::milliseconds lookupHeadStart{300};
    [[nodiscard]] QCoro::Task<Link> currentConnection(CancellationToken token = {});

    // Runs `body` on the live link; after an ordinary failure it redials once
    // and runs it again. Rejections, version errors and cancellation pass at once.
    template<typename T>
    [[nodiscard]] QCoro::Task<T> performOperation(Body<T> body, CancellationToken token = {});

    [[nodiscard]] QCoro::Task<std::shared_ptr<RemoteStream>> openResponsesStream(QString agentID,
                                                                                 CancellationToken token) override;

    // The stream of one relayed operation on `link`: the header and the agent
    // prefix written (at most 255 bytes of the id), the sending side open.
    [[nodiscard]] QCoro::Task<std::shared_ptr<RemoteStream>> openResponsesStreamOn(Link link, QString agentID);
    [[nodiscard]] QCoro::Task<> sendUnpair(Link link, CancellationToken token = {});
    [[nodiscard]] QCoro::Task<> sendPushTokenRegistration(PushTokenRegistration registration, Link link,
                                                          CancellationToken token = {});

    // Why a refused dial failed, when the computer can say: none otherwise.
    [[nodiscard]] static QCoro::Task<std::optional<GatewayVersionError>> versionVerdict(
        std::shared_ptr<ovri::Endpoint> endpoint, ovri::EndpointAddr addr, CancellationToken token = {});
    [[nodiscard]] static QCoro::Task<GatewayVersionInfo> fetchVersionInfo(std::shared_ptr<ovri::Endpoint> endpoint,
                                                                          ovri::EndpointAddr addr);

private:
    struct Dial
    {
        AsyncResult<Link> outcome;
        std::chrono::steady_clock::time_point begun = std::chrono::steady_clock::now();
        // The older dial this one was started in place of: whichever of them
        // connects first settles both with its link.
        std::shared_ptr<Dial> replaced;
        // The disconnects there had been when it began: after another one its late link is not kept.
        quint64 generation = 0;
    };

    // Starts a dial in place of the one in flight, if any (which runs on and
    // is settled with this one's link).
    std::shared_ptr<Dial> startDial();
    // A dial's end: its link becomes the connection unless there is one or a
    // disconnect came meanwhile, and every dial waited on is settled with it.
    void dialConnected(const std::shared_ptr<Dial> &dial, const Link &link);
    void dialFailed(const std::shared_ptr<Dial> &dial, std::exception_ptr failure);
    [[nodiscard]] QCoro::Task<Link> dial(CancellationToken token);
    // A link to the computer at an address the local network names now; null when none answers.
    [[nodiscard]] QCoro::Task<Link> dialFound(std::shared_ptr<ovri::Endpoint> endpoint, ovri::EndpointAddr tried);
    [[nodiscard]] QCoro::Task<std::shared_ptr<ovri::RecvStream>> openRequestStream(GatewayRequestType type,
                                                                                   std::optional<QByteArray> payload,
                                                                                   Link link);
    [[nodiscard]] QCoro::Task<GatewayManifest> requestManifest(GatewayRequestType type, Link link);
    [[nodiscard]] QList<GatewayRequestType> manifestRequestTypes() const;
    void watchForDrop(Link link);
    void refuseFromNowOn();
    // Why the gateway reset a stream on `link` (or on a new link, when it
    // closed that one): a GatewayRejection when it does not admit this
    // device, none when it does or cannot say.
    [[nodiscard]] QCoro::Task<OvriRemoteStream::ResetReason> admissionFailure(Link link);
    // Forgets `link` without closing it when it is still the live one.
    void forget(const Link &link);

    QString m_ticket;
    QByteArray m_secret;
    std::optional<DeviceDescriptor> m_device;
    const EndpointProvider m_endpoint;
    const DropCallback m_onDrop;
    Finder m_finder;
    FoundCallback m_onFound;
    // The last address found on the local network that answered, as a ticket.
    std::optional<QString> m_foundTicket;
    Link m_connection;
    std::shared_ptr<Dial> m_dialing;
    // Counts the disconnects; a dial begun before the last one is abandoned.
    quint64 m_generation = 0;
    std::optional<QByteArray> m_proof;
    // The computer's and this device's ids the proof was made of.
    std::optional<std::pair<QByteArray, QByteArray>> m_proofIDs;
    std::optional<GatewayRequestType> m_probeVerb;
    bool m_refused = false;
};

namespace detail {
// Whether a failure ends the redial rule at once.
[[nodiscard]] bool endsRedial(std::exception_ptr error, const CancellationToken &token);
void logRedial(std::exception_ptr error);
} // namespace detail

template<typename T>
QCoro::Task<T> OvriConnection::performOperation(Body<T> body, CancellationToken token)
{
    auto self = shared_from_this();
    Link link;
    std::exception_ptr failure;
    try {
        link = co_await currentConnection(token);
        co_return co_await body(link);
    } catch (...) {
        failure = std::current_exception();
    }
    if (detail::endsRedial(failure, token))
        std::rethrow_exception(failure);
    detail::logRedial(failure);
    if (link)
        forget(link);
    const Link again = co_await currentConnection(token);
    co_return co_await body(again);
}

} // namespace nemba
