#pragma once

#include "EndpointId.h"
#include "PathEvent.h"

#include <QByteArray>

#include <QCoro/QCoroTask>

#include <memory>

namespace nemba::ovri {

class Connection;

namespace quic {
class AsyncMutex;
class IncomingCore;
struct ConnectionHold;
class DialCore;
} // namespace quic

class Accepting;

// A connection attempt that reached the endpoint and waits for a decision:
// accept, refuse, retry or ignore, each once. Dropped undecided, it is refused.
class Incoming
{
public:
    explicit Incoming(std::shared_ptr<quic::IncomingCore> core);
    ~Incoming();
    Incoming(const Incoming &) = delete;
    Incoming &operator=(const Incoming &) = delete;

    [[nodiscard]] QCoro::Task<std::shared_ptr<Accepting>> accept();
    [[nodiscard]] QCoro::Task<> ignore();
    [[nodiscard]] QCoro::Task<IncomingLocalAddr> local_addr();
    [[nodiscard]] QCoro::Task<> refuse();
    [[nodiscard]] QCoro::Task<IncomingAddr> remote_addr();
    [[nodiscard]] QCoro::Task<bool> remote_addr_validated();
    [[nodiscard]] QCoro::Task<> retry();

private:
    struct Slot;
    std::shared_ptr<Slot> m_slot;
};

// A server-side handshake in progress.
class Accepting
{
public:
    explicit Accepting(std::shared_ptr<quic::ConnectionHold> hold);

    // Waits for the peer's ClientHello, holding the lock meanwhile.
    [[nodiscard]] QCoro::Task<QByteArray> alpn();
    [[nodiscard]] QCoro::Task<std::shared_ptr<Connection>> connect();

private:
    struct Slot;
    std::shared_ptr<Slot> m_slot;
};

// A client-side handshake in progress.
class Connecting
{
public:
    Connecting(std::shared_ptr<quic::DialCore> dial, EndpointId remote);

    [[nodiscard]] QCoro::Task<QByteArray> alpn();
    // Succeeds once the handshake is confirmed: after the server accepted our key.
    [[nodiscard]] QCoro::Task<std::shared_ptr<Connection>> connect();
    [[nodiscard]] QCoro::Task<EndpointId> remote_id();

private:
    struct Slot;
    std::shared_ptr<Slot> m_slot;
};

} // namespace nemba::ovri
