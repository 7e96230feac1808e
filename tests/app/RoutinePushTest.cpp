// A settled routine result handed to start-up's settle hook goes to the real
// gateway service, which pushes it through the relay to a paired phone; the
// hook ends only after the relay has it.
#include "AppFakes.h"

#include "GatewayAppDelegate.h"
#include "NembaApp.h"

#include "GatewayService.h"
#include "KeychainPairingStorage.h"
#include "PairedPhone.h"
#include "PushContent.h"
#include "PushRelay.h"
#include "PushTokenRegistration.h"

#include "FakePushRelay.h"
#include "PushOpening.h"
#include "TestSupport.h"
#include "fakes/TestDeadlineClock.h"
#include "fakes/TestKeychain.h"
#include "foundation/data/Json.h"
#include "foundation/system/Crypto.h"
#include "foundation/time/ManualClock.h"

#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace nemba::test {
namespace {

// The content a phone reads from a push's "data" with its notification key.
PushNotificationContent openPush(const FakePushRelay::Push &push, const QByteArray &notificationKey)
{
    // A push that does not open gives empty content, so the comparison with the expected fields
    // fails with a readable difference instead of dereferencing an empty optional.
    return openPushContent(push, notificationKey).value_or(PushNotificationContent{});
}

// The test body builds the delegate and app as locals, so they are destroyed before these members.
// The service can therefore keep plain pointers to the clock and talk to the relay for its whole
// life.
class RoutinePushTest : public ::testing::Test
{
protected:
    QTemporaryDir root;
    CallLog log;
    FakeGatewaySide gatewaySide{log};
    RecordingChatSide chatSide{log};
    std::unique_ptr<UserDefaults> standard = UserDefaults::inMemory();
    FakePushRelay relay;
    ManualClock clock;
    std::shared_ptr<TestKeychain> keychain = std::make_shared<TestKeychain>();
    // Non-owning. It stays null until makeService runs, and the test checks it before using the
    // service directly.
    GatewayService *gateway = nullptr;
    // The ID must be the same in the stored pairing and in the token registration, because it ties
    // the two together. The key goes into the registration and later opens the pushes.
    const QByteArray phoneID = crypto::randomBytes(32);
    const QByteArray phoneKey = crypto::randomBytes(32);

    void SetUp() override
    {
        // The phone is stored as already paired, so the test needs no pairing exchange. This must
        // happen before the service loads its storage, which reads through this same keychain
        // object.
        keychain->items.insert({KeychainPairingStorage::service, KeychainPairingStorage::phonesAccount},
                               encodePairedPhones({pairedPhone(phoneID)}));
        // Only stored here. The service comes into being when the gateway side is asked for one,
        // which the test brings about through registryHook().
        gatewaySide.makeService = [this](AgentRoster *roster) {
            GatewayService::Dependencies deps;
            deps.roster = roster;
            deps.inboxFolder = root.filePath(QStringLiteral("Inbox"));
            deps.storage = std::make_shared<KeychainPairingStorage>(keychain);
            deps.clock = &clock;
            // Deadlines follow the same manual clock as the service, and the test never advances
            // it, so slow network steps cannot run into a deadline here.
            deps.deadlineClock = std::make_shared<TestDeadlineClock>(clock);
            deps.computerName = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("Desk"); };
            // The registrar is the live one over the network transport. Only its base URL is
            // replaced, so registrations and pushes travel as real requests to the fake relay.
            deps.pushRegistrar = std::make_shared<LivePushRelayRegistering>(
                LivePushRelayRegistering::Overrides{relay.baseURL(), networkPushRelayTransport(), {}});
            // Grants from the relay stay far from their expiry.
            deps.wallClock = [] { return QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC); };
            auto made = std::make_unique<GatewayService>(std::move(deps));
            // The address is taken before ownership passes to the caller, and moving the
            // unique_ptr leaves the object where it is.
            gateway = made.get();
            return made;
        };
    }
};

TEST_F(RoutinePushTest, ASettledRoutineIsPushedBeforeTheHookEnds)
{
    GatewayAppDelegate delegate(gatewaySide, false,
                                GatewayAppDelegate::Places{root.filePath(QStringLiteral("Caches")),
                                                           root.filePath(QStringLiteral("Omp")), QDBusConnection(QString())});
    NembaApp app(NembaApp::Services{delegate, chatSide, [](bool) { return makeTestRegistry(); }, *standard, root.path(),
                                    false});
    // Makes the gateway service and installs the settle hook, so everything below depends on it
    // having run.
    app.registryHook();
    ASSERT_NE(gateway, nullptr);
    ASSERT_NE(chatSide.routines, nullptr);
    ASSERT_TRUE(chatSide.routines->hook);
    // The load comes before the registration, so that the phone seeded in the keychain is in place
    // when the registration names its ID.
    runSync(gateway->initialLoad());
    PushTokenRegistration registration;
    registration.deviceToken = "tok-1";
    registration.notificationKey = phoneKey;
    // Comes back as the middle part of the expected bot identifier: "C" and agent "ada" give
    // "managed.C.ada".
    registration.computerID = QStringLiteral("C");
    registration.environment = QStringLiteral("production");
    runSync(gateway->applyPushTokenRegistration(phoneID, registration));
    ASSERT_EQ(relay.registrations().size(), 1);

    // Pairs a delivery with the content the phone should read. The first case turns chat title
    // "Morning news", text "Three bullets." and session "s-1" into a push with those same three
    // values plus "managed.C.ada".
    struct Case
    {
        RoutineDelivery delivery;
        PushNotificationContent expected;
    };
    // With no reply text the body says the turn finished: the hook reports success.
    const QList<Case> cases{
        {{QStringLiteral("Ada"), QStringLiteral("Morning news"), QStringLiteral("s-1"), QStringLiteral("ada"),
          QStringLiteral("Three bullets.")},
         {QStringLiteral("Morning news"), QStringLiteral("Three bullets."), QStringLiteral("s-1"),
          QStringLiteral("managed.C.ada")}},
        {{QStringLiteral("Ada"), QStringLiteral("Digest"), QStringLiteral("s-2"), QStringLiteral("ada"), QString()},
         {QStringLiteral("Digest"), QStringLiteral("Finished — Digest"), QStringLiteral("s-2"),
          QStringLiteral("managed.C.ada")}},
    };
    // The relay keeps the pushes of earlier cases, so after case i it must hold i + 1 of them, and
    // the newest is at index i.
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case &item = cases.at(i);
        SCOPED_TRACE(item.delivery.chatTitle.toStdString());
        // Starts at a value no count can have, so a coroutine that never got past the hook is told
        // apart from one that found no pushes.
        qsizetype pushedWhenSettled = -1;
        // The closure is a named local because its captures live in it and not in the coroutine
        // frame. It has to outlive the whole run.
        auto settling = [&]() -> QCoro::Task<> {
            QCoro::Task<> hooked = chatSide.routines->hook(item.delivery);
            co_await std::move(hooked);
            // Counted inside the coroutine, right after the hook's task ends. A count taken only
            // after runSync could include a push that arrived later and hide a hook that ended too
            // early.
            pushedWhenSettled = relay.pushes().size();
        };
        runSync(settling());
        EXPECT_EQ(pushedWhenSettled, i + 1) << "the hook ended before the relay had the push";
        ASSERT_EQ(relay.pushes().size(), i + 1);
        const FakePushRelay::Push &push = relay.pushes().at(i);
        EXPECT_TRUE(push.signatureValid);
        EXPECT_EQ(openPush(push, phoneKey), item.expected);
    }
}

} // namespace
} // namespace nemba::test
