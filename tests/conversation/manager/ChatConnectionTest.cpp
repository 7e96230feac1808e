/*
 * Checks how connection statuses turn into one state for the chat, and how the on-device model's
 * availability turns into a word. The registry-wide test feeds lists of statuses through the
 * fixture's stateOf, which builds a registry, sets every status and then asks
 * chatConnectionForRegistry. The other two tests call chatConnectionForStatus and
 * onDeviceModelStatusText directly and need no registry. All three are tables run in one loop,
 * with a trace per row so that a failure points back to its data.
 */
#include "ChatConnection.h"
#include "LanguageModel.h"

#include "RegistryTestSupport.h"

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

using BotStatus = std::optional<BackendConnectionStatus>;
using ComputerStatus = std::optional<PairedComputerStatus>;

// These are optionals so that they can share a list with an empty BotStatus(), which stands for a
// bot without any status.
const BotStatus kConnected = BackendConnectionStatus::connected(QStringLiteral("model"));
const BotStatus kConnecting = BackendConnectionStatus::connecting();
const BotStatus kOffline = BackendConnectionStatus::offline(QStringLiteral("Not connected"));
const BotStatus kUnavailable = BackendConnectionStatus::unavailable(QStringLiteral("No key"));
const BotStatus kNotConfigured = BackendConnectionStatus::notConfigured();

class ChatConnectionTest : public RegistryFixture
{
protected:
    // The registry-wide state of a fresh registry with one bot per status and
    // one paired computer per computer status (none: the entry removed).
    ChatConnection stateOf(const QList<BotStatus> &bots, const QList<ComputerStatus> &computers, bool reconciling = false)
    {
        // Both lists stay around after seeding because the statuses are matched to them by index:
        // bots[1] goes to the configuration with id "bot-1".
        QList<BackendConfiguration> configurations;
        for (qsizetype i = 0; i < bots.size(); ++i)
            configurations.append(directBot(QStringLiteral("bot-%1").arg(i)));
        QList<PairedComputer> paired;
        for (qsizetype i = 0; i < computers.size(); ++i)
            paired.append(computer(QStringLiteral("c%1").arg(i), QStringLiteral("Computer %1").arg(i),
                                   QStringLiteral("ticket-%1").arg(i)));
        seed(configurations, paired);
        const std::unique_ptr<BackendRegistry> registry = makeRegistry();
        // A seeded entry that got lost would let a row reach its expected state for the wrong
        // reason. EXPECT is used because ASSERT needs a function returning void.
        EXPECT_EQ(registry->configurations().size(), bots.size());
        EXPECT_EQ(registry->pairedComputers().size(), computers.size());
        for (qsizetype i = 0; i < bots.size(); ++i)
            registry->setStatus(bots[i], configurations[i].id, StatusChangeReason::checkSucceeded);
        for (qsizetype i = 0; i < computers.size(); ++i)
            registry->setComputerStatus(computers[i], paired[i].id, StatusChangeReason::checkSucceeded);
        // Set last, so that the flag and all statuses are in place when the state is read. The
        // returned state does not depend on the registry, which is destroyed on return.
        registry->setReconcilingConnections(reconciling);
        return chatConnectionForRegistry(*registry);
    }
};

} // namespace

