/*
 * Exercises the factory that turns a roster entry into a back end, and the transport label derived
 * from an entry. The fixture fills an in-memory roster with one entry per situation, and its
 * make() runs the asynchronous build to its end and flattens the outcome to a back end or an error
 * text. One test walks a table of ids and launch resolvers that must fail, the other checks type,
 * id and descriptor of what is built. The resolver is passed with each call, so the same entry can
 * fail with one and build with another.
 */
#include "AgentBackendFactory.h"
#include "GatewayAgentStore.h"

#include "HostTestSupport.h"

#include "BackendError.h"
#include "CronJobOriginStore.h"
#include "HermesTUIBackend.h"
#include "InMemoryCredentialStore.h"
#include "OpenClawBackend.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace nemba;
using namespace nemba::test;

namespace {

// Fills GatewayAgent by position, so the values must stay in the order of its fields. The name is
// derived from the id ("herm" gives "Name of herm"), and "research" is the text the descriptor's
// strengths are compared with.
GatewayAgent agent(const char *id, const char *kind, std::optional<QString> runtime = std::nullopt,
                   const char *url = "")
{
    return GatewayAgent{QString::fromUtf8(id), QString::fromUtf8(kind), QStringLiteral("Name of ") + QString::fromUtf8(id),
                        QString::fromUtf8(url), QStringLiteral("research"), QString(), std::nullopt, std::move(runtime)};
}

// Points both HERMES_HOME and the working directory at the given folder. The executable exits at
// once with success, so starting it by mistake would do no work.
BackendProcessTarget target(const QString &home)
{
    BackendProcessTarget made;
    made.executable = QStringLiteral("/bin/true");
    made.environment = {{QStringLiteral("HERMES_HOME"), home}};
    made.workingDirectory = home;
    return made;
}

class AgentFactory : public ::testing::Test
{
protected:
    AgentFactory()
    {
        const QString nemba = QStringLiteral("nemba");
        // "built" has the kind of a Hermes agent but the runtime of a built-in one, which
        // separates a decision by runtime from one by kind. "claw" and "claw-nourl" differ, apart
        // from id and name, just in having an address.
        for (const GatewayAgent &each :
             {agent("herm", "hermes"), agent("omp1", "omp"), agent("built", "hermes", nemba, "http://127.0.0.1:4100"),
              agent("claw-builtin", "openclaw", nemba), agent("claw", "openclaw", std::nullopt, "ws://127.0.0.1:18789"),
              agent("claw-nourl", "openclaw"), agent("resp", "responses"), agent("odd", "zebra")})
            roster.add(each, QString());
    }

    AgentBackendFactory makeFactory()
    {
        AgentBackendFactory::Context context;
        context.appFileFolders = {QStringLiteral("/inbox")};
        context.cronOrigins = &origins;
        // Throws instead of reaching for a real device identity; the "claw" build has to succeed
        // with this in place.
        context.openClawIdentity = []() -> OpenClawDeviceIdentity { throw std::runtime_error("not in these tests"); };
        context.clock = &clock;
        return AgentBackendFactory(std::move(context));
    }

    // The built back end, or "<code> / <message>" of the failure.
    std::variant<std::shared_ptr<AgentBackend>, QString> make(const QString &id, LaunchResolver resolver)
    {
        // The roster is handed over per call, so entries added after the factory was constructed
        // are seen.
        const auto built = settled(factory.makeAgentBackend(id, roster, std::move(resolver)));
        if (built->error)
            return errorText(built->error);
        return *built->value;
    }

    // Declaration order matters here: members are initialised top to bottom, the stores bind to
    // *defaults, and makeFactory() takes the addresses of origins and clock, so factory has to
    // come last.
    QTemporaryDir home;
    ManualClock clock;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    CronJobOriginStore origins{*defaults};
    GatewayAgentStore roster{*defaults, std::make_shared<InMemoryCredentialStore>()};
    AgentBackendFactory factory = makeFactory();
};

} // namespace

