/*
 * Keeps at most one link to a computer and runs the device's requests over it, each on its own
 * stream that opens with the pairing proof and a type byte. A caller without a link joins the dial
 * in flight or starts one; the dial races the ticket's address against a local network lookup, and
 * the first link to connect settles every waiter. A generation number, raised on each deliberate
 * drop, marks older dials as abandoned. A notPaired answer to a manifest request sets a refusal
 * that blocks further dials until a new code is adopted. The proof needs the ids of both ends, so
 * it exists once the first dial has succeeded.
 */
#include "OvriConnection.h"

#include "GatewayFrames.h"
#include "GatewayRejection.h"
#include "NembaWire.h"
#include "OvriRemoteStream.h"
#include "PairingProof.h"

#include "ComputerUnreachableError.h"

#include "BiStream.h"
#include "Connection.h"
#include "Endpoint.h"
#include "EndpointAddr.h"
#include "EndpointTicket.h"
#include "OvriError.h"
#include "RecvStream.h"
#include "SendStream.h"

#include "foundation/async/AsyncToolkit.h"
#include "foundation/async/Cancellation.h"
#include "foundation/async/SetAside.h"
#include "foundation/system/Log.h"

namespace nemba {

NEMBA_LOGGING_CATEGORY(lcOvri, "ovri")

namespace {

// A failed close is logged and swallowed, so callers can close a spare link in the middle of their
// own work without losing their result or their own error.
void closeLink(const OvriConnection::Link &link)
{
    try {
        link->close(0, QByteArray());
    } catch (const std::exception &) {
        setAside(lcOvri(), "Closing a link");
    }
}

// Each step shifts the value up one byte, so 00 00 01 02 gives 258. The quint8 cast matters where
// char is signed: without it a byte such as 0x80 would widen to a negative number and overwrite
// the higher bytes.
quint32 bigEndian(const QByteArray &bytes)
{
    quint32 value = 0;
    for (const char byte : bytes)
        value = (value << 8) | quint8(byte);
    return value;
}

// One 4-byte count, then that many bytes; tooLarge past `limit`, before any is read.
QCoro::Task<QByteArray> readFrame(std::shared_ptr<ovri::RecvStream> recv, qint64 limit)
{
    const QByteArray prefix = co_await recv->read_exact(4);
    const quint32 length = bigEndian(prefix);
    // Compared as 64-bit numbers, so a count above the signed 32-bit range stays positive and is
    // refused. A length equal to the limit still passes.
    if (qint64(length) > limit)
        throw JSONFraming::FramingError(JSONFraming::FramingError::Kind::tooLarge);
    co_return co_await recv->read_exact(length);
}

QCoro::Task<GatewayManifest> readManifest(std::shared_ptr<ovri::RecvStream> recv)
{
    const QByteArray body = co_await readFrame(recv, OvriConnection::manifestLimit);
    co_return decodeJson<GatewayManifest>(body);
}

// The caller has already read the status byte, and a manifest is read only after admitted. Both
// refusals and an unknown status throw errors that isPassedOn accepts, so fetchManifest does not
// retry them with another request type.
QCoro::Task<GatewayManifest> readAdmittedManifest(quint8 status, std::shared_ptr<ovri::RecvStream> recv)
{
    if (status == quint8(GatewayAdmissionStatus::pendingApproval) || status == quint8(GatewayAdmissionStatus::notPaired))
        throw GatewayRejection(GatewayAdmissionStatus(status));
    if (status != quint8(GatewayAdmissionStatus::admitted))
        throw OvriConnectionError(OvriConnectionError::Kind::unexpectedStatus);
    co_return co_await readManifest(recv);
}

// Turns an outcome into a task that untilCancelled can take. The parameter is by value so that it
// lives in the coroutine's frame while the caller moves on.
QCoro::Task<OvriConnection::Link> awaitDial(AsyncResult<OvriConnection::Link> outcome)
{
    co_return co_await outcome;
}

// True for errors that another attempt would not change: the computer's refusal, a status outside
// the known ones, or a cancellation. Everything else, proofUnavailable included, lets
// fetchManifest go on to its next step.
bool isPassedOn(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const GatewayRejection &) {
        return true;
    } catch (const OvriConnectionError &failure) {
        return failure.kind() == OvriConnectionError::Kind::unexpectedStatus;
    } catch (...) {
        return isCancellation(error);
    }
}

} // namespace

