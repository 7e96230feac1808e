/*
 * Serves the streams that devices open to the gateway. serveStream reads a header under a
 * deadline, makes sure its run is still the current one, then either hands the stream to the
 * push-token or unpair path, or asks checkAdmission and answers with a manifest, a relayed
 * operation or a refusal. The service can go away while a coroutine waits, so serveStream keeps a
 * QPointer to it and tests that before going on to admission or the manifest. Failed writes,
 * finishes and resets are set aside instead of thrown to the caller. answerVersion is a separate
 * path that sends one version frame and closes the connection.
 */
#include "GatewayService.h"

#include "GatewayLog.h"

#include "GatewayFrames.h"
#include "GatewayStreamHeader.h"
#include "OvriRemoteStream.h"
#include "RelayedOperations.h"
#include "ScopedResponsesTransport.h"
#include "NembaWire.h"
#include "WithDeadline.h"

#include "BiStream.h"
#include "Connection.h"
#include "RecvStream.h"
#include "SendStream.h"
#include "foundation/async/SetAside.h"

namespace nemba {

namespace {

// Used for log text only. The switch has no default, so a compiler can warn when a type is added;
// registerPushToken shares the final return with any value outside the enum.
QString requestTypeName(GatewayRequestType type)
{
    switch (type) {
    case GatewayRequestType::listAgents:
        return QStringLiteral("listAgents");
    case GatewayRequestType::listAgentsWithStatus:
        return QStringLiteral("listAgentsWithStatus");
    case GatewayRequestType::listAgentsWithDevice:
        return QStringLiteral("listAgentsWithDevice");
    case GatewayRequestType::unpair:
        return QStringLiteral("unpair");
    case GatewayRequestType::responses:
        return QStringLiteral("responses");
    case GatewayRequestType::registerPushToken:
        break;
    }
    return QStringLiteral("registerPushToken");
}

QString statusName(GatewayAdmissionStatus status)
{
    switch (status) {
    case GatewayAdmissionStatus::admitted:
        return QStringLiteral("admitted");
    case GatewayAdmissionStatus::pendingApproval:
        return QStringLiteral("pendingApproval");
    case GatewayAdmissionStatus::notPaired:
        break;
    }
    return QStringLiteral("notPaired");
}

// One decimal is always printed, so 10 seconds reads as "10.0 seconds".
QString secondsText(std::chrono::seconds seconds)
{
    return QString::number(double(seconds.count()), 'f', 1) + QStringLiteral(" seconds");
}

// Writes what it can; a failed write or finish changes nothing for the gateway.
QCoro::Task<> writeQuietly(std::shared_ptr<ovri::SendStream> send, QByteArray bytes)
{
    try {
        co_await send->write_all(std::move(bytes));
    } catch (const std::exception &) {
        setAside(lcGateway(), "Writing to a stream");
    }
}

// Finishing ends the sending half in order: bytes already written are still delivered, which a
// reset does not promise.
QCoro::Task<> finishQuietly(std::shared_ptr<ovri::SendStream> send)
{
    try {
        co_await send->finish();
    } catch (const std::exception &) {
        setAside(lcGateway(), "Finishing a stream");
    }
}

QCoro::Task<> stopQuietly(std::shared_ptr<ovri::RecvStream> recv)
{
    try {
        co_await recv->stop(0);
    } catch (const std::exception &) {
        setAside(lcGateway(), "Stopping a stream");
    }
}

// Waits until the peer has every byte of `send` (or stopped it), at most `limit` on `clock`.
// Cancelling `token` (the run stopping) ends the wait and its timer at once.
QCoro::Task<> awaitDelivery(std::shared_ptr<ovri::SendStream> send, Duration limit, std::shared_ptr<DeadlineClock> clock,
                            CancellationToken token)
{
    // Only the end of the wait matters, so what stopped() yields is dropped. The capture keeps the
    // stream alive for as long as the wait runs.
    std::function<QCoro::Task<bool>(CancellationToken)> delivered = [send](CancellationToken) -> QCoro::Task<bool> {
        co_await send->stopped();
        co_return true;
    };
    try {
        (void)co_await withDeadline<bool>(limit, std::move(clock), std::move(delivered), std::move(token));
    } catch (const std::exception &) {
        // A stream that failed has nothing left to deliver.
    }
}

void closeQuietly(const std::shared_ptr<ovri::Connection> &connection)
{
    try {
        connection->close(0, QByteArray());
    } catch (const std::exception &) {
        setAside(lcGateway(), "Closing a connection");
    }
}

} // namespace

// Gives up both halves with code 0. The caller resumes once the reset is done or has failed; the
// stop of the receive half may still be running then, and holds its own reference to that half.
QCoro::Task<> GatewayService::abortStream(std::shared_ptr<ovri::BiStream> stream)
{
    const auto send = stream->send();
    try {
        co_await send->reset(0);
    } catch (const std::exception &) {
        setAside(lcGateway(), "Resetting a stream");
    }
    // Stopping the receive half waits for a read still pending on it (a
    // header that came too late), so it is not awaited here.
    auto stopping = [recv = stream->recv()](CancellationToken) -> QCoro::Task<> { co_await stopQuietly(recv); };
    (void)startTask(std::move(stopping));
}

// Reads the fields in wire order: the proof, one type byte and, for listAgentsWithDevice alone, a
// length prefix and a descriptor. Each nullopt is logged here first, so the caller need not log
// again. The proof is only read, not judged; checkAdmission or handleUnpair gets it later.
QCoro::Task<std::optional<GatewayService::StreamHeader>> GatewayService::readStreamHeader(
    std::shared_ptr<ovri::RecvStream> recv)
{
    StreamHeader header;
    try {
        header.proof = co_await recv->read_exact(GatewayStreamHeader::proofLength);
    } catch (const std::exception &) {
        logError(QStringLiteral("auth failed: could not read proof frame"), lcGateway());
        co_return std::nullopt;
    }
    QByteArray typeByte;
    try {
        typeByte = co_await recv->read_exact(1);
    } catch (const std::exception &) {
        setAside(lcGateway(), "Reading a stream's type");
    }
    // A failed read leaves typeByte empty, so this one test covers it.
    if (typeByte.size() != 1) {
        logError(QStringLiteral("stream aborted: no request type byte after proof"), lcGateway());
        co_return std::nullopt;
    }
    // char may be signed, so the byte is converted before the lookup: 0xC8 must read as 200, not
    // as -56.
    const auto raw = std::uint8_t(typeByte.at(0));
    const auto type = gatewayRequestType(raw);
    if (!type) {
        logError(QStringLiteral("stream aborted: unknown request type %1").arg(raw), lcGateway());
        co_return std::nullopt;
    }
    header.type = *type;
    if (*type == GatewayRequestType::listAgentsWithDevice) {
        // Stays empty when the length is refused or a read fails, and the test below then rejects
        // the whole header. A bad descriptor is never treated as a request without one.
        std::optional<DeviceDescriptor> device;
        try {
            const QByteArray prefix = co_await recv->read_exact(GatewayStreamHeader::descriptorPrefixLength);
            // Too long: refused before a byte of it is read.
            if (const std::optional<quint32> length = GatewayStreamHeader::descriptorLength(prefix))
                device = GatewayStreamHeader::descriptor(co_await recv->read_exact(*length));
        } catch (const std::exception &) {
            device.reset();
        }
        if (!device) {
            logError(QStringLiteral("stream aborted: invalid device descriptor"), lcGateway());
            co_return std::nullopt;
        }
        header.device = device;
    }
    co_return header;
}

QCoro::Task<> GatewayService::serveStream(std::shared_ptr<ovri::BiStream> stream, QByteArray nodeID,
                                          std::shared_ptr<GatewayRun> run, CancellationToken token)
{
    // The service can be destroyed during any wait below; this pointer turns null when that
    // happens.
    QPointer<GatewayService> self(this);
    const auto recv = stream->recv();
    const auto send = stream->send();

    // Named, not built inside the awaited call: GCC 12 mishandles temporaries
    // with non-trivial members there.
    std::function<QCoro::Task<std::optional<StreamHeader>>(CancellationToken)> read
        = [recv](CancellationToken) -> QCoro::Task<std::optional<StreamHeader>> {
        co_return co_await readStreamHeader(recv);
    };
    // Copied before the first wait, so the delivery wait near the end needs no member of the
    // service.
    const auto clock = m_deadlineClock;
    const std::optional<std::optional<StreamHeader>> raced
        = co_await withDeadline<std::optional<StreamHeader>>(headerDeadline, clock, std::move(read), token);
    // The two optionals mean different things: an empty outer one says withDeadline gave no
    // result, an empty inner one says readStreamHeader refused the header and has already logged
    // why.
    if (!raced) {
        logError(QStringLiteral("stream aborted: no header within %1 from %2")
                     .arg(secondsText(headerDeadline), shortID(nodeID)),
                 lcGateway());
        co_await abortStream(stream);
        co_return;
    }
    if (!*raced) {
        co_await abortStream(stream);
        co_return;
    }
    const StreamHeader header = **raced;
    // A stream of a superseded or stopping run is never served.
    if (!self || !m_run || m_run != run || run->isStopped()) {
        co_await abortStream(stream);
        co_return;
    }

    // These two types are handled before checkAdmission, so they neither admit the node to the run
    // nor mark it as having proved the secret here.
    switch (header.type) {
    case GatewayRequestType::registerPushToken:
        co_await receivePushTokenRegistration(stream, nodeID);
        co_return;
    case GatewayRequestType::unpair: {
        // The answer is the same whatever the pairing state was. It is written and finished before
        // handleUnpair runs, and the service is tested again because both steps wait.
        const QByteArray notPaired(1, char(GatewayAdmissionStatus::notPaired));
        co_await writeQuietly(send, notPaired);
        co_await finishQuietly(send);
        if (self)
            co_await handleUnpair(nodeID, header.proof);
        co_return;
    }
    default:
        break;
    }

    // Nothing has waited since the check of self and the run above, so members can still be used.
    // header.device is set only for listAgentsWithDevice.
    const GatewayAdmissionStatus status = checkAdmission(nodeID, header.proof, header.device);
    const bool admitted = status == GatewayAdmissionStatus::admitted;
    // The run learns of both good outcomes; for notPaired nothing is recorded, and dropRefused
    // later closes the connection.
    if (admitted)
        run->admit(nodeID);
    else if (status == GatewayAdmissionStatus::pendingApproval)
        run->markProvedSecret(nodeID);

    const auto refuse = [&] {
        logError(QStringLiteral("stream refused: %1 from a phone that is %2")
                     .arg(requestTypeName(header.type), statusName(status)),
                 lcGateway());
    };
    // A device told it is not paired has nothing more to ask: its connection goes.
    const auto dropRefused = [run, nodeID, status] {
        // A device pending approval keeps its connection. If it asks for listAgents, its stream is
        // reset, but it can open another one later.
        if (status == GatewayAdmissionStatus::notPaired)
            run->closeUnadmitted(nodeID, QStringLiteral("not paired"));
    };
    switch (header.type) {
    case GatewayRequestType::listAgentsWithStatus:
    case GatewayRequestType::listAgentsWithDevice: {
        // These two types get a status byte ahead of anything else, so an admitted device reads
        // the byte and then the manifest frame on the same stream.
        const QByteArray statusByte(1, char(status));
        co_await writeQuietly(send, statusByte);
        // serveManifest reads the roster, so the service must still exist after the write.
        if (!self)
            co_return;
        if (admitted) {
            co_await serveManifest(send);
            co_return;
        }
        // A refused device gets the status byte followed by the end of the stream, not a reset,
        // because a reset could discard the byte.
        co_await finishQuietly(send);
        if (status == GatewayAdmissionStatus::notPaired) {
            // Closing the connection at once could lose the status byte on its way, so the close
            // waits for delivery, but no longer than refusalDeliveryLimit.
            co_await awaitDelivery(send, refusalDeliveryLimit, clock, token);
            dropRefused();
        }
        co_return;
    }
    // This older-style answer has no status byte, so a refusal can only be shown by resetting the
    // stream.
    case GatewayRequestType::listAgents:
        if (admitted) {
            co_await serveManifest(send);
            co_return;
        }
        refuse();
        co_await abortStream(stream);
        dropRefused();
        co_return;
    case GatewayRequestType::responses:
        if (admitted) {
            co_await serveRelayedOperation(*stream, nodeID);
            co_return;
        }
        refuse();
        co_await abortStream(stream);
        dropRefused();
        co_return;
    // unpair and registerPushToken have already returned from the first switch.
    default:
        co_return;
    }
}

// Both parameters are references, so the caller must keep them alive until the task ends.
// serveStream does, since it awaits the task with both in its own frame.
QCoro::Task<> GatewayService::serveRelayedOperation(const ovri::BiStream &stream, const QByteArray &nodeID)
{
    // Everything the device creates belongs to it alone.
    const QString owner = ownerOf(nodeID);
    QPointer<NembaResponsesService> responses(m_responses.get());
    // The factory can be called long after this point. It looks the service up through the
    // QPointer each time, so it passes null rather than a dangling pointer once the service is
    // gone.
    RelayedOperations::TransportForAgent transportFor = [responses, owner](const QString &agentID) {
        return std::make_shared<ScopedResponsesTransport>(responses.data(), agentID, owner);
    };
    std::shared_ptr<RemoteStream> remote = std::make_shared<OvriRemoteStream>(stream);
    co_await RelayedOperations::serveResponsesStream(std::move(remote), std::move(transportFor));
}

// The roster is read before the first wait; after that only local values are used, so the service
// may go away while the frame is being sent.
QCoro::Task<> GatewayService::serveManifest(std::shared_ptr<ovri::SendStream> send)
{
    GatewayManifest manifest;
    manifest.agents = m_roster.agents();
    manifest.isComplete = m_roster.isComplete();
    logInfo(QStringLiteral("serving manifest: %1 agent(s)").arg(manifest.agents.size()), lcGateway());
    QByteArray frame;
    try {
        frame = JSONFraming::encodeManifest(manifest);
    } catch (const std::exception &) {
        frame.clear();
    }
    if (frame.isEmpty()) {
        // The device sees the stream end without a frame.
        logError(QStringLiteral("failed to encode manifest"), lcGateway());
        co_await finishQuietly(send);
        co_return;
    }
    co_await writeQuietly(send, std::move(frame));
    co_await finishQuietly(send);
}

// Waits up to versionDeadline for the peer to open a stream, then writes the supported version
// range to it. No header is read and no admission is checked. Every path closes the connection.
QCoro::Task<> GatewayService::answerVersion(std::shared_ptr<ovri::Connection> connection, CancellationToken token)
{
    std::function<QCoro::Task<std::shared_ptr<ovri::BiStream>>(CancellationToken)> accept
        = [connection](CancellationToken) -> QCoro::Task<std::shared_ptr<ovri::BiStream>> {
        co_return co_await connection->accept_bi();
    };
    // Stays null on a timeout as well as on a failed accept, so both end in the same close.
    std::shared_ptr<ovri::BiStream> stream;
    try {
        const auto accepted = co_await withDeadline<std::shared_ptr<ovri::BiStream>>(versionDeadline, m_deadlineClock,
                                                                                     std::move(accept), token);
        if (accepted)
            stream = *accepted;
    } catch (const std::exception &) {
        // A failed accept counts as no stream.
    }
    if (!stream) {
        closeQuietly(connection);
        co_return;
    }
    QByteArray frame;
    try {
        frame = JSONFraming::encodeVersionInfo(
            GatewayVersionInfo{NembaWire::supportedMinimum, NembaWire::supportedMaximum});
        const auto send = stream->send();
        co_await send->write_all(frame);
    } catch (const std::exception &) {
        // Clearing the frame makes a failed write look like a failed encoding, so the test below
        // aborts the stream in both cases.
        frame.clear();
    }
    if (frame.isEmpty()) {
        co_await abortStream(stream);
        closeQuietly(connection);
        co_return;
    }
    const auto send = stream->send();
    co_await finishQuietly(send);
    closeQuietly(connection);
}

} // namespace nemba
