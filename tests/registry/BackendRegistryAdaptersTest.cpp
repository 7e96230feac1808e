/*
 * Exercises how a BackendRegistry builds, keeps, reports on and drops the adapters it resolves for
 * bots. The fixture seeds two managed bots, one direct bot and its key, then makes the registry,
 * so a test starts with no adapter resolved. Tests call resolveAdapter, which builds through a
 * recording factory, and hand the generation it returns back to recordAdapterSuccess or
 * recordAdapterFailure. That generation ties a report to one built instance. Results are read from
 * the registry's status and runtime, the factory's recorded calls and the log of the connections
 * double.
 */
#include "RegistryTestSupport.h"

#include "BackendError.h"
#include "ResponsesTransportError.h"
#include "foundation/async/Cancellation.h"

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

class RegistryAdaptersTest : public RegistryFixture
{
protected:
    // Seeding and storing the key come before makeRegistry, because the status a new registry
    // gives a direct bot already depends on what the keyring answered.
    void SetUp() override
    {
        buildFreshInstances();
        seed({local, remote, direct}, {computer(QStringLiteral("n1"), QStringLiteral("Studio"), QStringLiteral("t1"))});
        credentials->put(QStringLiteral("key"), keyAccount(QStringLiteral("d")));
        registry = makeRegistry();
        registry->setLocalResponsesTransport(localTransports());
    }

    // Puts a bot into the connected state directly, without resolving an adapter; later checks
    // compare against the same model, "m". Inside the tests a plain connect means this helper, so
    // signal connections have to be written QObject::connect.
    void connect(const BackendID &id)
    {
        registry->setStatus(BackendConnectionStatus::connected(QStringLiteral("m")), id, StatusChangeReason::liveTraffic);
    }

    // The two managed bots share the name "a" and differ only in their computer, giving the
    // separate IDs managed.local.a and managed.n1.a.
    const BackendConfiguration local = managedBot(localComputerID, QStringLiteral("a"));
    const BackendConfiguration remote = managedBot(QStringLiteral("n1"), QStringLiteral("a"));
    const BackendConfiguration direct = directBot(QStringLiteral("d"));
    // A test may assign a fresh registry here to have the credentials read anew; the old one is
    // destroyed only after its replacement has been made.
    std::unique_ptr<BackendRegistry> registry;
};

} // namespace

TEST_F(RegistryAdaptersTest, AnInstanceIsBuiltOnceAndReusedForItsTarget)
{
    const ResolvedAgentAdapter first = runSync(registry->resolveAdapter(local.id));
    const ResolvedAgentAdapter again = runSync(registry->resolveAdapter(local.id));
    EXPECT_EQ(again.backend, first.backend);
    EXPECT_EQ(again.generation, first.generation);
    // One call for two resolves shows that the second came from the stored instance. This is an
    // ASSERT because first() below needs a non-empty list.
    ASSERT_EQ(factory->calls.size(), 1);
    EXPECT_EQ(factory->calls.first().configuration, local);
    EXPECT_FALSE(factory->calls.first().apiKey);
    EXPECT_TRUE(factory->calls.first().target.asResponses());

    const auto runtime = *registry->runtime(local.id);
    EXPECT_EQ(runtime.instance, first.backend);
    EXPECT_EQ(runtime.instanceGeneration, first.generation);
    // The instance is stored together with the target it was built for, and after a successful
    // resolve that matches the bot's current target.
    EXPECT_EQ(runtime.instanceTarget, runtime.target);

    // A dropped instance is rebuilt on the same route under a new generation.
    registry->dropInstance(local.id);
    const ResolvedAgentAdapter rebuilt = runSync(registry->resolveAdapter(local.id));
    EXPECT_NE(rebuilt.generation, first.generation);
    EXPECT_EQ(factory->calls.size(), 2);
    EXPECT_EQ(factory->calls.last().target, factory->calls.first().target);
}

TEST_F(RegistryAdaptersTest, ADirectBotNeedsAKeyButAKeyOfSpacesIsPassedOn)
{
    // An empty string counts as having no key, even though the fixture stored one.
    registry->updateDirectConfiguration(direct, QString());

    const std::exception_ptr error = failureOf(registry->resolveAdapter(direct.id));
    EXPECT_EQ(sentenceOf(error), QStringLiteral("Web has no credential configured."));
    EXPECT_EQ(registry->status(direct.id), BackendConnectionStatus::notConfigured());
    // Passes both when the bot has no runtime entry and when it has one without a route; the entry
    // is tested first so that a missing one is not dereferenced.
    EXPECT_FALSE(registry->runtime(direct.id) && registry->runtime(direct.id)->route);

    // Only emptiness counts as missing: three spaces reach the factory untrimmed. The single
    // recorded call also proves that the failed attempt above stopped before the factory.
    registry->updateDirectConfiguration(direct, QStringLiteral("   "));
    (void)runSync(registry->resolveAdapter(direct.id));
    ASSERT_EQ(factory->calls.size(), 1);
    EXPECT_EQ(factory->calls.first().apiKey, QStringLiteral("   "));
    EXPECT_EQ(factory->calls.first().target, BackendTarget::direct(QUrl(QStringLiteral("https://bot.example"))));
}