QString OvriConnectionError::description() const
{
    switch (m_kind) {
    case Kind::proofUnavailable:
        return QStringLiteral("The pairing proof is not available.");
    case Kind::unexpectedStatus:
        // Leaves the switch for the return below, which also gives a text to a value outside the
        // enum.
        break;
    }
    return QStringLiteral("The computer answered with an unexpected status.");
}

// The result tells whether closing failed: true after an exception, false after a close without
// one.
QCoro::Task<bool> closeEndpointQuietly(std::shared_ptr<ovri::Endpoint> endpoint)
{
    try {
        co_await endpoint->close();
    } catch (const std::exception &) {
        co_return true;
    }
    co_return false;
}

namespace detail {

// Decides whether dialing again is pointless. The token is checked first, so a cancelled caller
// stops even when the error itself is an ordinary network failure. A refusal or a version mismatch
// is the computer's verdict and ends it too.
bool endsRedial(std::exception_ptr error, const CancellationToken &token)
{
    if (token.isCancelled() || isCancellation(error))
        return true;
    try {
        std::rethrow_exception(error);
    } catch (const GatewayRejection &) {
        return true;
    } catch (const GatewayVersionError &) {
        return true;
    } catch (...) {
        return false;
    }
}

void logRedial(std::exception_ptr error)
{
    logInfo(QStringLiteral("redialing: ") + describeError(error), lcOvri());
}

} // namespace detail

OvriConnection::OvriConnection(QString ticket, QByteArray secret, std::optional<DeviceDescriptor> device,
                               EndpointProvider endpoint, DropCallback onDrop)
    : m_ticket(std::move(ticket))
    , m_secret(std::move(secret))
    , m_device(std::move(device))
    , m_endpoint(std::move(endpoint))
    , m_onDrop(std::move(onDrop))
{
}

OvriConnection::~OvriConnection() = default;

void OvriConnection::dropConnection()
{
    if (m_connection)
        closeLink(m_connection);
    // With the member cleared, the watcher of this link no longer finds it current and does not
    // call m_onDrop: a deliberate drop is not reported as a lost link.
    m_connection.reset();
    // Every dial in flight runs on, abandoned: its waiters are let go and its late link is not kept.
    ++m_generation;
    // Without this the next caller would join a dial of the old generation and get a
    // CancellationError instead of a link.
    m_dialing.reset();
}

// Lets go of the link only if it is still the current one, so a late failure on an old link cannot
// discard its successor. Unlike dropConnection it neither closes the link nor abandons dials in
// flight.
void OvriConnection::forget(const Link &link)
{
    if (m_connection == link)
        m_connection.reset();
}

void OvriConnection::adoptCode(QString ticket, QByteArray secret)
{
    m_ticket = std::move(ticket);
    m_secret = std::move(secret);
    // The proof depends on the secret, so it is made again with the remembered ids. Before any
    // dial has succeeded there are no ids, and dial makes the first proof from the new secret.
    if (m_proofIDs)
        m_proof = pairingProof(m_secret, m_proofIDs->first, m_proofIDs->second);
    // Lifts the block in currentConnection, which otherwise throws notPaired before any dial.
    m_refused = false;
}

// The log line is written once however often the refusal is repeated, because the flag is tested
// before it is set. Dropping also raises the generation, so a dial still in flight cannot bring a
// link back.
void OvriConnection::refuseFromNowOn()
{
    if (!m_refused)
        logInfo(QStringLiteral("the computer no longer knows this device; nothing more is sent to it"), lcOvri());
    m_refused = true;
    dropConnection();
}

