/*
 * Runs the gateway service against a fake push relay and follows a device's push token from
 * registration to the opened notification. A registration arrives over a device's stream or is
 * applied directly; the service trades it at the relay for a grant, stores the grant with the
 * paired device and uses it when a finished turn is pushed. Results are read back from the stored
 * records, the relay's requests, the log and the decrypted content. Paired devices have to be
 * seeded into storage before the service is made, because its initial load is what picks them up.
 */
#include "GatewayFixture.h"

#include "FakePushRelay.h"
#include "PushOpening.h"
#include "GatewayLog.h"
#include "PushContent.h"

#include "foundation/system/Crypto.h"

#include <QJsonDocument>
#include <QtEndian>

#include <atomic>

namespace nemba::test {
namespace {

// A device's registration stream: proof, type byte, 4-byte length, JSON.
QByteArray registrationStream(const QByteArray &json, std::optional<quint32> announced = std::nullopt)
{
    QByteArray length(4, '\0');
    // The big-endian write fills exactly the four bytes reserved above, so a body of 1'024 bytes
    // is announced as 00 00 04 00. Without an explicit length the real size goes out, which is 0
    // for an empty body.
    qToBigEndian(announced.value_or(quint32(json.size())), length.data());
    // The proof is a fixed filler, so the same bytes can be sent by a paired device and by a
    // stranger, and only the dialling node id makes the answers differ.
    return TestDevice::header(QByteArray(32, 'p'), std::uint8_t(GatewayRequestType::registerPushToken)) + length + json;
}

// The computer id set here returns in the push content as part of the backend id: agent-1 is
// expected as managed.C.agent-1.
PushTokenRegistration registrationOf(const QByteArray &token, const QByteArray &key)
{
    PushTokenRegistration registration;
    registration.deviceToken = token;
    registration.notificationKey = key;
    registration.computerID = QStringLiteral("C");
    registration.environment = QStringLiteral("production");
    return registration;
}

// The content a device reads from a push's "data".
PushNotificationContent openPush(const FakePushRelay::Push &push, const QByteArray &notificationKey)
{
    // A fatal assertion cannot be used in a function that returns a value, so a failed opening is
    // recorded here and an empty record is returned. The caller's comparisons then run without
    // reading an empty optional.
    const std::optional<PushNotificationContent> content = openPushContent(push, notificationKey);
    EXPECT_TRUE(content) << "the sealed content opens to a whole record";
    return content.value_or(PushNotificationContent{});
}

// The keyring storage, telling when the service's start-up clean-up has run on
// its storage thread: until then the keyring is still being touched.
class CleanUpNotingStorage final : public GatewayPairingStorage
{
public:
    explicit CleanUpNotingStorage(std::shared_ptr<GatewayPairingStorage> inner)
        : m_inner(std::move(inner))
    {
    }

    // Set on the storage thread and polled from the test's thread, hence atomic.
    std::atomic<bool> cleanedUp = false;

    PairingLoad loadPhones() override { return m_inner->loadPhones(); }
    bool savePhones(const QList<PairedPhone> &phones) override { return m_inner->savePhones(phones); }
    bool removeAll() override { return m_inner->removeAll(); }
    KeychainRead loadSecretKey() override { return m_inner->loadSecretKey(); }
    bool saveSecretKey(const QByteArray &key) override { return m_inner->saveSecretKey(key); }
    KeychainRead loadPort() override { return m_inner->loadPort(); }
    bool savePort(quint16 port) override { return m_inner->savePort(port); }
    void removeLegacyPairingSecret() override
    {
        // The flag goes up only after the inner call has returned. Raised earlier, it would let a
        // test clear the keychain log while the clean-up is still writing to it.
        m_inner->removeLegacyPairingSecret();
        cleanedUp = true;
    }

private:
    std::shared_ptr<GatewayPairingStorage> m_inner;
};

class GatewayPushTest : public GatewayFixture
{
protected:
    FakePushRelay relay;