TEST_F(RegistryAdaptersTest, AKeyTheKeyringWouldNotHandOverIsAskedForAgainNotTakenForMissing)
{
    credentials->unreadable.insert(keyAccount(QStringLiteral("d")));
    // The registry from SetUp had already read the key, so a new one is needed to meet the locked
    // keyring. The local transports are not set again, as only the direct bot is resolved here.
    registry = makeRegistry();
    const QString unreadable = QStringLiteral("Its API key could not be read. Unlock the keyring and try again.");
    // Nothing has been resolved yet, so this status comes from making the registry. It is offline
    // with a reason, not notConfigured, which would tell the user that no key exists.
    EXPECT_EQ(registry->status(direct.id), BackendConnectionStatus::offline(unreadable));
    EXPECT_EQ(Bot::statusText(direct, registry->status(direct.id)), unreadable);

    // Still locked: the bot says so, and nothing is built.
    EXPECT_EQ(sentenceOf(failureOf(registry->resolveAdapter(direct.id))), unreadable);
    EXPECT_EQ(registry->status(direct.id), BackendConnectionStatus::offline(unreadable));
    EXPECT_TRUE(factory->calls.isEmpty());

    // Unlocked: the next check reads it, and from then on the registry holds it.
    credentials->unreadable.clear();
    (void)runSync(registry->resolveAdapter(direct.id));
    ASSERT_EQ(factory->calls.size(), 1);
    EXPECT_EQ(factory->calls.first().apiKey, QStringLiteral("key"));
    // The store starts failing only after the successful read, so the right key below can come
    // only from the registry's own copy.
    credentials->everythingFails = true;
    EXPECT_EQ(registry->apiKey(direct.id), QStringLiteral("key"));
    EXPECT_EQ(registry->initialStatus(direct), BackendConnectionStatus::offline(QStringLiteral("Not connected")));
}

TEST_F(RegistryAdaptersTest, FactoryFailuresBecomeStatusesAndErrors)
{
    using S = BackendConnectionStatus;
    // Each row gives the exception the factory throws, the status the bot should end in, the
    // sentence the caller receives and whether the caller gets that very exception.
    const struct
    {
        const char *name;
        std::exception_ptr thrown;
        std::optional<S> status; // none: unchanged
        QString passedOn;
        // False where the registry replaces the error: badResponse("Garbled.") leaves the bot
        // offline with "Garbled." and reaches the caller as an unreachable error with the same
        // sentence.
        bool sameError;
    } cases[] = {
        {"agent starting",
         std::make_exception_ptr(ResponsesTransportError(QStringLiteral("nemba:agent_starting"), QStringLiteral("Starting."))),
         std::nullopt, QStringLiteral("nemba:agent_starting: Starting."), true},
        {"bad response", std::make_exception_ptr(BackendError::badResponse(QStringLiteral("Garbled."))),
         S::offline(QStringLiteral("Garbled.")), QStringLiteral("Garbled."), false},
        {"server", std::make_exception_ptr(BackendError::server(QStringLiteral("Down."))), S::offline(QStringLiteral("Down.")),
         QStringLiteral("Down."), false},
        {"unsupported", std::make_exception_ptr(BackendError::unsupported(QStringLiteral("No such bot."))),
         S::unavailable(QStringLiteral("No such bot.")), QStringLiteral("No such bot."), true},
        {"not configured", std::make_exception_ptr(BackendError::notConfigured(QStringLiteral("Ada"))), S::notConfigured(),
         QStringLiteral("Ada has no credential configured."), true},
        {"unreachable", std::make_exception_ptr(BackendError::unreachable(QStringLiteral("Gone."))),
         S::offline(QStringLiteral("Gone.")), QStringLiteral("Gone."), true},
        {"invalid endpoint", std::make_exception_ptr(BackendError::invalidEndpoint()),
         S::unavailable(QStringLiteral("Enter a valid server URL.")), QStringLiteral("Enter a valid server URL."), true},
        {"other", std::make_exception_ptr(std::runtime_error("boom")), S::offline(QStringLiteral("boom")), QStringLiteral("boom"),
         true},
    };
    for (const auto &c : cases) {
        // Connects the bot again for each row, since the previous one may have left it offline or
        // unavailable. The "agent starting" row expects this connected status to survive.
        connect(local.id);
        factory->error = c.thrown;
        const std::exception_ptr error = failureOf(registry->resolveAdapter(local.id));
        EXPECT_EQ(sentenceOf(error), c.passedOn) << c.name;
        EXPECT_EQ(registry->status(local.id), c.status.value_or(S::connected(QStringLiteral("m")))) << c.name;
        if (c.sameError) {
            // Comparing exception pointers tests identity, so an equal copy of the error would not
            // pass.
            EXPECT_EQ(error, c.thrown) << c.name;
        } else {
            EXPECT_THROW(std::rethrow_exception(error), BackendError) << c.name;
            // EXPECT_THROW checks only the type, so the error is thrown a second time to read its
            // kind.
            try {
                std::rethrow_exception(error);
            } catch (const BackendError &backendError) {
                EXPECT_EQ(backendError.kind(), BackendError::Kind::unreachable) << c.name;
            }
        }
        // The target stays stored; no instance was installed.
        EXPECT_TRUE(registry->runtime(local.id)->target) << c.name;
        // The loop relies on this too: with an instance stored, the next row's resolve would reuse
        // it and never meet the factory's error.
        EXPECT_FALSE(registry->runtime(local.id)->instance) << c.name;
    }
}