// Finds out why a stream was reset by asking for the manifest and looking only at the admission
// status. An empty reason means no refusal was learned: the computer admitted the device, both
// attempts failed, or no request type with a status is left to ask with.
QCoro::Task<OvriRemoteStream::ResetReason> OvriConnection::admissionFailure(Link link)
{
    auto self = shared_from_this();
    QList<GatewayRequestType> types = manifestRequestTypes();
    // The answer to listAgents carries no status byte, so it could not tell a refusal from another
    // failure.
    types.removeAll(GatewayRequestType::listAgents);
    OvriRemoteStream::ResetReason reason;
    if (types.isEmpty())
        co_return reason;
    std::optional<GatewayAdmissionStatus> refused;
    // The gateway may close the link right after its refusal: then asked on a new one.
    Link asked = link;
    for (int attempt = 0; attempt < 2 && !refused; ++attempt) {
        bool failed = false;
        try {
            // The first attempt uses the link the stream ran on unless that is already closed; the
            // second goes through currentConnection.
            if (attempt > 0 || asked->close_reason())
                asked = co_await currentConnection();
            (void)co_await requestManifest(types.constFirst(), asked);
        } catch (const GatewayRejection &rejection) {
            refused = rejection.status();
        } catch (const std::exception &) {
            failed = true;
        }
        if (!failed)
            break;
        // Forgotten so that the second attempt does not get the same failed link back from
        // currentConnection.
        forget(asked);
    }
    if (!refused)
        co_return reason;
    // Only notPaired blocks later requests. A device pending approval keeps its connection, since
    // it may still be admitted.
    if (*refused == GatewayAdmissionStatus::notPaired)
        refuseFromNowOn();
    reason.error = std::make_exception_ptr(GatewayRejection(*refused));
    co_return reason;
}

// The order of checks matters: a cancelled caller starts nothing, a refused device does not dial,
// and a live link is handed out before any dial is considered.
QCoro::Task<OvriConnection::Link> OvriConnection::currentConnection(CancellationToken token)
{
    auto self = shared_from_this();
    token.throwIfCancelled();
    if (m_refused)
        throw GatewayRejection(GatewayAdmissionStatus::notPaired);
    if (m_connection)
        co_return Link(m_connection);
    // A waiter that stops waiting leaves the dial to the others: it runs on
    // and becomes the link once it connects.
    std::shared_ptr<Dial> joined = m_dialing;
    // A dial that has run for freshDialAfter or longer is not joined but raced by a new one. The
    // old dial keeps running, and whichever connects first serves the waiters of both.
    if (!joined || std::chrono::steady_clock::now() - joined->begun >= freshDialAfter)
        joined = startDial();
    QCoro::Task<Link> waiting = awaitDial(joined->outcome);
    const Link link = co_await untilCancelled(std::move(waiting), token);
    // A disconnect came during the dial: its late link was not kept.
    if (joined->generation != m_generation)
        throw CancellationError();
    co_return link;
}

std::shared_ptr<OvriConnection::Dial> OvriConnection::startDial()
{
    const auto started = std::make_shared<Dial>();
    started->generation = m_generation;
    if (m_dialing)
        logInfo(QStringLiteral("a dial has gone unanswered for %1 ms: dialing afresh")
                    .arg(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()
                                                                              - m_dialing->begun)
                             .count()),
                lcOvri());
    // Chains the dials from newest to oldest, so that dialConnected can reach waiters of a dial
    // that m_dialing no longer names.
    started->replaced = m_dialing;
    m_dialing = started;
    // The dial runs on its own, so a waiter's cancellation does not end it for the others.
    auto run = [self = shared_from_this(), started](CancellationToken dialToken) -> QCoro::Task<> {
        Link link;
        std::exception_ptr failure;
        try {
            // Named first: GCC 12 destroys a co_await temporary passed on twice.
            Link dialed = co_await self->dial(dialToken);
            link = std::move(dialed);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            self->dialFailed(started, failure);
        else
            self->dialConnected(started, link);
    };
    (void)startTask(std::move(run));
    // Already settled when the dial failed at once.
    return started;
}

