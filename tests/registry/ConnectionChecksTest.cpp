/*
 * Checks the rules that feed connection checking without running any checks. One table turns
 * exceptions into an outcome and into the text shown for an offline computer, a second decides
 * whether a bot is reached over the network, and the last test builds the set of targets to check.
 * The functions are called directly with plain values, so no registry, clock or event loop is
 * needed.
 */
#include "ConnectionChecks.h"
#include "ConnectionOutcome.h"
#include "GatewayRejection.h"
#include "GatewayVersionError.h"
#include "ProbeTimedOut.h"

#include "BackendError.h"
#include "ResponsesTransportError.h"
#include "foundation/async/Cancellation.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace nemba;

namespace {

// The fallback text for errors that give the person nothing particular to do.
const QString kGeneric = QStringLiteral("Not connected. It may be off, or unreachable right now.");

// One error with both results expected of it. The name appears in the failure trace, since an
// exception_ptr cannot be printed usefully.
struct ErrorCase
{
    const char *name;
    std::exception_ptr error;
    ConnectionOutcome outcome;
    QString offlineText;
};

// Captures the error under its static type E, so it has to be passed as its concrete type and not
// through a base reference, which would slice it.
template<typename E>
std::exception_ptr errorOf(E error)
{
    return std::make_exception_ptr(std::move(error));
}

} // namespace

// Outcome and text are two separate mappings of the same error: a version error counts as a plain
// reply, yet has its own text, while a cancelled check still maps to the generic one.
TEST(ConnectionChecks, ErrorsClassifyIntoOutcomesAndComputerTexts)
{
    // An answer of any other kind: the far side was reached even though the request did not
    // succeed.
    const auto other = ConnectionOutcome::replied(ConnectionReply::other);
    // Similar errors sit side by side to show where the lines run. A NetworkError is cancelled
    // just for OperationCanceledError, and "nemba:agent_starting" must match letter for letter.
    // Unsupported, unconfigured and invalid endpoints are blocked, whereas unreachable ones and
    // timeouts have failed. The last row throws an int, so a handler for std::exception alone
    // would not catch it.
    const ErrorCase cases[] = {
        {"cancelled", errorOf(CancellationError()), ConnectionOutcome::cancelled(), kGeneric},
        {"aborted request", errorOf(NetworkError(QNetworkReply::OperationCanceledError, QStringLiteral("x"))),
         ConnectionOutcome::cancelled(), kGeneric},
        {"network failure", errorOf(NetworkError(QNetworkReply::HostNotFoundError, QStringLiteral("x"))),
         ConnectionOutcome::failed(), kGeneric},
        {"pending approval", errorOf(GatewayRejection(GatewayAdmissionStatus::pendingApproval)),
         ConnectionOutcome::replied(ConnectionReply::pendingApproval),
         QStringLiteral("Approve this connection on your computer\u2026")},
        {"not paired", errorOf(GatewayRejection(GatewayAdmissionStatus::notPaired)), ConnectionOutcome::blocked(),
         QStringLiteral("This device is no longer paired. Scan a new pairing code from that computer to connect again.")},
        {"admitted", errorOf(GatewayRejection(GatewayAdmissionStatus::admitted)), other, kGeneric},
        {"computer too old", errorOf(GatewayVersionError::computerUpgradeRequired()), other,
         QStringLiteral("Update Nemba on this computer.")},
        {"device too old", errorOf(GatewayVersionError::deviceUpgradeRequired()), other,
         QStringLiteral("Update Nemba on this device.")},
        {"agent starting", errorOf(ResponsesTransportError(QStringLiteral("nemba:agent_starting"), QStringLiteral("m"))),
         ConnectionOutcome::replied(ConnectionReply::agentStarting), kGeneric},
        {"agent unreachable", errorOf(ResponsesTransportError(QStringLiteral("nemba:agent_unreachable"), QStringLiteral("m"))),
         ConnectionOutcome::failed(), kGeneric},
        {"code compared exactly", errorOf(ResponsesTransportError(QStringLiteral("nemba:Agent_Starting"), QStringLiteral("m"))),
         ConnectionOutcome::failed(), kGeneric},
        {"bad response", errorOf(BackendError::badResponse(QStringLiteral("m"))), other, kGeneric},
        {"server", errorOf(BackendError::server(QStringLiteral("m"))), other, kGeneric},
        {"unsupported", errorOf(BackendError::unsupported(QStringLiteral("m"))), ConnectionOutcome::blocked(), kGeneric},
        {"not configured", errorOf(BackendError::notConfigured(QStringLiteral("Ada"))), ConnectionOutcome::blocked(), kGeneric},
        {"invalid endpoint", errorOf(BackendError::invalidEndpoint()), ConnectionOutcome::blocked(), kGeneric},
        {"unreachable", errorOf(BackendError::unreachable(QStringLiteral("m"))), ConnectionOutcome::failed(), kGeneric},
        {"timed out", errorOf(ProbeTimedOut()), ConnectionOutcome::failed(), kGeneric},
        {"anything else", errorOf(std::runtime_error("boom")), ConnectionOutcome::failed(), kGeneric},
        {"not even an exception", std::make_exception_ptr(42), ConnectionOutcome::failed(), kGeneric},
    };
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ConnectionOutcome::fromError(c.error), c.outcome);
        EXPECT_EQ(computerOfflineText(c.error), c.offlineText);
    }
}