TEST_F(AgentFactory, FailuresInTheOrderTheChecksRun)
{
    const LaunchResolver none = [](const QString &) { return std::nullopt; };
    const LaunchResolver everyone = [this](const QString &) { return target(home.path()); };
    const LaunchResolver broken = [](const QString &) -> std::optional<BackendProcessTarget> {
        // The resolver's own error must come through with its text unchanged: the row for it
        // expects no "code / " prefix and no general advice about launching.
        throw BackendError::unreachable(QStringLiteral("Enter a Hermes home Nemba can find."));
    };
    const QString unsupported =
        QStringLiteral("nemba:agent_kind_unsupported / This gateway does not support the agent type.");
    struct Row
    {
        const char *id;
        LaunchResolver resolver;
        QString failure;
    };
    // An empty resolver and one that finds nothing give the same failure. The unsupported rows use
    // the resolver that succeeds for every id, which shows that a launch target does not make up
    // for an unsupported kind or runtime.
    const QList<Row> rows{
        {"nobody", everyone, "nemba:agent_not_found / This agent is not configured."},
        {"herm", {}, "nemba:agent_not_configured / Nemba could not find how to launch this agent's Hermes. Add it again "
                     "from Add Bot on this computer."},
        {"herm", none, "nemba:agent_not_configured / Nemba could not find how to launch this agent's Hermes. Add it again "
                       "from Add Bot on this computer."},
        {"omp1", none, "nemba:agent_not_configured / Nemba could not find how to launch this agent's OMP. Add it again "
                       "from Add Bot on this computer."},
        {"herm", broken, "Enter a Hermes home Nemba can find."},
        // A built-in bot is one by its runtime, whatever its kind says; without
        // the helpers' row it is not hosted.
        {"built", everyone, unsupported},
        {"claw-builtin", everyone, unsupported},
        {"resp", everyone, unsupported},
        {"odd", everyone, unsupported},
        {"claw-nourl", everyone, BackendError::invalidEndpoint().description()},
    };
    for (const Row &row : rows) {
        const auto built = make(QString::fromUtf8(row.id), row.resolver);
        // Stops the test before std::get, which would throw if a back end had been built; the
        // row's id names the failing case.
        ASSERT_TRUE(std::holds_alternative<QString>(built)) << row.id;
        EXPECT_EQ(std::get<QString>(built), row.failure) << row.id;
    }
    // All eight entries are still there: a failed build does not drop its agent.
    EXPECT_EQ(roster.agents().size(), 8);

    // A built-in bot whose helper cannot run says why instead of starting for ever.
    roster.setHelperProblem(QStringLiteral("claw-builtin"), QStringLiteral("The helper is missing."));
    // With the same id and resolver the table expected the unsupported failure, so a recorded
    // helper problem takes precedence over it.
    const auto missing = make(QStringLiteral("claw-builtin"), everyone);
    ASSERT_TRUE(std::holds_alternative<QString>(missing));
    EXPECT_EQ(std::get<QString>(missing), QStringLiteral("nemba:agent_unavailable / The helper is missing."));
}

TEST_F(AgentFactory, BuildsAFreshUnstartedBackEndEachCall)
{
    QStringList resolved;
    const LaunchResolver resolver = [&](const QString &id) {
        resolved.append(id);
        return target(home.path());
    };
    const auto first = make(QStringLiteral("herm"), resolver);
    const auto second = make(QStringLiteral("herm"), resolver);
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<AgentBackend>>(first));
    const auto hermes = std::dynamic_pointer_cast<HermesTUIBackend>(std::get<0>(first));
    ASSERT_TRUE(hermes);
    // Both results are still held, so different pointers mean two objects and not one address used
    // twice.
    EXPECT_NE(std::get<0>(first), std::get<0>(second));
    EXPECT_EQ(hermes->id().rawValue, "managed.local.herm");
    EXPECT_EQ(hermes->descriptor().kind, BackendKind::hermes());
    EXPECT_EQ(hermes->descriptor().name, "Name of herm");
    EXPECT_EQ(hermes->descriptor().strengths, "research");
    // Two builds ask the resolver twice, once each and with the agent's id, so a launch target is
    // not remembered between builds.
    EXPECT_EQ(resolved, (QStringList{"herm", "herm"}));

    const auto omp = make(QStringLiteral("omp1"), resolver);
    // The streamed std::get is evaluated just when the assertion fails, which is when the variant
    // does hold a text.
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<AgentBackend>>(omp)) << std::get<QString>(omp).toStdString();
    EXPECT_EQ(std::get<0>(omp)->id().rawValue, "managed.local.omp1");
    EXPECT_EQ(std::get<0>(omp)->descriptor().kind, BackendKind::omp());

    // An agent reached by its address needs no launch target: the empty resolver that made "herm"
    // fail is enough here.
    const auto claw = make(QStringLiteral("claw"), {});
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<AgentBackend>>(claw));
    ASSERT_TRUE(std::dynamic_pointer_cast<OpenClawBackend>(std::get<0>(claw)));
    EXPECT_EQ(std::get<0>(claw)->id().rawValue, "managed.local.claw");
}

// The runtime wins over the kind: "hermes" alone gives "TUI", with the built-in runtime it gives
// no label. The kind is matched by case, so "Hermes" has none either.
TEST(TransportLabel, ByRuntimeThenKind)
{
    const QString nemba = QStringLiteral("nemba");
    EXPECT_EQ(agent("a", "hermes").transportLabel(), "TUI");
    EXPECT_EQ(agent("a", "omp").transportLabel(), "RPC");
    EXPECT_EQ(agent("a", "hermes", nemba).transportLabel(), std::nullopt);
    EXPECT_EQ(agent("a", "openclaw").transportLabel(), std::nullopt);
    EXPECT_EQ(agent("a", "Hermes").transportLabel(), std::nullopt);
}