void OvriConnection::dialConnected(const std::shared_ptr<Dial> &dial, const Link &link)
{
    // After a disconnect, or once another dial has connected, the link is not kept.
    const bool abandoned = dial->generation != m_generation;
    // Two cases end here. An abandoned dial hands its waiters the closed link, which
    // currentConnection turns into a CancellationError by comparing generations. A dial that
    // merely came second hands them the link already in use.
    if (abandoned || m_connection) {
        if (m_connection != link)
            closeLink(link);
        dial->outcome.resolve(abandoned ? link : m_connection);
        return;
    }
    m_connection = link;
    // Every dial still waited on ends with this link: the newer ones in flight
    // and the older ones each replaced.
    for (const std::shared_ptr<Dial> &from : {std::exchange(m_dialing, nullptr), dial}) {
        // Say B replaced A and C replaced B. If B connects, the walk from C settles C, B and A. If
        // C had already failed, m_dialing is empty and the walk from B settles B and A. Settling
        // one twice does nothing. Each step also unlinks the chain, so finished dials are not held
        // by newer ones.
        for (std::shared_ptr<Dial> other = from; other; other = std::exchange(other->replaced, nullptr))
            other->outcome.resolve(link);
    }
    watchForDrop(link);
}

void OvriConnection::dialFailed(const std::shared_ptr<Dial> &dial, std::exception_ptr failure)
{
    // Its waiters hear why; one that another dial settled already has the link.
    dial->outcome.fail(failure);
    // Only the newest dial is cleared: when an older one fails, the newer stays in m_dialing for
    // others to join. If the newest fails while an older one runs, the next caller dials afresh.
    if (m_dialing == dial)
        m_dialing.reset();
}

// Runs up to two attempts side by side and takes the first link. When both fail, it asks whether
// the protocol versions are the reason before it passes on the ticket dial's error.
QCoro::Task<OvriConnection::Link> OvriConnection::dial(CancellationToken token)
{
    auto self = shared_from_this();
    const std::shared_ptr<ovri::Endpoint> endpoint = co_await m_endpoint();
    // The ticket's whole address (or the last one found for it) and, when it
    // does not answer at once, wherever the local network says the computer
    // is now: a computer that moved is not waited out at its old address.
    const ovri::EndpointAddr addr = ovri::EndpointTicket::from_string(m_foundTicket.value_or(m_ticket)).endpoint_addr();
    struct Race
    {
        AsyncResult<Link> won;
        // Set once the ticket's dial has failed: the lookup need not wait any more.
        AsyncResult<void> directFailed;
        std::exception_ptr directFailure;
        // Attempts that have not yet given up. With a finder it starts at 2: the ticket's dial
        // fails and leaves 1, the lookup finds nothing and leaves 0, and only then does the race
        // fail. A winner does not count down, so the race cannot fail after a success.
        int running = 0;
        void lose()
        {
            if (--running == 0)
                won.fail(directFailure);
        }
    };
    const auto race = std::make_shared<Race>();
    race->running = m_finder ? 2 : 1;
    auto direct = [endpoint, addr, race](CancellationToken) -> QCoro::Task<> {
        try {
            Link link = co_await endpoint->connect(addr, NembaWire::gatewayAlpn());
            // A false result means the lookup's link has already won, so this one is spare and is
            // closed.
            if (!race->won.resolve(link))
                closeLink(link);
            co_return;
        } catch (...) {
            race->directFailure = std::current_exception();
        }
        // Wakes the lookup at once instead of letting it wait out the rest of its head start.
        race->directFailed.resolve();
        race->lose();
    };
    (void)startTask(std::move(direct));
    if (m_finder) {
        auto lookup = [self, endpoint, addr, race, token](CancellationToken) -> QCoro::Task<> {
            // The timer settles the same result as a failed ticket dial, so the lookup begins at
            // whichever comes first. A computer that answers within lookupHeadStart causes no
            // search.
            const TimerId headStart = Clock::system().schedule(Clock::system().now() + lookupHeadStart,
                                                               [race] { race->directFailed.resolve(); });
            co_await race->directFailed;
            Clock::system().cancel(headStart);
            if (!race->won.isSettled() && !token.isCancelled()) {
                Link found = co_await self->dialFound(endpoint, addr);
                if (found && !race->won.resolve(found))
                    closeLink(found);
                if (found)
                    co_return;
            }
            // Reached also when the search was skipped. Without this count a failed ticket dial
            // would leave the race unsettled and its waiters hanging.
            race->lose();
        };
        (void)startTask(std::move(lookup));
    }
    Link link;
    std::exception_ptr failure;
    try {
        link = co_await race->won;
    } catch (...) {
        failure = std::current_exception();
    }
    // Handled outside the catch block because C++ does not allow co_await inside a handler, and
    // the version check has to be awaited.
    if (failure) {
        if (token.isCancelled())
            std::rethrow_exception(failure);
        // A version mismatch can look like an ordinary failed connect. A verdict replaces that
        // error with a GatewayVersionError, which endsRedial treats as final.
        const std::optional<GatewayVersionError> verdict = co_await versionVerdict(endpoint, addr, token);
        if (verdict)
            throw *verdict;
        std::rethrow_exception(failure);
    }
    // Made once and kept for later dials; the ids are stored beside it so that adoptCode can renew
    // it for another secret.
    if (!m_proof) {
        m_proofIDs = std::pair(addr.id().to_bytes(), endpoint->id().to_bytes());
        m_proof = pairingProof(m_secret, m_proofIDs->first, m_proofIDs->second);
    }
    co_return link;
}