TEST_F(RegistryAdaptersTest, AnAttemptUnderAnOlderConnectRequestInstallsNothing)
{
    // Beginning a second request makes the first one outdated, so stale and probe stand for an
    // overtaken attempt and the current one.
    const QUuid stale = registry->beginConnectRequest(local.id);
    const QUuid probe = registry->beginConnectRequest(local.id);
    connect(local.id);

    const std::exception_ptr error = failureOf(registry->resolveAdapter(local.id, stale));
    EXPECT_THROW(std::rethrow_exception(error), CancellationError);
    EXPECT_FALSE(registry->runtime(local.id)->instance);
    // Unlike a factory failure, which leaves the target stored, an overtaken attempt does not
    // store even that, and the connected status stays as it was.
    EXPECT_FALSE(registry->runtime(local.id)->target);
    EXPECT_EQ(registry->status(local.id), BackendConnectionStatus::connected(QStringLiteral("m")));

    // The probe's own attempt proceeds.
    EXPECT_NO_THROW((void)runSync(registry->resolveAdapter(local.id, probe)));
    EXPECT_TRUE(registry->isConnectCurrent(local, probe));
    // The request is still the current one and only the name differs, so the check must compare
    // the configuration as well as the request.
    BackendConfiguration renamed = local;
    renamed.name = QStringLiteral("Renamed");
    EXPECT_FALSE(registry->isConnectCurrent(renamed, probe));
}

TEST_F(RegistryAdaptersTest, ABotThatIsNotConfiguredCannotBeResolved)
{
    const std::exception_ptr error = failureOf(registry->resolveAdapter(botID(QStringLiteral("ghost"))));
    EXPECT_EQ(sentenceOf(error), QStringLiteral("This bot is no longer set up."));
    // The failed lookup must not leave a status entry behind for an unknown bot.
    EXPECT_FALSE(registry->statuses().contains(botID(QStringLiteral("ghost"))));
}

TEST_F(RegistryAdaptersTest, SuccessReportsOfTheCurrentGenerationConnectTheBot)
{
    // Resolving, dropping and resolving again yields two generations for one bot, the first of
    // them outdated.
    const ResolvedAgentAdapter old = runSync(registry->resolveAdapter(local.id));
    registry->dropInstance(local.id);
    const ResolvedAgentAdapter current = runSync(registry->resolveAdapter(local.id));
    registry->setStatus(BackendConnectionStatus::offline(QStringLiteral("x")), local.id, StatusChangeReason::checkFailed);

    // A report about the replaced instance changes nothing at all.
    registry->recordAdapterSuccess(local.id, old.generation);
    EXPECT_TRUE(connections->calls(QStringLiteral("recordLiveSuccess")).isEmpty());

    // No capabilities known: the status stays and a check is asked for.
    const QUuid request = registry->beginConnectRequest(local.id);
    registry->recordAdapterSuccess(local.id, current.generation);
    EXPECT_EQ(connections->calls(QStringLiteral("recordLiveSuccess")), QStringList{QStringLiteral("recordLiveSuccess managed.local.a")});
    EXPECT_FALSE(registry->isCurrentConnectRequest(local.id, request));
    EXPECT_EQ(registry->status(local.id), BackendConnectionStatus::offline(QStringLiteral("x")));
    EXPECT_EQ(connections->scheduleRecords.records.value(ConnectionTarget::agent(local.id)).phase,
              ConnectionSchedule::Phase::due(false, ConnectionCheckMode::routine));

    // Capabilities known: connected with their model.
    BackendCapabilities capabilities;
    // The connected status takes its model from the stored capabilities, so the same report that
    // left the bot offline above now connects it.
    capabilities.model = QStringLiteral("gpt-x");
    registry->setCapabilities(local.id, capabilities);
    registry->recordAdapterSuccess(local.id, current.generation);
    EXPECT_EQ(registry->status(local.id), BackendConnectionStatus::connected(QStringLiteral("gpt-x")));
}