    // Replaces the fixture's usual service with one whose registrar talks to the fake relay.
    // Storage must hold its devices by now, and waiting for the initial load keeps a test from
    // acting on a list that is not there yet.
    void makeWithRelay()
    {
        GatewayService::Dependencies deps = dependencies();
        deps.pushRegistrar = std::make_shared<LivePushRelayRegistering>(
            LivePushRelayRegistering::Overrides{relay.baseURL(), networkPushRelayTransport(), {}});
        // Grants from the relay stay far from their expiry.
        deps.wallClock = [] { return QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC); };
        service = std::make_unique<GatewayService>(std::move(deps));
        wait(service->initialLoad());
    }

    // Reads what was saved, not what the service holds in memory. An unknown id gives a default
    // record instead of a failure, so a check that a field is empty does not prove by itself that
    // the device is still stored.
    [[nodiscard]] PairedPhone stored(const QByteArray &nodeID) const
    {
        for (const PairedPhone &phone : storedPhones()) {
            if (phone.id == nodeID)
                return phone;
        }
        return {};
    }

    // The service's own view of the device, to be compared or edited without going through
    // storage.
    [[nodiscard]] PairedPhone current(const QByteArray &nodeID) const
    {
        for (const PairedPhone &phone : service->pairedPhones()) {
            if (phone.id == nodeID)
                return phone;
        }
        return {};
    }