// Gives an empty link when the network offers no new address or the address found does not answer,
// so the caller can simply count this attempt as lost.
QCoro::Task<OvriConnection::Link> OvriConnection::dialFound(std::shared_ptr<ovri::Endpoint> endpoint,
                                                             ovri::EndpointAddr tried)
{
    auto self = shared_from_this();
    const QString nodeID = tried.id().toString();
    QStringList found = co_await m_finder(nodeID);
    // Addresses the ticket's dial is already trying are left out. If the ticket holds A and the
    // search returns A and B, only B is dialed; if it returns only A, there is nothing to do.
    found.removeIf([&tried](const QString &address) { return tried.direct_addresses().contains(address); });
    if (found.isEmpty())
        co_return Link();
    // The handshake proves the id: an address announced by anyone else fails here.
    const ovri::EndpointAddr addr(tried.id(), tried.relay_url(), found);
    Link link;
    try {
        link = co_await endpoint->connect(addr, NembaWire::gatewayAlpn());
    } catch (const std::exception &error) {
        logInfo(QStringLiteral("the address found on the local network did not answer: ") + describeError(error), lcOvri());
        co_return Link();
    }
    const QString ticket = ovri::EndpointTicket::from_addr(addr).toString();
    logInfo(QStringLiteral("computer %1 found on the local network at %2").arg(tried.id().fmt_short(), found.join(u',')),
            lcOvri());
    // Kept only after a successful connect; later dials start from this ticket instead of
    // m_ticket.
    m_foundTicket = ticket;
    if (m_onFound)
        m_onFound(ticket);
    co_return link;
}

// Waits for the link to close without keeping the connection object alive: the watch holds it
// weakly and locks it only after the close.
void OvriConnection::watchForDrop(Link link)
{
    std::weak_ptr<OvriConnection> weak = weak_from_this();
    auto watch = [weak, link](CancellationToken) -> QCoro::Task<> {
        try {
            (void)co_await link->closed();
        } catch (const std::exception &) {
            setAside(lcOvri(), "Watching a link's close");
        }
        const auto self = weak.lock();
        // A link that was dropped on purpose, forgotten or replaced is no longer current, and its
        // close is not reported.
        if (!self || self->m_connection != link)
            co_return;
        // Cleared before the callback, so a handler that asks for a connection gets a new dial and
        // not the dead link.
        self->m_connection.reset();
        if (self->m_onDrop)
            self->m_onDrop();
    };
    (void)startTask(std::move(watch));
}

// Writes proof, type byte and optional payload in that order, then ends the sending side. The
// caller gets the receiving side and must know whether a status byte comes first in that type's
// answer.
QCoro::Task<std::shared_ptr<ovri::RecvStream>> OvriConnection::openRequestStream(GatewayRequestType type,
                                                                                 std::optional<QByteArray> payload,
                                                                                 Link link)
{
    const std::shared_ptr<ovri::BiStream> stream = co_await link->open_bi();
    const std::shared_ptr<ovri::SendStream> send = stream->send();
    if (!m_proof)
        throw OvriConnectionError(OvriConnectionError::Kind::proofUnavailable);
    co_await send->write_all(*m_proof);
    const QByteArray typeByte(1, char(type));
    co_await send->write_all(typeByte);
    if (payload)
        co_await send->write_all(*payload);
    co_await send->finish();
    co_return stream->recv();
}

