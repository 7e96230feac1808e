/*
 * Gets a byte carrier to the gateway of one Hermes home. open() asks for the home's state in a
 * loop: a ready gateway goes to attach(), which fetches a session ticket and opens a WebSocket
 * with it, an absent one is started once or replaced by standard streams, a starting one is waited
 * for, and the remaining states throw in words for the person. Blocking work such as file checks,
 * control socket questions and process starts goes through runDetached, and the coroutines await
 * its result. connect() puts a connection on top of the carrier.
 */
#include "HermesGatewayConnector.h"

#include "HermesGatewayControl.h"
#include "HermesGatewayDiscovery.h"
#include "HermesGatewayRuntime.h"
#include "HermesGatewaySocket.h"

#include "BackendError.h"
#include "foundation/async/AsyncToolkit.h"
#include "foundation/async/DetachedTask.h"
#include "foundation/system/Log.h"
#include "services/BackendSpawnCarrier.h"
#include "services/BackendSpawnError.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <optional>

namespace nemba {

NEMBA_DECLARE_LOGGING_CATEGORY(lcHermesTUI)

namespace HermesGatewayConnector {

namespace {

using State = HermesGatewayDiscovery::State;

// The gateway's WebSocket family, and the prefix of the subprotocol carrying the ticket.
const QString gatewayProtocol = QStringLiteral("hermes-gateway-v1");
const QString ticketPrefix = QStringLiteral("hermes-gateway-ticket.");

constexpr Duration firstPause = std::chrono::milliseconds(25);
constexpr Duration longestPause = std::chrono::milliseconds(250);

// Read once before the loop in open() and not refreshed while it polls.
struct Installation
{
    bool homeIsFolder = false;
    bool startsGateways = false;
};

[[noreturn]] void unreachable(const QString &sentence)
{
    throw BackendError::unreachable(sentence);
}

// Not coroutines: GCC 12 mishandles closures made inside one.
QCoro::Task<Installation> inspect(const QString &home, const QString &interpreter)
{
    // The closure copies both strings, since it runs apart from this call and must not depend on
    // the caller's references.
    return runDetached<Installation>([home, interpreter] {
        return Installation{QFileInfo(home).isDir(), HermesGatewayRuntime::isAvailable(interpreter)};
    });
}

QCoro::Task<HermesGatewayDiscovery> discover(const QString &home, Duration timeout)
{
    return runDetached<HermesGatewayDiscovery>([home, timeout] { return HermesGatewayControl::discover(home, timeout); });
}

QCoro::Task<QString> ticket(const QString &home, const HermesGatewayEndpoint &endpoint, Duration timeout)
{
    return runDetached<QString>([home, endpoint, timeout] { return HermesGatewayControl::sessionTicket(home, endpoint, timeout); });
}

QCoro::Task<qint64> startGateway(const BackendProcessTarget &stdio, const QMap<QString, QString> &baseEnvironment)
{
    return runDetached<qint64>([stdio, baseEnvironment] {
        return HermesGatewayRuntime::start(HermesGatewayRuntime::startTarget(stdio), baseEnvironment);
    });
}

void report(const HermesGatewayLaunch &launch, HermesGatewayRoad road)
{
    // Calling an empty std::function would throw, and the callback is optional.
    if (launch.reached)
        launch.reached(road);
}

std::shared_ptr<BackendByteCarrier> standardStreams(const HermesGatewayLaunch &launch)
{
    report(launch, HermesGatewayRoad::standardStreams);
    return BackendSpawnCarrier::create(launch.stdio, launch.requiredEnvironmentDirectories, launch.baseEnvironment,
                                       *launch.clock, launch.shutdownDeadline, launch.flushGrace);
}

// Why no gateway of `home` can be attached to, and what to do, in words.
QString refusal(const HermesGatewayDiscovery &found, const QString &home)
{
    // Three states have a sentence of their own. The others leave the switch and are told apart by
    // their reason; of these, open() passes only `inaccessible`.
    switch (found.state) {
    case State::draining:
        return QStringLiteral("Hermes is updating. Try again once the update of %1 has finished.").arg(home);
    case State::conflict:
        return QStringLiteral("Two Hermes gateways claim the home. Quit one of them, then try again (%1).").arg(home);
    case State::incompatible:
        return QStringLiteral("This Hermes gateway is a version Nemba cannot attach to. Update Hermes, or quit the "
                              "gateway running for %1 so Nemba can start one.")
            .arg(home);
    case State::ready:
    case State::absent:
    case State::starting:
    case State::inaccessible:
        break;
    }
    // The prefix takes in the whole group of reasons the control code raises for a path, pointer,
    // permissions or peer that is not this user's alone.
    if (found.reason.startsWith(QLatin1String("unsafe_control")))
        return QStringLiteral("Nemba did not attach to Hermes: its gateway's control socket is not private to you. "
                              "Make %1 yours alone (chmod 700), then restart Hermes.")
            .arg(home);
    if (found.reason == QLatin1String("authorization"))
        return QStringLiteral("Nemba may not open the Hermes gateway's control socket. Check who owns %1 and its "
                              "permissions.")
            .arg(home);
    if (found.reason == QLatin1String("control_timeout"))
        return QStringLiteral("The Hermes gateway did not answer. If it hangs, restart it, then try again (%1).").arg(home);
    // %1 is the home and %2 the reason, whatever their order in the sentence. Passing both to one
    // arg() call replaces them in a single pass, so a percent sign in the home's path is not taken
    // for a placeholder.
    return QStringLiteral("Nemba could not attach to the Hermes gateway (%2). Restart the gateway running for %1, "
                          "then try again.")
        .arg(home, found.reason);
}

// Takes its arguments by value: the coroutine's frame keeps them across each co_await, whatever
// happens to the caller's own.
QCoro::Task<std::shared_ptr<BackendByteCarrier>> attach(HermesGatewayLaunch launch, QString home,
                                                        HermesGatewayEndpoint endpoint, CancellationToken token)
{
    QString granted;
    try {
        granted = co_await ticket(home, endpoint, launch.limits.controlTimeout);
    } catch (const HermesGatewayControlError &error) {
        // Control errors are turned into BackendError here, the type open() promises its callers;
        // the reason code stays in the sentence.
        unreachable(QStringLiteral("The Hermes gateway gave Nemba no session ticket (%2). Try again, and restart the "
                                   "gateway running for %1 if it keeps refusing.")
                        .arg(home, error.reason()));
    }
    // ticket() knows nothing of the token, so a cancellation during the question shows up only
    // here, before a socket is opened for nobody.
    token.throwIfCancelled();
    auto socket = std::make_shared<HermesGatewaySocket>();
    // The ticket travels as a second subprotocol: a ticket "abc" is offered as
    // "hermes-gateway-ticket.abc" beside the plain family name.
    const QStringList protocols{gatewayProtocol, ticketPrefix + granted};
    try {
        co_await socket->open(endpoint.webSocketURL(), protocols, *launch.clock, launch.limits.socketTimeout);
    } catch (const BackendError &error) {
        unreachable(QStringLiteral("Nemba could not connect to the Hermes gateway: %2 Try again; restart the gateway "
                                   "running for %1 if it keeps failing.")
                        .arg(home, error.description()));
    }
    // The server has to pick the family name. Any other choice, or none, means it does not speak
    // this protocol, so the socket is shut down before the throw drops it.
    if (socket->subprotocol() != gatewayProtocol) {
        (void)socket->shutdown();
        unreachable(QStringLiteral("This Hermes gateway does not take Nemba's kind of connection. Update Hermes (%1), "
                                   "then try again.")
                        .arg(home));
    }
    logInfo(QStringLiteral("hermes: attached to the gateway of %1 (instance %2)").arg(home, endpoint.instanceID), lcHermesTUI());
    co_return socket;
}

} // namespace

QCoro::Task<std::shared_ptr<BackendByteCarrier>> open(HermesGatewayLaunch launch, CancellationToken token)
{
    // A target without this variable gives an empty home, which is no folder, and so ends at the
    // standard streams below.
    const QString home = launch.stdio.environment.value(QStringLiteral("HERMES_HOME"));
    Clock &clock = *launch.clock;
    // Counted from before the inspection, but tested only at the foot of the loop: a question
    // under way or an attach that has begun is bounded by its own limits and may end after this
    // instant.
    const Instant deadline = clock.now() + launch.limits.startTimeout;
    const Installation installation = co_await inspect(home, launch.stdio.executable);
    // The standard-streams carrier says what is wrong with a home that is no folder.
    if (!installation.homeIsFolder)
        co_return standardStreams(launch);

    // The pid of the gateway this call started, set at most once. It decides what `absent` means,
    // which road is reported and which sentence a time-out gives.
    std::optional<qint64> started;
    Duration pause = firstPause;
    for (;;) {
        const HermesGatewayDiscovery found = co_await discover(home, launch.limits.controlTimeout);
        // discover() takes no token either, so each round checks it before acting on the answer.
        token.throwIfCancelled();
        switch (found.state) {
        case State::ready: {
            report(launch, started ? HermesGatewayRoad::started : HermesGatewayRoad::attached);
            // Named first: GCC 12 may destroy a temporary in a co_await expression twice.
            QCoro::Task<std::shared_ptr<BackendByteCarrier>> attaching = attach(launch, home, *found.endpoint, token);
            co_return co_await std::move(attaching);
        }
        case State::absent:
            // Right after a start the new process may not yet hold the lock or listen, so `absent`
            // can come back. With `started` set, that means waiting for as long as the process
            // runs, not starting a second one.
            if (!started && installation.startsGateways) {
                started = co_await startGateway(launch.stdio, launch.baseEnvironment);
                logInfo(QStringLiteral("hermes: started a gateway for %1 (pid %2)").arg(home).arg(*started), lcHermesTUI());
            } else if (!started) {
                co_return standardStreams(launch);
            } else if (!HermesGatewayRuntime::isRunning(*started)) {
                // It could not serve: what it said is in its log; the standard streams say it again.
                logWarning(QStringLiteral("hermes: the gateway started for %1 exited before serving; running it over "
                                          "standard streams")
                               .arg(home),
                           lcHermesTUI());
                co_return standardStreams(launch);
            }
            break;
        case State::starting:
            break;
        case State::draining:
        case State::conflict:
        case State::incompatible:
        case State::inaccessible:
            logWarning(QStringLiteral("hermes: no gateway to attach to for %1: %2 %3")
                           .arg(home, hermesGatewayStateName(found.state), found.reason),
                       lcHermesTUI());
            unreachable(refusal(found, home));
        }
        // Gives up when the next pause would end past the deadline instead of sleeping through it:
        // with a limit of 25 s, at 24.9 s and a pause of 250 ms, it throws at once.
        if (clock.now() + pause > deadline) {
            if (started)
                unreachable(QStringLiteral("The Hermes gateway Nemba started did not get ready in time. Try again in a "
                                           "moment; its log is %1.")
                                .arg(QDir(home).filePath(QStringLiteral("logs/gateway-stdio.log"))));
            // Without a start of our own, only `starting` gets this far, as `absent` either starts
            // a gateway or returns: some other process holds the lock.
            unreachable(QStringLiteral("Another Hermes holds the home but offers no connection to attach to. Quit the "
                                       "Hermes that holds %1, or let it finish, then try again.")
                            .arg(home));
        }
        co_await sleepFor(clock, pause, token);
        // Grows by half each round up to the cap: about 25, 37, 56, 84, 127 and 190 ms, then 250
        // ms from there on. A quick start is noticed early and a slow one is not asked too often.
        pause = std::min<Duration>(pause * 3 / 2, longestPause);
    }
}

QCoro::Task<std::shared_ptr<HermesTUIConnection>> connect(HermesGatewayLaunch launch, Duration timeout, Duration slowTimeout)
{
    // Taken before `launch` is moved from, because the connection needs the clock afterwards.
    // open() runs with its default token here.
    Clock &clock = *launch.clock;
    std::shared_ptr<BackendByteCarrier> carrier = co_await open(std::move(launch));
    co_return HermesTUIConnection::create(std::move(carrier), clock, timeout, slowTimeout);
}

bool isHomeOwnedRefusal(const std::exception_ptr &error)
{
    // Rethrowing is the way to look inside an exception_ptr; `error` must hold an exception, as
    // rethrow_exception() requires. Only a process that exited with the marker in its stderr
    // counts, and any other exception gives false.
    try {
        std::rethrow_exception(error);
    } catch (const BackendSpawnError &spawnError) {
        return spawnError.kind() == BackendSpawnError::Kind::exited && spawnError.stderr().contains(homeOwnedMarker);
    } catch (...) {
    }
    return false;
}

} // namespace HermesGatewayConnector

} // namespace nemba
