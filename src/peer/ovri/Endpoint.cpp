/*
 * Configures, binds, uses and closes an endpoint. Settings gather in an EndpointBuilder, where a
 * preset comes first and single options override it; bindState takes them out once, binds the core
 * and wraps it in a hold that the Endpoint and its coroutines share. If protocols are given, their
 * handlers are created next and passed to a router, through which the endpoint is then closed.
 * Later calls reach the core through the hold, and address or relay texts are parsed before
 * anything changes.
 */
#include "Endpoint.h"

#include "Connection.h"
#include "EndpointBuilder.h"
#include "Incoming.h"
#include "LogLevel.h"
#include "ProtocolRouter.h"
#include "quic/Holds.h"

#include "foundation/system/Crypto.h"

#include <limits>

namespace nemba::ovri {

namespace {

// One class stands behind the three preset functions; the kind fixed at construction decides which
// builder method apply calls.
class BuiltinPreset final : public Preset
{
public:
    enum class Kind : std::uint8_t { Minimal, Production, ProductionDisableRelay };
    explicit BuiltinPreset(Kind kind)
        : m_kind(kind)
    {
    }
    void apply(std::shared_ptr<EndpointBuilder> builder) override
    {
        switch (m_kind) {
        case Kind::Minimal:
            builder->apply_minimal();
            break;
        case Kind::Production:
            builder->apply_production();
            break;
        case Kind::ProductionDisableRelay:
            builder->apply_production_disable_relay();
            break;
        }
    }

private:
    Kind m_kind;
};

// The direct addresses to dial, in the given order; every text must parse,
// the relay URL included, before anything is sent (Internal otherwise).
std::vector<IpSocketAddress> directAddressesOf(const EndpointAddr &addr)
{
    // Called for the exception it throws on a text that does not parse; the result is not needed.
    [[maybe_unused]] const NetworkAddress parsed = addr.toNetworkAddress();
    std::vector<IpSocketAddress> direct;
    for (const QString &text : addr.direct_addresses())
        direct.push_back(IpSocketAddress::parse(text));
    return direct;
}

QString familyName(bool v6)
{
    return v6 ? QStringLiteral("IPv6") : QStringLiteral("IPv4");
}

} // namespace

std::shared_ptr<Preset> preset_minimal()
{
    return std::make_shared<BuiltinPreset>(BuiltinPreset::Kind::Minimal);
}

std::shared_ptr<Preset> preset_production()
{
    return std::make_shared<BuiltinPreset>(BuiltinPreset::Kind::Production);
}

std::shared_ptr<Preset> preset_production_disable_relay()
{
    return std::make_shared<BuiltinPreset>(BuiltinPreset::Kind::ProductionDisableRelay);
}

// --- EndpointBuilder --------------------------------------------------------

template<typename Change>
void EndpointBuilder::change(Change change)
{
    // The lock spans the check and the edit, so take() on another thread cannot empty the state
    // between them. Once take() has run, a setter that goes through here throws.
    std::lock_guard lock(m_mutex);
    if (!m_state)
        throw BindingInternalError(QStringLiteral("EndpointBuilder consumed"));
    change(*m_state);
}

void EndpointBuilder::alpns(const QList<QByteArray> &alpns)
{
    change([&](State &s) { s.alpns = alpns; });
}

void EndpointBuilder::apply_minimal()
{
    // This flag is what bindState requires before it binds. The relay mode stays as it was.
    change([](State &s) { s.cryptoProvider = true; });
}

namespace {

bool stagingSwitchOn()
{
    // An unset variable reads as empty and counts as off, as do "0" and "false" in any letter
    // case. Any other value turns staging on, even "no" or "00".
    const QByteArray value = qgetenv(stagingSwitchVariable);
    return !value.isEmpty() && value != "0" && value.compare("false", Qt::CaseInsensitive) != 0;
}

} // namespace

void EndpointBuilder::apply_production()
{
    // Publishing and address lookup are outside infrastructure this platform
    // does without; relays: the default servers (staging ones when the
    // switch is on), of which there are none.
    const bool staging = stagingSwitchOn();
    change([staging](State &s) {
        s.cryptoProvider = true;
        s.relayMode = staging ? RelayMode::staging() : RelayMode::default_mode();
    });
}

void EndpointBuilder::apply_production_disable_relay()
{
    change([](State &s) {
        s.cryptoProvider = true;
        s.relayMode = RelayMode::disabled();
    });
}

void EndpointBuilder::secret_key(const QByteArray &bytes)
{
    // 32 bytes is the size of an Ed25519 seed. A key of another length fails here and leaves the
    // earlier setting in place.
    if (bytes.size() != 32)
        throw OvriError(OvriErrorKind::InvalidInput, QStringLiteral("invalid secret key length: %1").arg(bytes.size()));
    change([&](State &s) { s.secretKey = bytes; });
}

void EndpointBuilder::bind_addr(const QString &addr)
{
    // Parsed before the lock is taken, so a bad text leaves the builder unchanged. This method
    // locks for itself instead of using change(), and so reports a consumed builder as OvriError
    // Internal, as take() does.
    const IpSocketAddress parsed = IpSocketAddress::parse(addr);
    std::lock_guard lock(m_mutex);
    if (!m_state)
        throw OvriError(OvriErrorKind::Internal, QStringLiteral("EndpointBuilder already consumed"));
    // One address per family is allowed: a second IPv4 address throws and names the first, while
    // an IPv6 address can still be added beside it.
    for (const IpSocketAddress &existing : m_state->bindAddrs) {
        if (existing.v6 == parsed.v6)
            throw OvriError(OvriErrorKind::Internal, QStringLiteral("an %1 bind address is already set: %2")
                                                         .arg(familyName(parsed.v6), existing.toString()));
    }
    m_state->bindAddrs.push_back(parsed);
}

void EndpointBuilder::preferred_port(std::uint16_t port)
{
    change([&](State &s) { s.preferredPort = port; });
}

void EndpointBuilder::keep_alive(std::chrono::milliseconds keep_alive, std::chrono::milliseconds idle)
{
    // The idle time-out must be strictly longer, or a quiet connection could expire before its
    // keep-alive goes out: 5000 ms with 5000 ms throws, 5000 ms with 5001 ms passes. The check
    // also rules out negative values, which the unsigned casts below would turn into huge ones.
    if (keep_alive.count() <= 0 || idle <= keep_alive)
        throw OvriError(OvriErrorKind::Internal, QStringLiteral("a keep-alive of %1 ms does not fit an idle time-out of %2 ms")
                                                     .arg(keep_alive.count())
                                                     .arg(idle.count()));
    change([&](State &s) {
        s.liveness.keepAliveMs = std::uint64_t(keep_alive.count());
        s.liveness.idleTimeoutMs = std::uint64_t(idle.count());
    });
}

void EndpointBuilder::relay_mode(const RelayMode &mode)
{
    change([&](State &s) { s.relayMode = mode; });
}

void EndpointBuilder::test_settings(const quic::TestSettings &settings)
{
    change([&](State &s) { s.test = settings; });
}

EndpointBuilder::State EndpointBuilder::take()
{
    std::lock_guard lock(m_mutex);
    if (!m_state)
        throw OvriError(OvriErrorKind::Internal, QStringLiteral("EndpointBuilder already consumed"));
    State state = std::move(*m_state);
    // Moving the value out leaves the optional engaged, so it has to be reset for later setters
    // and a second take() to find the builder consumed.
    m_state.reset();
    return state;
}

QCoro::Task<std::shared_ptr<Endpoint>> EndpointBuilder::bind()
{
    co_return co_await Endpoint::bindState(this, OvriErrorKind::Internal);
}

// --- Endpoint ---------------------------------------------------------------

QCoro::Task<std::shared_ptr<Endpoint>> Endpoint::bindState(EndpointBuilder *builder, OvriErrorKind failureKind)
{
    // The raw pointer is enough because a QCoro task starts at once and nothing in this coroutine
    // suspends, so the builder is read while the caller still holds it. The settings are gone even
    // if a later step fails; another attempt needs a new builder.
    EndpointBuilder::State state = builder->take();
    if (!state.cryptoProvider)
        throw OvriError(failureKind, QStringLiteral("no TLS crypto provider configured: apply a preset first"));
    // Without a configured key the endpoint gets a newly generated identity. The same seed goes
    // into the config and yields the public id, so the two always belong together.
    const QByteArray seed = state.secretKey ? *state.secretKey : SecretKey::generate().to_bytes();
    quic::EndpointConfig config{seed, SecretKey::from_bytes(seed).public_(), {}, {}, {}};
    config.alpns = state.alpns;
    config.bindAddrs = state.bindAddrs;
    config.preferredPort = state.preferredPort;
    config.liveness = state.liveness;
    config.test = state.test;
    std::shared_ptr<quic::EndpointCore> core;
    try {
        core = quic::EndpointCore::bind(std::move(config));
    } catch (const quic::StackError &error) {
        // The caller picks the kind: Internal when binding through the builder, Bind through
        // Endpoint::bind.
        throw quic::stackError(failureKind, error);
    }
    auto hold = std::make_shared<quic::EndpointHold>(std::move(core));
    hold->startMonitor(state.test);
    co_return std::make_shared<Endpoint>(std::move(hold));
}

QCoro::Task<std::shared_ptr<Endpoint>> Endpoint::bind(EndpointOptions options)
{
    auto builder = std::make_shared<EndpointBuilder>();
    const std::shared_ptr<Preset> preset = options.preset ? options.preset : preset_production();
    // Has to run before the options are applied, since the production presets set a relay mode
    // that would otherwise replace the caller's.
    preset->apply(builder);
    if (options.secret_key)
        builder->secret_key(*options.secret_key);
    if (options.alpns)
        builder->alpns(*options.alpns);
    if (options.relay_mode)
        builder->relay_mode(*options.relay_mode);
    if (options.bind_addr)
        builder->bind_addr(*options.bind_addr);
    if (options.preferred_port)
        builder->preferred_port(*options.preferred_port);
    // Giving one of the two takes the other from the defaults, and the pair is then checked
    // together. An idle time-out given alone therefore throws if it is not longer than the default
    // keep-alive.
    if (options.keep_alive || options.idle_timeout) {
        const quic::LinkLiveness defaults;
        builder->keep_alive(options.keep_alive.value_or(std::chrono::milliseconds(defaults.keepAliveMs)),
                            options.idle_timeout.value_or(std::chrono::milliseconds(defaults.idleTimeoutMs)));
    }
    auto endpoint = co_await bindState(builder.get(), OvriErrorKind::Bind);
    if (!options.protocols || options.protocols->isEmpty())
        co_return endpoint;

    ProtocolRouter::Handlers handlers;
    std::exception_ptr failure;
    try {
        // Since the object passed to a creator has no router, a handler may keep it without
        // keeping the router alive, and its close() acts on the hold directly.
        for (auto it = options.protocols->cbegin(); it != options.protocols->cend(); ++it) {
            // Each creator gets an object of its own that does not own the router.
            auto handler = it.value()->create(std::make_shared<Endpoint>(endpoint->m_hold));
            if (!handler)
                throw BindingInternalError(QStringLiteral("protocol creator returned no handler"));
            handlers.insert(it.key(), std::move(handler));
        }
    } catch (...) {
        // C++ does not allow co_await inside a catch block, so the exception is stored and thrown
        // again after the endpoint has closed. A null handler takes the same path.
        failure = std::current_exception();
    }
    if (failure) {
        // No half-served endpoint stays behind.
        co_await quic::closeEndpoint(endpoint->m_hold);
        std::rethrow_exception(failure);
    }
    // Exactly the handled ALPNs, in byte order, replacing `alpns`.
    endpoint->m_hold->core->setAlpns(handlers.keys());
    // Must follow the setAlpns call, which still reads the keys of the map that is moved away
    // here.
    endpoint->m_router = ProtocolRouter::start(endpoint->m_hold, std::move(handlers));
    co_return endpoint;
}

Endpoint::Endpoint(std::shared_ptr<quic::EndpointHold> hold)
    : m_hold(std::move(hold))
{
}

Endpoint::~Endpoint()
{
    // A destructor cannot await close(), so the router is told to abandon its work instead.
    if (m_router)
        m_router->abandon();
}

QCoro::Task<std::shared_ptr<Incoming>> Endpoint::accept_next()
{
    auto hold = m_hold;
    auto incoming = co_await hold->core->acceptNext();
    if (!incoming)
        co_return std::shared_ptr<Incoming>();
    co_return std::make_shared<Incoming>(std::move(incoming));
}

QCoro::Task<> Endpoint::add_external_addr(QString addr)
{
    // Nothing here suspends, so the work is done during the call itself; a parse failure is stored
    // in the task and thrown when the caller awaits it. The change is announced only if the core
    // reports one.
    const IpSocketAddress parsed = IpSocketAddress::parse(addr);
    if (m_hold->core->addExternalAddr(parsed))
        m_hold->address->notify();
    co_return;
}

EndpointAddr Endpoint::addr() const
{
    QStringList direct;
    for (const IpSocketAddress &address : m_hold->core->directAddresses())
        direct << address.toString();
    return EndpointAddr(m_hold->core->id(), std::nullopt, direct);
}

QStringList Endpoint::bound_sockets() const
{
    return m_hold->core->boundSockets();
}

QCoro::Task<> Endpoint::close()
{
    // The local copy keeps the router alive through the wait even if this Endpoint is destroyed
    // meanwhile. The router closes the endpoint itself, so the last line serves only endpoints
    // without one.
    if (auto router = m_router) {
        co_await router->close();
        co_return;
    }
    co_await quic::closeEndpoint(m_hold);
}

QCoro::Task<std::shared_ptr<Connection>> Endpoint::connect(EndpointAddr addr, QByteArray alpn)
{
    auto hold = m_hold;
    // Stays outside the try block: an address that does not parse must surface as Internal,
    // whereas stack and OvriError failures inside the block are rethrown as Connect.
    const std::vector<IpSocketAddress> direct = directAddressesOf(addr);
    std::optional<quic::StackError> failure;
    try {
        auto dial = hold->core->dial(direct, addr.id(), std::move(alpn));
        Connecting connecting(std::move(dial), addr.id());
        co_return co_await connecting.connect();
    } catch (const quic::StackError &error) {
        failure = error;
    } catch (const OvriError &error) {
        // The handshake's error may carry another kind, so only its message is kept for the
        // Connect error below.
        failure = quic::StackError(error.message());
    }
    throw quic::stackError(OvriErrorKind::Connect, *failure);
}

QCoro::Task<std::shared_ptr<Connecting>> Endpoint::connect_pending(EndpointAddr addr, QByteArray alpn)
{
    auto hold = m_hold;
    const std::vector<IpSocketAddress> direct = directAddressesOf(addr);
    try {
        auto dial = hold->core->dial(direct, addr.id(), std::move(alpn));
        co_return std::make_shared<Connecting>(std::move(dial), addr.id());
    } catch (const quic::StackError &error) {
        // Only the dial can fail here, and it does so as Internal, unlike in connect(). The
        // outcome of the handshake is learned later from the returned object.
        throw quic::stackError(OvriErrorKind::Internal, error);
    }
}

EndpointId Endpoint::id() const
{
    return m_hold->core->id();
}

QCoro::Task<> Endpoint::insert_relay(RelayConfig config)
{
    // The check comes first, so a bad URL throws even on a closed endpoint, where a good one is
    // ignored without an error.
    [[maybe_unused]] const RelayUrl url = RelayUrl::parse(config.url);
    if (!m_hold->core->isClosed())
        m_hold->relays.insert(config);
    co_return;
}

bool Endpoint::is_closed() const
{
    return m_hold->core->isClosed();
}

QCoro::Task<> Endpoint::online()
{
    auto hold = m_hold;
    // The awaited object is a member of the hold, so the local copy has to live as long as the
    // wait.
    co_await hold->online;
}

QCoro::Task<std::optional<EndpointAddr>> Endpoint::remote_addr(EndpointId id)
{
    const auto known = m_hold->core->knownAddresses(id);
    // An id the core does not know gives nothing; a known one without addresses gives an
    // EndpointAddr with an empty list.
    if (!known)
        co_return std::nullopt;
    QStringList direct;
    for (const IpSocketAddress &address : *known)
        direct << address.toString();
    co_return EndpointAddr(id, std::nullopt, direct);
}

QCoro::Task<bool> Endpoint::remove_external_addr(QString addr)
{
    const IpSocketAddress parsed = IpSocketAddress::parse(addr);
    const bool removed = m_hold->core->removeExternalAddr(parsed);
    if (removed)
        m_hold->address->notify();
    co_return removed;
}

QCoro::Task<bool> Endpoint::remove_relay(QString url)
{
    [[maybe_unused]] const RelayUrl parsed = RelayUrl::parse(url);
    // A closed endpoint answers false and leaves its relays untouched.
    if (m_hold->core->isClosed())
        co_return false;
    co_return m_hold->relays.remove(url);
}

SecretKey Endpoint::secret_key() const
{
    // Rebuilt from the seed used at bind time, so its public key matches id().
    return SecretKey::from_bytes(m_hold->core->secretSeed());
}

void Endpoint::set_alpns(const QList<QByteArray> &alpns)
{
    m_hold->core->setAlpns(alpns);
}

QMap<QString, CounterStats> Endpoint::stats() const
{
    QMap<QString, CounterStats> out;
    for (const auto &[key, metric] : m_hold->core->metrics()) {
        const std::int64_t value = metric.first;
        // Clamps the signed 64-bit value to 32 bits, since a plain cast would wrap: -5 becomes 0,
        // 1234 stays, and 5000000000 becomes 4294967295 instead of 705032704.
        const std::uint32_t saturated = value <= 0 ? 0
            : value >= std::int64_t(std::numeric_limits<std::uint32_t>::max())
            ? std::numeric_limits<std::uint32_t>::max()
            : std::uint32_t(value);
        out.insert(key, CounterStats{saturated, metric.second});
    }
    return out;
}

QList<QByteArray> Endpoint::test_alpns() const
{
    return m_hold->core->acceptedAlpns();
}

void Endpoint::test_hold_transmit(bool hold)
{
    m_hold->core->holdTransmit(hold);
}

void Endpoint::test_black_hole(bool on)
{
    m_hold->core->blackHole(on);
}

} // namespace nemba::ovri