// The answer to listAgents is the framed manifest alone, while the other two types put one status
// byte before it. Reading one shape as the other would shift the length count by a byte.
QCoro::Task<GatewayManifest> OvriConnection::requestManifest(GatewayRequestType type, Link link)
{
    auto self = shared_from_this();
    switch (type) {
    case GatewayRequestType::listAgents: {
        const auto recv = co_await openRequestStream(type, std::nullopt, link);
        co_return co_await readManifest(recv);
    }
    case GatewayRequestType::listAgentsWithStatus: {
        const auto recv = co_await openRequestStream(type, std::nullopt, link);
        const QByteArray status = co_await recv->read_exact(1);
        co_return co_await readAdmittedManifest(quint8(status.at(0)), recv);
    }
    case GatewayRequestType::listAgentsWithDevice: {
        // Thrown before a stream is opened. isPassedOn does not count this error as final, so
        // fetchManifest goes on to a request type that needs no descriptor.
        if (!m_device)
            throw OvriConnectionError(OvriConnectionError::Kind::proofUnavailable);
        const QByteArray frame = JSONFraming::encodeDeviceDescriptor(*m_device);
        const auto recv = co_await openRequestStream(type, frame, link);
        const QByteArray status = co_await recv->read_exact(1);
        co_return co_await readAdmittedManifest(quint8(status.at(0)), recv);
    }
    default:
        break;
    }
    throw OvriConnectionError(OvriConnectionError::Kind::proofUnavailable);
}

// Lists the types to try, richest first and listAgents last. Once a type has been answered, richer
// ones are not tried again: after listAgentsWithStatus has worked, the list is that type and then
// listAgents, even if there is a device descriptor.
QList<GatewayRequestType> OvriConnection::manifestRequestTypes() const
{
    using Type = GatewayRequestType;
    if (m_probeVerb == Type::listAgents)
        return {Type::listAgents};
    if (m_probeVerb == Type::listAgentsWithStatus)
        return {Type::listAgentsWithStatus, Type::listAgents};
    if (m_probeVerb == Type::listAgentsWithDevice || m_device)
        return {Type::listAgentsWithDevice, Type::listAgentsWithStatus, Type::listAgents};
    return {Type::listAgentsWithStatus, Type::listAgents};
}

QCoro::Task<GatewayManifest> OvriConnection::fetchManifest(CancellationToken token)
{
    auto self = shared_from_this();
    logInfo(QStringLiteral("manifest probe starting"), lcOvri());
    // A body that returns its own link, so performOperation is used here just to obtain a
    // connection.
    Body<Link> itself = [](Link link) -> QCoro::Task<Link> { co_return link; };
    Link link = co_await performOperation<Link>(std::move(itself), token);
    logInfo(QStringLiteral("manifest connection ready"), lcOvri());

    const QList<GatewayRequestType> candidates = manifestRequestTypes();
    // Set once the first failure has been passed over. With three types, the first fails and the
    // second is tried on the same link; if that fails, it is repeated after a redial, then the
    // third is tried on the new link and, if need be, repeated after another redial. A list of one
    // goes straight to the redial.
    bool marked = false;
    for (qsizetype position = 0; position < candidates.size(); ++position) {
        const GatewayRequestType type = candidates.at(position);
        const QString byte = QString::number(int(type));
        const bool last = position == candidates.size() - 1;
        logInfo(QStringLiteral("manifest request %1 starting").arg(byte), lcOvri());
        std::exception_ptr failure;
        try {
            const GatewayManifest manifest = co_await requestManifest(type, link);
            m_probeVerb = type;
            co_return manifest;
        } catch (...) {
            failure = std::current_exception();
        }
        const auto settle = [&](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const GatewayRejection &rejection) {
                // A refusal is still an answer to this type, so the type is remembered as one the
                // computer understands.
                m_probeVerb = type;
                if (rejection.status() == GatewayAdmissionStatus::notPaired)
                    refuseFromNowOn();
            } catch (...) {
            }
        };
        if (isPassedOn(failure) || token.isCancelled()) {
            settle(failure);
            std::rethrow_exception(failure);
        }
        logInfo(QStringLiteral("manifest request %1 failed: %2").arg(byte, describeError(failure)), lcOvri());
        if (!marked && !last) {
            marked = true;
            continue;
        }
        // The link itself may be at fault, so the same type is repeated on a new one. Dropping
        // first makes currentConnection dial instead of returning the old link.
        dropConnection();
        link = co_await currentConnection(token);
        try {
            const GatewayManifest manifest = co_await requestManifest(type, link);
            m_probeVerb = type;
            co_return manifest;
        } catch (...) {
            failure = std::current_exception();
        }
        if (isPassedOn(failure) || token.isCancelled()) {
            settle(failure);
            std::rethrow_exception(failure);
        }
        logInfo(QStringLiteral("manifest request %1 failed after redial: %2").arg(byte, describeError(failure)),
                lcOvri());
        if (last)
            std::rethrow_exception(failure);
        marked = true;
    }
    // The last candidate either returns or throws, so the loop can end here only with an empty
    // list, which manifestRequestTypes does not give.
    throw OvriConnectionError(OvriConnectionError::Kind::proofUnavailable);
}