// The rows give the order of the rules. One connected bot makes the chat ready, even while
// reconciling. Otherwise reconciling, or a bot or computer that is connecting, gives connecting.
// Otherwise an offline bot or a paired computer in another state, even one without a status, gives
// notConnected. What remains is needsSetup.
TEST_F(ChatConnectionTest, TheRegistryWideStateTakesTheFirstRuleThatApplies)
{
    const ComputerStatus offlineComputer = PairedComputerStatus::offline(QStringLiteral("Asleep"));
    // Rows are filled by position, so a field added or moved here has to be matched in every row.
    const struct
    {
        const char *name;
        QList<BotStatus> bots;
        QList<ComputerStatus> computers;
        bool reconciling;
        ChatConnection expected;
    } cases[] = {
        {"one connected, one connecting", {kConnecting, kConnected}, {}, false, ChatConnection::ready},
        {"connected while reconciling", {kConnected}, {PairedComputerStatus::connecting()}, true, ChatConnection::ready},
        {"every bot offline while reconciling", {kOffline, kOffline}, {}, true, ChatConnection::connecting},
        {"nothing at all while reconciling", {}, {}, true, ChatConnection::connecting},
        {"a bot connecting", {kOffline, kConnecting}, {}, false, ChatConnection::connecting},
        {"a bot connecting among unavailable ones", {kUnavailable, kConnecting}, {}, false, ChatConnection::connecting},
        {"a computer connecting", {kOffline}, {offlineComputer, PairedComputerStatus::connecting()}, false,
         ChatConnection::connecting},
        {"every bot offline", {kOffline, kOffline}, {}, false, ChatConnection::notConnected},
        {"no bots, a computer offline", {}, {offlineComputer}, false, ChatConnection::notConnected},
        {"no bots, a computer without status", {}, {ComputerStatus()}, false, ChatConnection::notConnected},
        {"only unusable bots, a computer", {kUnavailable}, {PairedComputerStatus::unknown()}, false,
         ChatConnection::notConnected},
        {"no bots, no computer", {}, {}, false, ChatConnection::needsSetup},
        {"only unusable bots", {kUnavailable, kNotConfigured, BotStatus()}, {}, false, ChatConnection::needsSetup},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a registry of its own. For "a bot connecting", bot-0 is offline and bot-1
        // connecting, with no computers and no reconciling, so the second bot decides and the
        // result is connecting.
        EXPECT_EQ(stateOf(c.bots, c.computers, c.reconciling), c.expected);
    }
}

// For a single bot only offline means notConnected. Unavailable, not configured and no status at
// all come out alike as needsSetup.
TEST(ChatConnectionRulesTest, TheStateOfOneBot)
{
    const struct
    {
        BotStatus status;
        ChatConnection expected;
    } cases[] = {
        {kConnected, ChatConnection::ready},         {kConnecting, ChatConnection::connecting},
        {kOffline, ChatConnection::notConnected},    {kUnavailable, ChatConnection::needsSetup},
        {kNotConfigured, ChatConnection::needsSetup}, {BotStatus(), ChatConnection::needsSetup},
    };
    for (const auto &c : cases) {
        // Rows have no name, so the trace shows the number of the expected state, which the three
        // needsSetup rows share.
        SCOPED_TRACE(static_cast<int>(c.expected));
        EXPECT_EQ(chatConnectionForStatus(c.status), c.expected);
        // A plain status must give the same answer as one wrapped in an optional. The check skips
        // the last row, where dereferencing the empty optional would be undefined.
        if (c.status) {
            EXPECT_EQ(chatConnectionForStatus(*c.status), c.expected);
        }
    }
}

TEST(ChatConnectionRulesTest, TheOnDeviceModelsStatusWord)
{
    using Reason = LanguageModelAvailability::UnavailableReason;
    const struct
    {
        LanguageModelAvailability availability;
        const char *word;
    } cases[] = {
        {LanguageModelAvailability::available(), "On"},
        {LanguageModelAvailability::unavailable(Reason::deviceNotEligible), "Not supported"},
        {LanguageModelAvailability::unavailable(Reason::notEnabled), "Off"},
        {LanguageModelAvailability::unavailable(Reason::modelNotReady), "Getting ready"},
        {LanguageModelAvailability::unavailable(Reason::notRunning), "Not running"},
        {LanguageModelAvailability::unavailable(Reason::other), "Unavailable"},
    };
    for (const auto &c : cases) {
        // The six words differ, so the expected word is enough to identify the row.
        SCOPED_TRACE(c.word);
        EXPECT_EQ(onDeviceModelStatusText(c.availability), c.word);
    }
}