    // The default reply has blanks and a line break around it on purpose: the push body is
    // expected trimmed, as "The build is green."
    static TurnCompletionEvent turn(QString reply = QStringLiteral("  The build is green.\n"))
    {
        return {QStringLiteral("Builder"), QStringLiteral("Nightly build"), {QStringLiteral("s-9"), QStringLiteral("agent-1")},
                std::move(reply), true};
    }
};

// Covers the stream path from end to end, then the two repeats that matter: an identical
// registration must not reach the relay again, while a changed token must.
TEST_F(GatewayPushTest, APairedDeviceRegistersOnceAndItsGrantIsStored)
{
    TestDevice device;
    TestDevice stranger;
    // The stranger is dialled like the device but left out of the seed, which is the sole
    // difference between them.
    seedPaired({pairedPhone(device.nodeID())});
    makeWithRelay();
    startServing();
    dial(device);
    dial(stranger);

    const QByteArray key = crypto::randomBytes(32);
    const QByteArray json = encodeJson(registrationOf("tok-1", key));
    const StreamAnswer answer = wait(device.request(registrationStream(json)));
    EXPECT_EQ(answer.bytes, statusByte(GatewayAdmissionStatus::admitted));
    EXPECT_TRUE(answer.finished);

    const QString who = shortID(device.nodeID());
    // The admitted answer only closes the stream; the grant comes from the relay and may be saved
    // later, so the storage is polled for it.
    ASSERT_TRUE(waitUntil([&] { return stored(device.nodeID()).pushGrant.has_value(); }));
    const PairedPhone record = stored(device.nodeID());
    EXPECT_EQ(record.apnsDeviceToken, QByteArray("tok-1"));
    EXPECT_EQ(record.notificationKey, key);
    EXPECT_EQ(record.phoneComputerID, QStringLiteral("C"));
    EXPECT_EQ(record.pushEnvironment, QStringLiteral("production"));
    EXPECT_EQ(record.pushGrant, QStringLiteral("grant-1"));
    // This is 1'800'000'000 seconds after 1970, 100'000'000 seconds past the fixed wall clock, so
    // the grant is not due for renewal during the test.
    EXPECT_EQ(record.pushGrantExpiresAt, QDateTime(QDate(2027, 1, 15), QTime(8, 0), Qt::UTC));
    EXPECT_EQ(record.pushGrantOrigin, relay.origin());
    EXPECT_EQ(log.count(QStringLiteral("push grant stored for %1, expires 2027-01-15T08:00:00Z").arg(who)), 1);
    ASSERT_EQ(relay.registrations().size(), 1);
    EXPECT_EQ(relay.registrations().constFirst().deviceToken, QByteArray("tok-1"));

    // The same registration again: nothing to do.
    EXPECT_EQ(wait(device.request(registrationStream(json))).bytes, statusByte(GatewayAdmissionStatus::admitted));
    // Gives a wrongly started second registration the chance to run before the count is checked.
    pumpEvents();
    EXPECT_EQ(relay.registrations().size(), 1);

    // A new token drops the grant and registers again.
    wait(service->applyPushTokenRegistration(device.nodeID(), registrationOf("tok-2", key)));
    EXPECT_EQ(relay.registrations().size(), 2);
    EXPECT_EQ(stored(device.nodeID()).pushGrant, QStringLiteral("grant-2"));

    // The refused stream carries a registration that was accepted from the paired device, and the
    // relay count must stay at 2.
    const StreamAnswer refused = wait(stranger.request(registrationStream(json)));
    EXPECT_EQ(refused.bytes, statusByte(GatewayAdmissionStatus::notPaired));
    EXPECT_EQ(relay.registrations().size(), 2);
}

// Pins the size limit from both sides: a body of 1'024 bytes is read, one of 1'025 is not. An
// object without the required fields and an empty body end the same way.
TEST_F(GatewayPushTest, UnreadableRegistrationsAbortTheStream)
{
    TestDevice device;
    seedPaired({pairedPhone(device.nodeID())});
    makeWithRelay();
    startServing();
    dial(device);

    const QByteArray exact = [] {
        QByteArray json = encodeJson(registrationOf("tok", QByteArray(32, 'k')));
        // The padding goes in before the closing brace. Its key, comma and opening quote take 8
        // bytes and the closing quote 1, which is the 9 subtracted: a record of 200 bytes gets 815
        // fillers, and 200 + 8 + 815 + 1 is 1'024.
        json.insert(json.size() - 1, ",\"pad\":\"" + QByteArray(1'024 - json.size() - 9, 'x') + "\"");
        return json;
    }();
    ASSERT_EQ(exact.size(), 1'024);
    EXPECT_EQ(wait(device.request(registrationStream(exact))).bytes, statusByte(GatewayAdmissionStatus::admitted));

    const QString line = QStringLiteral("stream aborted: invalid push token registration from ") + shortID(device.nodeID());
    // A trailing blank leaves the JSON valid, so the first stream can only fail for its length.
    for (const QByteArray &bad : {registrationStream(exact + ' ', 1'025), registrationStream("{}"),
                                  registrationStream(QByteArray())}) {
        // The three bad streams log the same line, so each round compares with the count before
        // it.
        const int before = log.count(line);
        const StreamAnswer answer = wait(device.request(bad));
        // An abort shows as a stream that neither finishes nor carries a status byte.
        EXPECT_FALSE(answer.finished);
        EXPECT_TRUE(answer.bytes.isEmpty());
        EXPECT_EQ(log.count(line), before + 1);
    }
}

TEST_F(GatewayPushTest, AFinishedTurnIsPushedToEveryRegisteredDevice)
{
    QList<QByteArray> ids;
    for (int i = 0; i < 3; ++i)
        ids.append(crypto::randomBytes(32));
    QList<PairedPhone> phones;
    for (const QByteArray &id : ids)
        phones.append(pairedPhone(id));
    seedPaired(phones);
    makeWithRelay();
    QList<QByteArray> keys;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        keys.append(crypto::randomBytes(32));
        // Waiting inside the loop keeps the relay's registrations in the order of the keys, which
        // the lookup by position below depends on.
        wait(service->applyPushTokenRegistration(ids.at(i), registrationOf("tok-" + QByteArray::number(i), keys.at(i))));
    }
    ASSERT_EQ(relay.registrations().size(), 3);

    // Through the hook the Responses service calls for a finished turn.
    wait(service->responses().turnCompletionHook()->hook()(turn()));
    ASSERT_EQ(relay.pushes().size(), 3);
    for (const FakePushRelay::Push &push : relay.pushes()) {
        EXPECT_TRUE(push.signatureValid);
        const auto &registrations = relay.registrations();
        // Pushes may arrive in another order than the devices, so the grant tells whose key opens
        // this one. An unknown grant gives the index 3, one past the last key, and stops at the
        // assertion below.
        const qsizetype device = std::find_if(registrations.cbegin(), registrations.cend(),
                                              [&](const auto &registration) { return registration.grant == push.grant(); })
            - registrations.cbegin();
        ASSERT_LT(device, keys.size());
        const PushNotificationContent content = openPush(push, keys.at(device));
        EXPECT_EQ(content, (PushNotificationContent{QStringLiteral("Nightly build"), QStringLiteral("The build is green."),
                                                    QStringLiteral("s-9"), QStringLiteral("managed.C.agent-1")}));
    }
    EXPECT_EQ(log.count(QStringLiteral("turn completed for Builder, 3 paired phone(s)")), 1);
    const QStringList lines = log.lines();
    for (const QByteArray &id : ids) {
        // Only the start of the line is compared, and each device must have exactly one such line.
        const QString start = QStringLiteral("turn push for %1: sent: delivered").arg(shortID(id));
        EXPECT_EQ(std::count_if(lines.cbegin(), lines.cend(), [&](const QString &line) { return line.startsWith(start); }),
                  1);
    }
}

// Plays three situations in a row on one device, each starting from the record the one before left
// behind: a refused grant, a grant from another relay and a token that is gone.
TEST_F(GatewayPushTest, RelayAnswersAreWrittenBackToTheRecord)
{
    const QByteArray id = crypto::randomBytes(32);
    seedPaired({pairedPhone(id)});
    makeWithRelay();
    wait(service->applyPushTokenRegistration(id, registrationOf("tok", crypto::randomBytes(32))));

    // Turned down once: one re-registration and the same push again.
    relay.scriptPush({{401, QByteArray("{\"error\":\"grant_expired\"}")}, {200, std::nullopt}});
    wait(service->pushTurnCompletion(turn()));
    ASSERT_EQ(relay.pushes().size(), 2);
    EXPECT_EQ(relay.registrations().size(), 2);
    // The retry repeats the sealed payload and its expiration unchanged; only the grant differs.
    EXPECT_EQ(relay.pushes().at(1).payload, relay.pushes().at(0).payload);
    EXPECT_EQ(relay.pushes().at(1).expiration(), relay.pushes().at(0).expiration());
    EXPECT_EQ(relay.pushes().at(1).grant(), QStringLiteral("grant-2"));
    EXPECT_EQ(stored(id).pushGrant, QStringLiteral("grant-2"));

    // A grant of another relay is renewed before anything is sent to this one.
    PairedPhone moved = current(id);
    // Only the origin changes. Token, key and grant stay usable, so the renewal can have no other
    // cause.
    moved.pushGrantOrigin = QStringLiteral("https://old.relay.example");
    seedPaired({moved});
    // The edited record was written behind the service's back and takes effect only once it is
    // loaded again.
    ASSERT_TRUE(wait(service->loadPairings()));
    // Drops the earlier requests, so the list below shows this turn alone and its order can be
    // compared whole.
    relay.server().clearRequests();
    wait(service->pushTurnCompletion(turn()));
    ASSERT_EQ(relay.server().requestLines(), (QList<QByteArray>{"POST /v1/register", "POST /v1/push"}));
    EXPECT_EQ(stored(id).pushGrantOrigin, relay.origin());

    // Gone from the push service: the token is cleared and saved.
    relay.scriptPush({{410, std::nullopt}});
    wait(service->pushTurnCompletion(turn()));
    EXPECT_EQ(stored(id).apnsDeviceToken, std::nullopt);
    EXPECT_EQ(stored(id).pushGrant, std::nullopt);
    // Losing a token is an ordinary outcome that must not raise a warning.
    EXPECT_TRUE(service->activeWarnings().isEmpty());
}

TEST_F(GatewayPushTest, ContentIsCutToFitAndNamesTheTurn)
{
    const QByteArray id = crypto::randomBytes(32);
    PairedPhone phone = pairedPhone(id);
    seedPaired({phone});
    makeWithRelay();
    const QByteArray key = crypto::randomBytes(32);
    PushTokenRegistration registration = registrationOf("tok", key);
    // Without a computer id there is nothing to build the managed form from, so the content should
    // carry the bare agent id.
    registration.computerID.reset();
    wait(service->applyPushTokenRegistration(id, registration));

    // The rows cover a blank reply, which gets a body made from the title, a failed turn, which
    // gets another wording, and a title of 300 characters cut to 200. The last row also drops the
    // bell character from the reply but keeps the tab.
    const struct
    {
        QString title;
        QString reply;
        bool succeeded;
        QString expectedTitle;
        QString expectedBody;
    } cases[] = {
        {QStringLiteral("Chat"), QStringLiteral(" \n "), true, QStringLiteral("Chat"), QStringLiteral("Finished — Chat")},
        {QStringLiteral("Chat"), QString(), false, QStringLiteral("Chat"), QStringLiteral("Needs your attention — Chat")},
        {QString(300, QLatin1Char('t')), QStringLiteral("a\u0007b\tc"), true, QString(200, QLatin1Char('t')),
         QStringLiteral("ab\tc")},
    };
    for (const auto &c : cases) {
        TurnCompletionEvent event = turn(c.reply);
        event.chatTitle = c.title;
        event.succeeded = c.succeeded;
        const qsizetype before = relay.pushes().size();
        wait(service->pushTurnCompletion(event));
        ASSERT_EQ(relay.pushes().size(), before + 1);
        const PushNotificationContent content = openPush(relay.pushes().constLast(), key);
        EXPECT_EQ(content.title, c.expectedTitle);
        EXPECT_EQ(content.body, c.expectedBody);
        EXPECT_EQ(content.backendID, QStringLiteral("agent-1")) << "no computer id: the bare agent id";
    }
    // Counted before the long reply below is pushed: three cases, three lines.
    EXPECT_EQ(log.count(QStringLiteral("phone %1 has no registered computer id; its tap won't resolve").arg(shortID(id))), 3);

    wait(service->pushTurnCompletion(turn(QString(5'000, QLatin1Char('r')))));
    const PushNotificationContent cut = openPush(relay.pushes().constLast(), key);
    EXPECT_TRUE(cut.body.endsWith(QChar(0x2026)));
    // The limit holds for the whole encoded record, so title and ids take their share and the body
    // gets what is left.
    EXPECT_LE(encodeJson(cut).size(), 1'020);
}

TEST_F(GatewayPushTest, WithNoPairedDeviceOnlyTheCountIsLogged)
{
    const auto noting = std::make_shared<CleanUpNotingStorage>(storage);
    // Has to happen before the service is made, or the clean-up would run on a storage that does
    // not report it.
    storage = noting;
    makeWithRelay();
    ASSERT_TRUE(waitUntil([&] { return noting->cleanedUp.load(); }));
    // Start-up itself reads the keyring. Clearing after the clean-up leaves only what the push
    // causes, which should be nothing.
    keychain->log.clear();
    wait(service->pushTurnCompletion(turn()));
    EXPECT_EQ(log.count(QStringLiteral("turn completed for Builder, 0 paired phone(s)")), 1);
    EXPECT_TRUE(keychain->log.isEmpty()) << "the identity key is not read";
    EXPECT_TRUE(relay.server().requests().isEmpty());
}

} // namespace
} // namespace nemba::test