QCoro::Task<std::shared_ptr<RemoteStream>> OvriConnection::openResponsesStream(QString agentID, CancellationToken token)
{
    auto self = shared_from_this();
    Body<std::shared_ptr<RemoteStream>> open = [self, agentID](Link link) -> QCoro::Task<std::shared_ptr<RemoteStream>> {
        co_return co_await self->openResponsesStreamOn(link, agentID);
    };
    std::exception_ptr failure;
    try {
        co_return co_await performOperation<std::shared_ptr<RemoteStream>>(std::move(open), token);
    } catch (...) {
        failure = std::current_exception();
    }
    // No link to the computer (the dial or the stream failed): it is out of reach, not the bot at fault.
    if (!isCancellation(failure)) {
        // Rethrown only to sort it by type. The ComputerUnreachableError thrown in the first
        // handler leaves the function, since the handler beside it does not catch it; any other
        // error falls through to the rethrow below unchanged.
        try {
            std::rethrow_exception(failure);
        } catch (const ovri::OvriError &error) {
            logInfo(QStringLiteral("no link for a relayed operation: ") + error.description(), lcOvri());
            throw ComputerUnreachableError();
        } catch (...) {
        }
    }
    std::rethrow_exception(failure);
}

// Starts like openRequestStream but does not finish the sending side: the stream stays open both
// ways and is handed to the OvriRemoteStream.
QCoro::Task<std::shared_ptr<RemoteStream>> OvriConnection::openResponsesStreamOn(Link link, QString agentID)
{
    auto self = shared_from_this();
    const std::shared_ptr<ovri::BiStream> stream = co_await link->open_bi();
    const std::shared_ptr<ovri::SendStream> send = stream->send();
    if (!m_proof)
        throw OvriConnectionError(OvriConnectionError::Kind::proofUnavailable);
    co_await send->write_all(*m_proof);
    const QByteArray typeByte(1, char(GatewayRequestType::responses));
    co_await send->write_all(typeByte);
    // The id's length is sent in one byte, so at most 255 bytes of its UTF-8 form are sent: an id
    // of 300 bytes is cut to the first 255.
    const QByteArray agent = JSONFraming::prefixLength(agentID.toUtf8().left(255), 1);
    co_await send->write_all(agent);
    std::weak_ptr<OvriConnection> weak = weak_from_this();
    // Run when the stream needs a reason for a reset. It holds the connection weakly, so an open
    // stream does not keep it alive, and gives an empty reason once the connection is gone.
    OvriRemoteStream::ResetExplainer explain = [weak, link]() -> QCoro::Task<OvriRemoteStream::ResetReason> {
        const auto connection = weak.lock();
        if (!connection)
            co_return OvriRemoteStream::ResetReason();
        co_return co_await connection->admissionFailure(link);
    };
    std::shared_ptr<RemoteStream> remote = std::make_shared<OvriRemoteStream>(*stream, link, std::move(explain));
    co_return remote;
}