// Bots that do not depend on the network stay usable when the network path is lost, so a wrong
// answer here would mark a working bot offline or leave an unreachable one looking connected.
TEST(ConnectionChecks, OnlyBotsOnThisComputerDoNotNeedTheNetwork)
{
    const auto direct = [](const char *endpoint) {
        return BackendConfiguration::direct(BackendID{QStringLiteral("d")}, BackendKind::responses(), QStringLiteral("D"), {},
                                            {}, QString::fromUtf8(endpoint));
    };
    const auto managed = [](const QString &computerID) {
        return BackendConfiguration::managed(computerID, QStringLiteral("a"), BackendKind::hermes(), QStringLiteral("A"), {}, {});
    };
    const struct
    {
        BackendConfiguration configuration;
        bool depends;
    } cases[] = {
        {managed(QStringLiteral("local")), false},
        {managed(QStringLiteral("C1")), true},
        {direct("http://localhost:8080/v1"), false},
        {direct("ws://LOCALHOST:99"), false},
        {direct("https://127.0.0.1"), false},
        {direct("http://[::1]:3000/"), false},
        {direct("http://127.0.0.2"), true},
        {direct("https://bots.example.com"), true},
        {direct("localhost:8080"), true}, // "localhost" is the scheme here, not the host
        {direct("http://local host"), true},
        {direct(""), true},
    };
    for (const auto &c : cases) {
        // On failure this prints the endpoint, or the computer id for a managed bot, which has no
        // endpoint.
        EXPECT_EQ(dependsOnNetwork(c.configuration), c.depends)
            << c.configuration.endpoint().value_or(c.configuration.computerID().value_or(QString())).toStdString();
    }
}

TEST(ConnectionChecks, EveryComputerAndBotIsATarget)
{
    EXPECT_TRUE(currentTargets({}, {}).isEmpty());

    const PairedComputer computer{QStringLiteral("X"), QStringLiteral("N"), QStringLiteral("t"), {}, {}};
    // The direct bot shares the id "X" with the computer, and the managed bot is listed twice.
    const QList<BackendConfiguration> bots{
        BackendConfiguration::direct(BackendID{QStringLiteral("X")}, BackendKind::responses(), {}, {}, {}, QStringLiteral("https://a")),
        BackendConfiguration::managed(QStringLiteral("X"), QStringLiteral("a"), BackendKind::hermes(), {}, {}, {}),
        BackendConfiguration::managed(QStringLiteral("X"), QStringLiteral("a"), BackendKind::hermes(), {}, {}, {}),
    };
    // One computer and three bots give three targets: the kind of target keeps the two "X" entries
    // apart, and the repeated managed bot collapses into one because its id, managed.X.a, is the
    // same.
    const QSet<ConnectionTarget> expected{ConnectionTarget::computer(QStringLiteral("X")),
                                          ConnectionTarget::agent(BackendID{QStringLiteral("X")}),
                                          ConnectionTarget::agent(BackendID{QStringLiteral("managed.X.a")})};
    EXPECT_EQ(currentTargets({computer}, bots), expected);
}
