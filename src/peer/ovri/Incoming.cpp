#include "Incoming.h"

#include "Connection.h"
#include "quic/Holds.h"

namespace nemba::ovri {

using quic::AsyncMutex;

namespace {

[[noreturn]] void throwConsumed(const char *object)
{
    throw OvriError(OvriErrorKind::Internal, QStringLiteral("%1 has already been consumed").arg(QLatin1String(object)));
}

} // namespace

// The lock and the one slot of a handshake object, emptied by the operation
// that consumes it.
struct Incoming::Slot
{
    std::shared_ptr<AsyncMutex> lock = std::make_shared<AsyncMutex>();
    std::shared_ptr<quic::IncomingCore> core;
};

struct Accepting::Slot
{
    std::shared_ptr<AsyncMutex> lock = std::make_shared<AsyncMutex>();
    std::shared_ptr<quic::ConnectionHold> hold;
};

struct DialHold
{
    explicit DialHold(std::shared_ptr<quic::DialCore> dial)
        : dial(std::move(dial))
    {
    }
    ~DialHold() { dial->abandon(); }
    DialHold(const DialHold &) = delete;
    DialHold &operator=(const DialHold &) = delete;
    std::shared_ptr<quic::DialCore> dial;
};

struct Connecting::Slot
{
    std::shared_ptr<AsyncMutex> lock = std::make_shared<AsyncMutex>();
    std::shared_ptr<DialHold> dial;
    EndpointId remote;
};

// --- Incoming ---------------------------------------------------------------

Incoming::Incoming(std::shared_ptr<quic::IncomingCore> core)
    : m_slot(std::make_shared<Slot>())
{
    m_slot->core = std::move(core);
}

Incoming::~Incoming()
{
    // Nobody else can hold the lock: every operation keeps this object alive.
    if (m_slot->core)
        m_slot->core->refuse();
}

QCoro::Task<std::shared_ptr<Accepting>> Incoming::accept()
{
    auto slot = m_slot;
    auto guard = co_await AsyncMutex::lock(slot->lock);
    if (!slot->core)
        throwConsumed("Incoming");
    auto core = std::move(slot->core);
    slot->core = nullptr;
    guard.release();
    auto conn = co_await quic::awaitStack(core->accept(), OvriErrorKind::Connection);
    co_return std::make_shared<Accepting>(std::make_shared<quic::ConnectionHold>(std::move(conn)));
}

QCoro::Task<> Incoming::ignore()
{
    auto slot = m_slot;
    auto guard = co_await AsyncMutex::lock(slot->lock);
    if (!slot->core)
        throwConsumed("Incoming");
    std::exchange(slot->core, nullptr)->ignore();
}

QCoro::Task<IncomingLocalAddr> Incoming::local_addr()
{
    auto slot = m_slot;
    auto guard = co_await AsyncMutex::lock(slot->lock);
    if (!slot->core)
        throwConsumed("Incoming");
    co_return IncomingLocalAddr{IncomingLocalAddr::Ip{slot->core->info().localIp}};
}

QCoro::Task<> Incoming::refuse()
{
    auto slot = m_slot;
    auto guard = co_await AsyncMutex::lock(slot->lock);
    if (!slot->core)
        throwConsumed("Incoming");
    std::exchange(slot->core, nullptr)->refuse();
}

QCoro::Task<IncomingAddr> Incoming::remote_addr()
{
    auto slot = m_slot;
    auto guard = co_await AsyncMutex::lock(slot->lock);
    if (!slot->core)
        throwConsumed("Incoming");
    co_return IncomingAddr{IncomingAddr::Ip{slot->core->info().remote.toString()}};
}

QCoro::Task<bool> Incoming::remote_addr_validated()
{
    auto slot = m_slot;
    auto guard = co_await AsyncMutex::lock(slot->lock);
    if (!slot->core)
        throwConsumed("Incoming");
    co_return slot->core->info().validated;
}

QCoro::Task<> Incoming::retry()
{
    auto slot = m_slot;
    auto guard = co_await AsyncMutex::lock(slot->lock);
    if (!slot->core)
        throwConsumed("Incoming");
    auto core = std::exchange(slot->core, nullptr);
    guard.release();
    std::optional<quic::StackError> failure;
    try {
        co_await core->retry();
    } catch (const quic::StackError &error) {
        failure = error;
    }
    if (failure)
        throw OvriError(OvriErrorKind::Internal, QStringLiteral("retry failed: ") + failure->text());
}

// --- Accepting --------------------------------------------------------------

Accepting::Accepting(std::shared_ptr<quic::ConnectionHold> hold)
    : m_slot(std::make_shared<Slot>())
{
    m_slot->hold = std::move(hold);
}

QCoro::Task<QByteArray> Accepting::alpn()
{
    auto slot = m_slot;
    auto guard = co_await AsyncMutex::lock(slot->lock);
    if (!slot->hold)
        throwConsumed("Accepting");
    co_return co_await quic::awaitStack(slot->hold->core->alpnKnown(), OvriErrorKind::Alpn);
}

QCoro::Task<std::shared_ptr<Connection>> Accepting::connect()
{
    auto slot = m_slot;
    auto guard = co_await AsyncMutex::lock(slot->lock);
    if (!slot->hold)
        throwConsumed("Accepting");
    auto hold = std::exchange(slot->hold, nullptr);
    guard.release();
    co_await quic::awaitStack(hold->core->established(), OvriErrorKind::Internal);
    co_return std::make_shared<Connection>(std::move(hold));
}

// --- Connecting -------------------------------------------------------------

Connecting::Connecting(std::shared_ptr<quic::DialCore> dial, EndpointId remote)
    : m_slot(std::make_shared<Slot>(Slot{std::make_shared<AsyncMutex>(), std::make_shared<DialHold>(std::move(dial)),
                                         std::move(remote)}))
{
}

QCoro::Task<QByteArray> Connecting::alpn()
{
    auto slot = m_slot;
    auto guard = co_await AsyncMutex::lock(slot->lock);
    if (!slot->dial)
        throwConsumed("Connecting");
    co_return co_await quic::awaitStack(slot->dial->dial->alpnKnown(), OvriErrorKind::Alpn);
}

QCoro::Task<std::shared_ptr<Connection>> Connecting::connect()
{
    auto slot = m_slot;
    auto guard = co_await AsyncMutex::lock(slot->lock);
    if (!slot->dial)
        throwConsumed("Connecting");
    auto dial = std::exchange(slot->dial, nullptr);
    guard.release();
    auto conn = co_await quic::awaitStack(dial->dial->established(), OvriErrorKind::Internal);
    co_return std::make_shared<Connection>(std::make_shared<quic::ConnectionHold>(std::move(conn)));
}

QCoro::Task<EndpointId> Connecting::remote_id()
{
    auto slot = m_slot;
    auto guard = co_await AsyncMutex::lock(slot->lock);
    if (!slot->dial)
        throwConsumed("Connecting");
    // A copy: QCoro moves from a co_returned lvalue.
    co_return EndpointId(slot->remote);
}

} // namespace nemba::ovri