TEST_F(RegistryAdaptersTest, OnlyConnectionFailuresOfAConnectedBotTakeItOffline)
{
    const ResolvedAgentAdapter onLocal = runSync(registry->resolveAdapter(local.id));
    const ResolvedAgentAdapter onRemote = runSync(registry->resolveAdapter(remote.id));
    connect(local.id);
    connect(remote.id);
    const auto unreachable = std::make_exception_ptr(BackendError::unreachable(QStringLiteral("Lost.")));

    // These errors are reported with the current generation on a connected bot, so only the kind
    // of error can be why they are ignored.
    const struct
    {
        const char *name;
        std::exception_ptr error;
    } ignored[] = {
        {"unsupported", std::make_exception_ptr(BackendError::unsupported(QStringLiteral("No.")))},
        {"cancellation", std::make_exception_ptr(CancellationError())},
        {"aborted request", std::make_exception_ptr(NetworkError(QNetworkReply::OperationCanceledError, QStringLiteral("x")))},
        {"agent starting",
         std::make_exception_ptr(ResponsesTransportError(QStringLiteral("nemba:agent_starting"), QStringLiteral("x")))},
    };
    for (const auto &c : ignored) {
        registry->recordAdapterFailure(local.id, onLocal.generation, c.error);
        EXPECT_EQ(registry->status(local.id), BackendConnectionStatus::connected(QStringLiteral("m"))) << c.name;
    }
    // The reverse case: the error would take the bot offline, but the random generation belongs to
    // no instance the registry built.
    registry->recordAdapterFailure(local.id, QUuid::createUuid(), unreachable);
    EXPECT_TRUE(registry->status(local.id).isConnected());

    // This computer's bot keeps its route and instance; a paired computer's bot is rebuilt.
    registry->recordAdapterFailure(local.id, onLocal.generation, unreachable);
    // A host that is not found counts as a connection failure, whereas OperationCanceledError,
    // also a NetworkError, was ignored above.
    registry->recordAdapterFailure(remote.id, onRemote.generation,
                                   std::make_exception_ptr(NetworkError(QNetworkReply::HostNotFoundError, QStringLiteral("No host."))));
    EXPECT_EQ(registry->status(local.id), BackendConnectionStatus::offline(QStringLiteral("Lost.")));
    EXPECT_EQ(registry->runtime(local.id)->instance, onLocal.backend);
    EXPECT_EQ(registry->status(remote.id).kind(), BackendConnectionStatus::Kind::offline);
    EXPECT_FALSE(registry->runtime(remote.id)->route);
    EXPECT_FALSE(registry->runtime(remote.id)->instance);
    // Exactly two entries, in report order, also prove that none of the ignored reports reached
    // the log.
    EXPECT_EQ(connections->calls(QStringLiteral("recordLiveFailure")),
              (QStringList{QStringLiteral("recordLiveFailure managed.local.a"), QStringLiteral("recordLiveFailure managed.n1.a")}));

    // Not connected any more: a further failure changes nothing.
    registry->recordAdapterFailure(local.id, onLocal.generation, unreachable);
    // The local bot kept its instance and generation, so its offline status is the only reason
    // left for ignoring this report.
    EXPECT_EQ(connections->calls(QStringLiteral("recordLiveFailure")).size(), 2);
}

TEST_F(RegistryAdaptersTest, ForgettingABotThatIsNotConfiguredClearsItsStateQuietly)
{
    const BackendID ghost = botID(QStringLiteral("ghost"));
    // Gives the unknown bot a connect request, a status and capabilities, so the removal has
    // something of each to clear.
    registry->supersedeConnectRequest(ghost);
    registry->setStatus(BackendConnectionStatus::connecting(), ghost, StatusChangeReason::checkStarted);
    registry->setCapabilities(ghost, BackendCapabilities{});
    credentials->put(QStringLiteral("k"), keyAccount(QStringLiteral("ghost")));
    int removals = 0;
    QObject::connect(registry.get(), &BackendRegistry::backendRemoved, registry.get(), [&removals] { ++removals; });

    registry->removeBackend(ghost);

    EXPECT_FALSE(registry->runtime(ghost));
    EXPECT_FALSE(registry->statuses().contains(ghost));
    EXPECT_FALSE(registry->capabilities().contains(ghost));
    // The stored key survives, because removing a bot that is not configured clears only what the
    // registry holds about it.
    EXPECT_EQ(credentials->peek(keyAccount(QStringLiteral("ghost"))), QStringLiteral("k"));
    // Listeners are not told of a removal, since the bot was never among the configured ones.
    EXPECT_EQ(removals, 0);
}