QCoro::Task<> OvriConnection::sendUnpair(Link link, CancellationToken token)
{
    auto self = shared_from_this();
    token.throwIfCancelled();
    // A failure to open the stream or to write the request still reaches the caller; only the wait
    // for the answer is forgiven.
    const auto recv = co_await openRequestStream(GatewayRequestType::unpair, std::nullopt, link);
    try {
        (void)co_await recv->read_exact(1);
    } catch (const std::exception &) {
        // The acknowledgement says nothing the device acts on.
    }
}

QCoro::Task<> OvriConnection::sendPushTokenRegistration(PushTokenRegistration registration, Link link,
                                                        CancellationToken token)
{
    auto self = shared_from_this();
    token.throwIfCancelled();
    const QByteArray frame = JSONFraming::encodeRegistration(registration);
    const auto recv = co_await openRequestStream(GatewayRequestType::registerPushToken, frame, link);
    QByteArray status;
    try {
        status = co_await recv->read_exact(1);
    } catch (const std::exception &) {
        status.clear();
    }
    // A missing answer is reported as notPaired, and so is any status other than admitted or
    // pendingApproval. The error goes to the caller alone: m_refused is not set here.
    if (status.size() != 1)
        throw GatewayRejection(GatewayAdmissionStatus::notPaired);
    if (quint8(status.at(0)) == quint8(GatewayAdmissionStatus::admitted))
        co_return;
    throw GatewayRejection(quint8(status.at(0)) == quint8(GatewayAdmissionStatus::pendingApproval)
                               ? GatewayAdmissionStatus::pendingApproval
                               : GatewayAdmissionStatus::notPaired);
}

// Uses a link of its own under the version probe's protocol, so it can work where the gateway
// protocol failed to connect, and it needs no proof.
QCoro::Task<GatewayVersionInfo> OvriConnection::fetchVersionInfo(std::shared_ptr<ovri::Endpoint> endpoint,
                                                                 ovri::EndpointAddr addr)
{
    const Link probe = co_await endpoint->connect(addr, NembaWire::versionProbeAlpn());
    std::exception_ptr failure;
    GatewayVersionInfo info;
    try {
        const std::shared_ptr<ovri::BiStream> stream = co_await probe->open_bi();
        const std::shared_ptr<ovri::SendStream> send = stream->send();
        // The request is an empty stream: ending it without writing a byte is the whole question.
        co_await send->finish();
        const std::shared_ptr<ovri::RecvStream> recv = stream->recv();
        const QByteArray body = co_await readFrame(recv, versionInfoLimit);
        info = decodeJson<GatewayVersionInfo>(body);
    } catch (...) {
        failure = std::current_exception();
    }
    // The failure is held back until here so that the probe link is closed on both paths.
    closeLink(probe);
    if (failure)
        std::rethrow_exception(failure);
    co_return info;
}

// Nothing returned means that versions do not explain the failed dial. With a device at version 3,
// a minimum of 4 asks for a newer device and a maximum of 2 for a newer computer, while a range of
// 2 to 4 gives no verdict and leads on to the older protocol.
QCoro::Task<std::optional<GatewayVersionError>> OvriConnection::versionVerdict(std::shared_ptr<ovri::Endpoint> endpoint,
                                                                               ovri::EndpointAddr addr,
                                                                               CancellationToken token)
{
    std::optional<GatewayVersionInfo> info;
    try {
        info = co_await fetchVersionInfo(endpoint, addr);
    } catch (const std::exception &) {
        info.reset();
    }
    if (info) {
        if (info->minimum > NembaWire::protocolVersion)
            co_return GatewayVersionError::deviceUpgradeRequired();
        if (info->maximum < NembaWire::protocolVersion)
            co_return GatewayVersionError::computerUpgradeRequired();
    }
    if (token.isCancelled())
        co_return std::nullopt;
    try {
        // Connecting is the whole test: a computer that accepts the older protocol, after the
        // current one failed, is the side to upgrade. The link is closed unused.
        const Link legacy = co_await endpoint->connect(addr, NembaWire::legacyAlpn());
        closeLink(legacy);
        co_return GatewayVersionError::computerUpgradeRequired();
    } catch (const std::exception &) {
        setAside(lcOvri(), "Dialling with the older protocol");
    }
    co_return std::nullopt;
}

} // namespace nemba
