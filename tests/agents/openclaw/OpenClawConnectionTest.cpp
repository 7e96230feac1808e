/*
 * Runs the OpenClaw client against fake servers over loopback sockets and checks what both ends
 * saw. A test sets up the fake gateway first, then creates a connection, starts a request or
 * handshake and pumps the event loop until the observed task ends. Time-outs hang on a manual
 * clock, so half an hour passes at once, while the flood tests measure real time. In those the
 * server writes from a second thread, because a flood produced on the client's own event loop
 * could not show whether that loop stays free.
 */
#include "OpenClawTestSupport.h"

#include "EventLoopHeartbeat.h"
#include "TestCertificate.h"

#include "foundation/data/Json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketProtocol>
#include <QWebSocketServer>
#include <QPointer>
#include <QHostAddress>

#include <atomic>

#include <algorithm>

using namespace nemba;
using namespace nemba::test;
using namespace std::chrono_literals;

namespace {

// GoogleTest builds a new fixture for each test, so the clock, the gateway and its recorded calls
// start fresh. Connections are locals of the test bodies and are therefore gone before the clock
// and gateway they were made with.
class OpenClawConnectionTest : public ::testing::Test
{
protected:
    // Only creates the object. The tests bring about the handshake with a request or
    // ensureConnected(), which leaves them time to change the gateway first.
    std::shared_ptr<OpenClawConnection> connect(const QString &token = {})
    {
        return OpenClawConnection::create(gateway.endpoint(), token, fixedIdentity(), clock);
    }

    // Wraps the request so that a test can hold it while it is pending, and look at its done,
    // value and error later.
    std::shared_ptr<Observed<QJsonValue>> call(const std::shared_ptr<OpenClawConnection> &connection, const QString &method,
                                               const QJsonValue &params = QJsonObject{})
    {
        return observe(connection->request(method, params));
    }

    ManualClock clock;
    FakeOpenClawGateway gateway;
};

} // namespace

TEST_F(OpenClawConnectionTest, TheGatewayVerifiesOurSignatureWithAnEmptyTokenAndASpacedNonce)
{
    // The outer spaces matter: a client that trimmed the nonce would sign another text than the
    // gateway checks.
    gateway.nonce = QStringLiteral(" spaced nonce ");
    gateway.on(QStringLiteral("ping"), [](const FakeOpenClawCall &call) { call.ok(QJsonObject{{QStringLiteral("pong"), true}}); });
    auto connection = connect();
    auto reply = call(connection, QStringLiteral("ping"));
    waitDone(reply);
    EXPECT_EQ(reply->value->toObject().value(QStringLiteral("pong")), QJsonValue(true));
    EXPECT_TRUE(gateway.lastSignatureValid());
    const QString signedText = gateway.lastSignedText();
    // With no token its field is empty, so two bars meet right before the nonce, and the signed
    // text holds "|| spaced nonce |linux|".
    EXPECT_TRUE(signedText.contains(QStringLiteral("||") + gateway.nonce + QStringLiteral("|linux|"))) << signedText.toStdString();
    EXPECT_TRUE(signedText.endsWith(QLatin1Char('|')));
    const QJsonObject params = gateway.lastConnect();
    // The token member is sent even when there is nothing to put in it; leaving it out would fail
    // this comparison.
    EXPECT_EQ(params.value(QStringLiteral("auth")).toObject(), (QJsonObject{{QStringLiteral("token"), QString()}}));
    EXPECT_EQ(params.value(QStringLiteral("client")).toObject().value(QStringLiteral("platform")), QJsonValue(QStringLiteral("linux")));
    // An equals sign would be base64 padding, which the signature has to go without.
    EXPECT_FALSE(params.value(QStringLiteral("device")).toObject().value(QStringLiteral("signature")).toString().contains(QLatin1Char('=')));
    // The order of the keys is part of the check. QJsonObject keeps its keys sorted and would put
    // "id" before "type", so a request written straight from one would not begin like this.
    for (const QByteArray &frame : gateway.rawFrames())
        EXPECT_TRUE(frame.startsWith(R"({"type":"req","id":")")) << frame.toStdString();
}

TEST_F(OpenClawConnectionTest, ConcurrentRequestsShareOneHandshake)
{
    gateway.on(QStringLiteral("ping"), [](const FakeOpenClawCall &call) { call.ok(); });
    auto connection = connect();
    // Neither request is awaited before the other starts, so both find the connection without a
    // finished handshake and have to share the one under way.
    auto first = call(connection, QStringLiteral("ping"));
    auto second = call(connection, QStringLiteral("ping"));
    waitDone(first);
    waitDone(second);
    // A reply without a payload ends the request with a JSON null, not with an error.
    EXPECT_TRUE(first->value->isNull());
    EXPECT_EQ(gateway.handshakes(), 1);
    EXPECT_EQ(gateway.calls().size(), 2);
}

TEST_F(OpenClawConnectionTest, HandshakeFailuresCloseWithProtocolError)
{
    // One way for a handshake to fail: what the gateway does and offers, the token the client
    // brings, and the exact error that must come out.
    struct Case
    {
        FakeOpenClawGateway::Challenge challenge;
        QString token;
        QStringList methods;
        QString error;
    };
    const QStringList all = FakeOpenClawGateway::allMethods();
    // Two methods are taken out to show that the error names all that is missing, not just the
    // first one found.
    QStringList lacking = all;
    lacking.removeAll(QStringLiteral("cron.list"));
    lacking.removeAll(QStringLiteral("agent"));
    const QList<Case> cases{
        {FakeOpenClawGateway::Challenge::blankNonce, {}, all, QStringLiteral("OpenClaw did not send a connection challenge.")},
        {FakeOpenClawGateway::Challenge::none, {}, all, QStringLiteral("OpenClaw did not send a connection challenge.")},
        {FakeOpenClawGateway::Challenge::normal, QStringLiteral("wrong"), all, QStringLiteral("UNAUTHORIZED: gateway token mismatch")},
        {FakeOpenClawGateway::Challenge::normal, {}, lacking,
         QStringLiteral("Nemba requires OpenClaw 2026.7.1 or later. This gateway is missing: agent, cron.list")},
    };
    for (const Case &test : cases) {
        // Hides the fixture's gateway, so that the list of close codes starts empty for each case.
        FakeOpenClawGateway gateway;
        gateway.challenge = test.challenge;
        gateway.methods = test.methods;
        auto connection = OpenClawConnection::create(gateway.endpoint(), test.token, fixedIdentity(), clock);
        EXPECT_EQ(waitError(observe(connection->ensureConnected())), test.error);
        // The client's error can come before its close frame has reached the gateway, so the code
        // has to be waited for.
        EXPECT_TRUE(waitUntil([&] { return !gateway.closeCodes().isEmpty(); }));
        EXPECT_EQ(gateway.closeCodes(), QList<int>{QWebSocketProtocol::CloseCodeProtocolError}) << test.error.toStdString();
        EXPECT_FALSE(connection->isConnected());
    }
}

TEST_F(OpenClawConnectionTest, ReleasingTheConnectionClosesGoingAway)
{
    auto connection = connect();
    waitDone(observe(connection->ensureConnected()));
    // Drops the test's only reference. No close call is made: letting go of the object is what
    // must send the close code.
    connection.reset();
    EXPECT_TRUE(waitUntil([&] { return !gateway.closeCodes().isEmpty(); }));
    EXPECT_EQ(gateway.closeCodes(), QList<int>{QWebSocketProtocol::CloseCodeGoingAway});
}

TEST_F(OpenClawConnectionTest, TimeOutsRunOnTheInjectedClock)
{
    // Two waits are told apart here: 30 seconds for an answer, and 30 minutes once a request that
    // expects an "accepted" reply has got one. The gateway has no handler for "silent", so that
    // request can only run out.
    auto connection = connect();
    QList<QJsonValue> accepted;
    gateway.on(QStringLiteral("agent"), [](const FakeOpenClawCall &call) { call.accepted({{QStringLiteral("runId"), 1}}); });
    auto silent = call(connection, QStringLiteral("silent"));
    // The third argument makes the request outlive its "accepted" reply, which goes to the
    // callback; the task itself ends with the later reply.
    auto longRun = observe(connection->request(QStringLiteral("agent"), QJsonObject{}, true,
                                               [&](const QJsonValue &payload) { accepted.append(payload); }));
    // The clock may move only after the acceptance has been read; until then the request has not
    // entered its long wait.
    ASSERT_TRUE(waitUntil([&] { return accepted.size() == 1; }));
    advanceAndSettle(clock, 29s);
    EXPECT_FALSE(silent->done);
    advanceAndSettle(clock, 1s);
    EXPECT_EQ(waitError(silent), QStringLiteral("OpenClaw did not answer the request."));

    // A second "accepted" restarts the long wait without telling again.
    advanceAndSettle(clock, 20min);
    // Looks from the back for the latest "agent" call and returns a copy, through which the test
    // can answer by hand. The search result is used unchecked, so an "agent" call must have been
    // recorded; the acceptance awaited above proves that.
    const auto agentCall = [&] {
        const QList<FakeOpenClawCall> &calls = gateway.calls();
        return *std::find_if(calls.rbegin(), calls.rend(), [](const FakeOpenClawCall &call) { return call.method == QStringLiteral("agent"); });
    };
    // Has to come before the markers are sent, since a subscription taken later could miss them.
    const OpenClawEvents events = connection->events();
    agentCall().send(QJsonObject{{QStringLiteral("type"), QStringLiteral("event")}, {QStringLiteral("event"), QStringLiteral("marker")}});
    agentCall().accepted();
    agentCall().send(QJsonObject{{QStringLiteral("type"), QStringLiteral("event")}, {QStringLiteral("event"), QStringLiteral("marker")}});
    // The marker after the reply tells that the reply has been read (messages
    // are read in order, though not all in one turn of the event loop).
    ASSERT_TRUE(runSync(events.next()));
    // The first next() took the marker sent before the reply, so this one takes the marker behind
    // it.
    ASSERT_TRUE(runSync(events.next()));
    // The first acceptance came at 0:00, and 30 s and 20 min have passed since, so the second came
    // at 20:30. Another 29 min makes 49:30, well past the 30:00 at which the first wait would have
    // ended, yet short of the 50:30 of the restarted one.
    advanceAndSettle(clock, 29min);
    EXPECT_FALSE(longRun->done);
    EXPECT_EQ(accepted.size(), 1);
    agentCall().ok(QJsonObject{{QStringLiteral("done"), true}});
    waitDone(longRun);
    EXPECT_EQ(longRun->value->toObject().value(QStringLiteral("done")), QJsonValue(true));

    // The same kind of request, now left without a final reply. The handler accepts it at once,
    // and 1799 s + 1 s = 1800 s is the full 30 minutes.
    int acceptedAgain = 0;
    auto expiring = observe(connection->request(QStringLiteral("agent"), QJsonObject{}, true, [&](const QJsonValue &) { ++acceptedAgain; }));
    ASSERT_TRUE(waitUntil([&] { return acceptedAgain == 1; }));
    advanceAndSettle(clock, 1799s);
    EXPECT_FALSE(expiring->done);
    advanceAndSettle(clock, 1s);
    EXPECT_EQ(waitError(expiring), QStringLiteral("OpenClaw did not answer the request."));
}

TEST_F(OpenClawConnectionTest, ASilentGatewayFailsTheHandshakeAfterThirtySeconds)
{
    // Differs from the "none" challenge above, which fails without the clock being moved: here the
    // client has nothing to go on but its time-out.
    gateway.challenge = FakeOpenClawGateway::Challenge::silent;
    auto connection = connect();
    auto attempt = observe(connection->ensureConnected());
    // Lets the socket open and the client begin to wait before the clock moves, so that the 29 s
    // and 1 s are counted from the start of that wait.
    ASSERT_TRUE(waitUntil([&] { return gateway.connections() == 1; }));
    pumpEvents();
    advanceAndSettle(clock, 29s);
    EXPECT_FALSE(attempt->done);
    advanceAndSettle(clock, 1s);
    EXPECT_EQ(waitError(attempt), QStringLiteral("OpenClaw did not answer the connection."));
}

TEST_F(OpenClawConnectionTest, FramesAboveMaxPayloadAreRefusedBeforeSending)
{
    const qint64 limit = 200;
    // The limit is announced in the handshake, so it must be set before connecting, and
    // maxPayload() is read only after ensureConnected() is done.
    gateway.policy = {{QStringLiteral("maxPayload"), limit}};
    gateway.on(QStringLiteral("echo"), [](const FakeOpenClawCall &call) { call.ok(); });
    auto connection = connect();
    waitDone(observe(connection->ensureConnected()));
    EXPECT_EQ(connection->maxPayload(), limit);
    // Size of a whole "echo" frame whose text is empty. It stands for later frames too, as long as
    // each new request ID has the same length.
    const qsizetype envelope = openclaw::encodeRequest(openclaw::newRequestID(), QStringLiteral("echo"),
                                                       QJsonObject{{QStringLiteral("p"), QString()}}).size();
    // Each 'x' adds one byte to the frame, so the padding makes up the difference: were the
    // envelope 90 bytes, size 200 would take 110 characters and size 201 would take 111. The limit
    // must stay above the envelope for this to work.
    auto sized = [&](qint64 size) { return QJsonObject{{QStringLiteral("p"), QString(size - envelope, QLatin1Char('x'))}}; };
    waitDone(call(connection, QStringLiteral("echo"), sized(limit)));
    EXPECT_EQ(waitError(call(connection, QStringLiteral("echo"), sized(limit + 1))),
              QStringLiteral("The OpenClaw request is larger than its frame limit."));
    // The frame of exactly 200 bytes arrived and the one of 201 did not, so the limit itself is
    // still allowed.
    EXPECT_EQ(gateway.calls().size(), 1);
    // JSON cannot express infinity. The request has to fail with an error instead of sending some
    // other value in its place.
    EXPECT_THROW(runSync(connection->request(QStringLiteral("echo"), QJsonObject{{QStringLiteral("n"), qInf()}})), EncodingError);
}

TEST_F(OpenClawConnectionTest, AGatewayCloseFailsEveryWaiterAndTheNextRequestShakesHandsAnew)
{
    auto connection = connect();
    // No handler answers "slow", so both requests stay open until the gateway drops the
    // connection.
    auto first = call(connection, QStringLiteral("slow"));
    auto second = call(connection, QStringLiteral("slow"));
    ASSERT_TRUE(waitUntil([&] { return gateway.calls().size() == 2; }));
    const OpenClawEvents subscription = connection->events();
    // Already waiting when the connection ends, to show that a reader is woken up and not left
    // hanging.
    auto events = observe(subscription.next());
    gateway.dropAll();
    EXPECT_EQ(waitError(first), QStringLiteral("OpenClaw disconnected."));
    EXPECT_EQ(waitError(second), QStringLiteral("OpenClaw disconnected."));
    ASSERT_TRUE(waitUntil([&] { return events->done; }));
    // For a subscriber the end of the connection is the end of its stream: next() gives an empty
    // optional, whereas the pending requests get an error.
    EXPECT_FALSE(events->error);
    EXPECT_FALSE(*events->value);

    gateway.on(QStringLiteral("ping"), [](const FakeOpenClawCall &call) { call.ok(); });
    waitDone(call(connection, QStringLiteral("ping")));
    // The same connection object is used again, so the second handshake shows that it recovers by
    // itself.
    EXPECT_EQ(gateway.handshakes(), 2);
}

TEST_F(OpenClawConnectionTest, EventsReachEverySubscriber)
{
    auto connection = connect();
    waitDone(observe(connection->ensureConnected()));
    const OpenClawEvents a = connection->events();
    // Kept in an optional so that this subscription can be ended before the other, further down.
    std::optional<OpenClawEvents> b = connection->events();
    {
        // Lives only to the end of the block; the count must fall with it, or ended subscriptions
        // would go on collecting events.
        const OpenClawEvents dropped = connection->events();
        EXPECT_EQ(connection->subscriberCount(), 3);
    }
    EXPECT_EQ(connection->subscriberCount(), 2);
    gateway.sendEvent(QStringLiteral("cron"), QJsonObject{{QStringLiteral("jobId"), QStringLiteral("j")}});
    // The event was sent once and is read twice: taking it from one subscription must leave it in
    // the other.
    for (const OpenClawEvents *channel : std::array<const OpenClawEvents *, 2>{&a, &*b}) {
        const std::optional<openclaw::Event> event = runSync(channel->next());
        ASSERT_TRUE(event);
        EXPECT_EQ(event->event, QStringLiteral("cron"));
    }
    b.reset();
    EXPECT_EQ(connection->subscriberCount(), 1);
}

TEST(OpenClawEndpoint, WebSocketAddresses)
{
    // Blanks around the address are cut off, the scheme is matched in any case, and http and https
    // become ws and wss.
    EXPECT_EQ(OpenClawConnection::webSocketURL(QStringLiteral(" HTTPS://127.0.0.1:1\n")).toString(), QStringLiteral("wss://127.0.0.1:1"));
    EXPECT_EQ(OpenClawConnection::webSocketURL(QStringLiteral("http://localhost:8")).toString(), QStringLiteral("ws://localhost:8"));
    EXPECT_EQ(OpenClawConnection::webSocketURL(QStringLiteral("WS://127.0.0.1:1")).scheme(), QStringLiteral("WS").toLower());
    for (const char *taken : {"ws://localhost:1", "ws://[::1]:1", "ws://127.9.0.1:1", "wss://192.0.2.7:1", "wss://gateway.example"})
        EXPECT_NO_THROW((void)OpenClawConnection::webSocketURL(QString::fromUtf8(taken))) << taken;
    // Not usable as an address at all, which is another kind of error than a well-formed address
    // that is refused. The kind is why the exception is caught here and not just expected.
    for (const char *invalid : {"ftp://127.0.0.1", "ws://", "no scheme", ""}) {
        try {
            (void)OpenClawConnection::webSocketURL(QString::fromUtf8(invalid));
            ADD_FAILURE() << invalid;
        } catch (const BackendError &error) {
            EXPECT_EQ(error.kind(), BackendError::Kind::invalidEndpoint) << invalid;
        }
    }
    // Well formed but unencrypted to another host. "localhost.example" is among them because the
    // host must match as a whole, not by how it begins.
    for (const char *clear : {"ws://192.0.2.7:1", "http://gateway.example:80", "ws://localhost.example"}) {
        try {
            (void)OpenClawConnection::webSocketURL(QString::fromUtf8(clear));
            ADD_FAILURE() << clear;
        } catch (const BackendError &error) {
            EXPECT_EQ(error.kind(), BackendError::Kind::unsupported) << clear;
        }
    }
}

TEST_F(OpenClawConnectionTest, ArtifactsComeOnlyFromTheGatewaysOrigin)
{
    gateway.serve("/files/a.txt", {200, "artifact"});
    // One byte over the limit, and this time the body really is sent.
    gateway.serve("/files/big", {200, QByteArray(OpenClawConnection::maxArtifactBytes + 1, 'x')});
    auto connection = connect(QStringLiteral("secret"));
    EXPECT_EQ(runSync(connection->downloadArtifact(QStringLiteral("/files/a.txt"))), QByteArray("artifact"));
    ASSERT_EQ(gateway.httpRequests().size(), 1);
    EXPECT_EQ(gateway.httpRequests().first().authorization, QByteArray("Bearer secret"));
    const QString port = QString::number(gateway.port());
    // Each address differs from the gateway's in one part: the host name, the scheme, the port.
    // "localhost" may well lead to the same server, but origins are compared as written, not by
    // where they resolve to.
    for (const QString &foreign : {QStringLiteral("http://localhost:%1/a").arg(port), QStringLiteral("https://127.0.0.1:%1/a").arg(port),
                                   QStringLiteral("http://127.0.0.1:1/a")}) {
        EXPECT_EQ(waitError(observe(connection->downloadArtifact(foreign))),
                  QStringLiteral("OpenClaw returned an artifact URL from another server."));
    }
    // Still the one request from before: a foreign address is refused before anything is sent, and
    // so before the token could go along.
    EXPECT_EQ(gateway.httpRequests().size(), 1);
    EXPECT_EQ(waitError(observe(connection->downloadArtifact(QStringLiteral("/missing")))),
              QStringLiteral("OpenClaw could not download the artifact."));
    EXPECT_FALSE(waitError(observe(connection->downloadArtifact(QStringLiteral("/files/big")))).isEmpty());

    // Without a token no Authorization header may be sent. The full address also shows that an
    // absolute URL is accepted when its origin is the gateway's.
    auto anonymous = connect();
    (void)runSync(anonymous->downloadArtifact(QStringLiteral("http://127.0.0.1:%1/files/a.txt").arg(port)));
    EXPECT_TRUE(gateway.httpRequests().last().authorization.isEmpty());
}

TEST_F(OpenClawConnectionTest, AnArtifactAnnouncedTooLargeIsRefusedBeforeItsBodyComes)
{
    // The head promises more than the limit and no body follows: only the announced size can refuse it.
    gateway.serve("/files/huge", {200, QByteArray(), OpenClawConnection::maxArtifactBytes + 1});
    auto connection = connect();
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(waitError(observe(connection->downloadArtifact(QStringLiteral("/files/huge")))),
              QStringLiteral("The OpenClaw artifact is too large to download."));
    EXPECT_LT(elapsed.elapsed(), 10000) << "refused on its head, not at the transfer's time-out";
}

// A gateway flooding events from a thread of its own, as a real one would: it
// writes as fast as the client takes them, for at most `limit`.
class FloodingOpenClawGateway
{
public:
    // `padding` characters of text in each event make it that much larger.
    explicit FloodingOpenClawGateway(std::chrono::milliseconds limit = 20s, int padding = 0)
    {
        // The thread must be running before the blocking call below, which would otherwise wait
        // for ever for a thread that handles no events.
        m_thread.start();
        m_context.moveToThread(&m_thread);
        // Gateway and timer are created on the thread that will run them, as Qt objects belong to
        // the thread that makes them. Blocking until this is done means that m_gateway is set when
        // the constructor returns, so endpoint() can be called right away.
        QMetaObject::invokeMethod(&m_context, [this, limit, padding] {
            m_gateway = new FakeOpenClawGateway;
            m_pump = new QTimer;
            m_pump->setInterval(0);
            // Shared with the timer's lambda, since it has to last from tick to tick. It starts on
            // the first tick, so the limit runs whether or not a client has come.
            auto ends = std::make_shared<QElapsedTimer>();
            QObject::connect(m_pump, &QTimer::timeout, [this, ends, limit, padding] {
                if (!ends->isValid())
                    ends->start();
                // The timer goes on ticking after the limit, but no longer writes.
                if (ends->elapsed() > limit.count())
                    return;
                const QJsonObject payload{{QStringLiteral("runId"), QStringLiteral("run-1")},
                                          {QStringLiteral("stream"), QStringLiteral("assistant")},
                                          {QStringLiteral("data"), QJsonObject{{QStringLiteral("delta"), QStringLiteral("flood")}}},
                                          {QStringLiteral("text"), QString(padding, u'x')}};
                // An estimate, not a measurement: 128 bytes for everything around the padding, so
                // 928 for a padding of 800.
                const qint64 frameBytes = 128 + padding;
                // Stops at 1 MiB unsent to return to the event loop, which has to run for the
                // sockets to be written out. The next tick fills up again what the client has
                // taken.
                while (m_gateway->establishedSockets() > 0 && m_gateway->unsentBytes() < 1024 * 1024) {
                    m_gateway->sendEvent(QStringLiteral("agent"), payload);
                    m_sent.fetch_add(frameBytes);
                }
            });
            m_pump->start();
        }, Qt::BlockingQueuedConnection);
    }

    // About the bytes of the events written so far.
    [[nodiscard]] qint64 sentBytes() const { return m_sent.load(); }

    // Undoes the constructor in reverse. Timer and gateway are deleted on their own thread, the
    // timer first because its lambda uses the gateway.
    ~FloodingOpenClawGateway()
    {
        QMetaObject::invokeMethod(&m_context, [this] {
            delete m_pump;
            delete m_gateway;
            // An object can be moved only from the thread it lives on, so this must happen here,
            // while the thread still runs. Afterwards the test's thread may destroy m_context.
            m_context.moveToThread(QCoreApplication::instance()->thread());
        }, Qt::BlockingQueuedConnection);
        // A QThread must not be destroyed while it runs, so the destructor waits for its end.
        m_thread.quit();
        m_thread.wait();
    }

    [[nodiscard]] QString endpoint() const { return m_gateway->endpoint(); }

private:
    QThread m_thread;
    QObject m_context;
    FakeOpenClawGateway *m_gateway = nullptr;
    QTimer *m_pump = nullptr;
    // Added to on the gateway's thread and read from the test's, hence atomic.
    std::atomic<qint64> m_sent{0};
};

TEST(OpenClawFlood, AGatewayFloodingEventsLeavesTheEventLoopRunning)
{
    ManualClock clock;
    FloodingOpenClawGateway flood;
    auto connection = OpenClawConnection::create(flood.endpoint(), QString(), fixedIdentity(), clock);
    runSync(connection->ensureConnected());
    OpenClawEvents events = connection->events();
    const auto received = std::make_shared<qint64>(0);
    // Captures nothing: parameters are kept in the coroutine's frame, while captures would stay in
    // the lambda object. The subscription is passed as a pointer and so has to outlive the loop,
    // which is why the test waits for `reading` at its end.
    const auto reader = [](const OpenClawEvents *events, std::shared_ptr<qint64> received) -> QCoro::Task<> {
        while (co_await events->next())
            ++*received;
    };
    auto reading = observe(reader(&events, received));
    EXPECT_TRUE(waitUntil([&] { return *received > 0; }));
    // Begins only once events are flowing, so that the time taken to connect does not count as a
    // gap.
    EventLoopHeartbeat heartbeat;
    runEventsFor(2000ms);
    const qint64 longest = heartbeat.longestGapMs();
    // Ends the subscription, upon which next() gives an empty optional and the reader's loop
    // finishes.
    events.reset();
    EXPECT_TRUE(waitUntil([&] { return reading->done; }));
    // Without this, a gateway that sent next to nothing would pass the check on the gaps too.
    EXPECT_GT(*received, 1000) << "the flood was read";
    EXPECT_LT(longest, 100) << "the event loop ran while events waited";
}

// What the client may have been sent before it gives up: its bound, one
// pump's worth, and what the kernel buffers on both ends of a loopback connection.
constexpr qint64 floodBytesBound = 48 * 1024 * 1024;

TEST(OpenClawFlood, ASubscriberThatFallsBehindEndsTheConnectionWithinItsBound)
{
    ManualClock clock;
    FloodingOpenClawGateway flood(20s, 800);
    auto connection = OpenClawConnection::create(flood.endpoint(), QString(), fixedIdentity(), clock);
    runSync(connection->ensureConnected());
    // Held, never read: a turn busy with something else while the gateway floods.
    const OpenClawEvents unread = connection->events();
    // Never answered, so it can end only with the connection, and its error then tells why that
    // was closed.
    auto waiting = observe(connection->request(QStringLiteral("status"), QJsonObject{}));
    EventLoopHeartbeat heartbeat;
    // Has two ways out, so a client that reads without bound ends the wait as well: at 928 bytes
    // an event, 48 MiB is passed after some 54,000 events.
    EXPECT_TRUE(waitUntil([&] { return waiting->done || flood.sentBytes() > floodBytesBound; }));
    const qint64 sent = flood.sentBytes();
    EXPECT_LT(sent, floodBytesBound) << "events piled up unread";
    ASSERT_TRUE(waitUntil([&] { return waiting->done; }, 1000ms)) << "a flood with no end ends the test";
    const QString address = OpenClawSocket::shownAddress(QUrl(flood.endpoint()));
    EXPECT_EQ(errorText(waiting->error),
              QStringLiteral("OpenClaw at %1 sent events faster than Nemba could read them (over 16 MB waiting), so Nemba "
                             "closed the connection.")
                  .arg(address));
    EXPECT_FALSE(connection->isConnected());
    EXPECT_LT(heartbeat.longestGapMs(), 100) << "the event loop ran while events waited";
}

// A WebSocket server on a thread of its own that writes text messages of
// `size` bytes to its one client as fast as it takes them.
class FloodingWebSocketServer
{
public:
    // Nothing is written until a client connects. The blocking call has the port known when the
    // constructor returns, so url() is valid from then on.
    explicit FloodingWebSocketServer(int size)
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(&m_context, [this, size] {
            m_server = new QWebSocketServer(QStringLiteral("flood"), QWebSocketServer::NonSecureMode);
            // No port is given, so the system picks a free one, and tests running side by side do
            // not collide.
            m_server->listen(QHostAddress::LocalHost);
            m_port = m_server->serverPort();
            m_pump = new QTimer;
            m_pump->setInterval(0);
            // The server is given as context object so that the lambda runs on its thread, where
            // the client socket and the timer live too.
            QObject::connect(m_server, &QWebSocketServer::newConnection, m_server, [this] {
                m_client = m_server->nextPendingConnection();
                m_pump->start();
            });
            const QString message(size, u'x');
            QObject::connect(m_pump, &QTimer::timeout, m_pump, [this, message] {
                // The client is checked on every pass because it may go away in the middle of the
                // flood, and the 1 MiB bound gives the event loop its turn.
                while (m_client && m_client->isValid() && m_client->bytesToWrite() < 1024 * 1024)
                    m_sent.fetch_add(m_client->sendTextMessage(message));
            });
        }, Qt::BlockingQueuedConnection);
    }

    ~FloodingWebSocketServer()
    {
        // Runs on the server's thread, to which these objects belong. The timer goes first, then
        // the server together with the client socket, its child.
        QMetaObject::invokeMethod(&m_context, [this] {
            delete m_pump;
            delete m_server;
            m_context.moveToThread(QCoreApplication::instance()->thread());
        }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    [[nodiscard]] QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_port)); }
    [[nodiscard]] qint64 sentBytes() const { return m_sent.load(); }

private:
    QThread m_thread;
    QObject m_context;
    QWebSocketServer *m_server = nullptr;
    // Turns null when the socket is deleted, which the pump checks before each message.
    QPointer<QWebSocket> m_client;
    QTimer *m_pump = nullptr;
    quint16 m_port = 0;
    std::atomic<qint64> m_sent{0};
};

// Tests the socket by itself, without a connection above it: receive() is not called until the
// flood is over, so all that arrives has to wait.
TEST(OpenClawFlood, MessagesNobodyReadsCloseTheSocketWithinItsBound)
{
    ManualClock clock;
    FloodingWebSocketServer flood(900);
    OpenClawSocket socket;
    runSync(socket.open(flood.url(), clock, 30s));
    qint64 mostWaiting = 0;
    EXPECT_TRUE(waitUntil([&] {
        // Sampled on each check of the condition, because the count is back at zero once the
        // socket has given up.
        mostWaiting = std::max(mostWaiting, socket.waitingBytes());
        return socket.messages().isFinished() || flood.sentBytes() > floodBytesBound;
    }));
    EXPECT_LT(flood.sentBytes(), floodBytesBound) << "messages piled up unread";
    // A message is counted whole when it comes in, so the one that crosses the limit may take the
    // count past it by its own 900 bytes.
    EXPECT_LE(mostWaiting, OpenClawSocket::maxWaiting + 900);
    EXPECT_EQ(socket.waitingBytes(), 0) << "what waited was let go";
    // Reading after the close must give the reason for it, not one of the messages that had been
    // waiting.
    try {
        (void)runSync(socket.receive(clock, 30s));
        ADD_FAILURE() << "a message was still read";
    } catch (const BackendError &error) {
        EXPECT_EQ(error.description(),
                  QStringLiteral("OpenClaw at %1 sent messages faster than Nemba could read them (over 16 MB "
                                 "waiting), so Nemba closed the connection.")
                      .arg(flood.url().toString()));
    }
}

TEST_F(OpenClawConnectionTest, AFrameThatIsNotTheGatewaysSaysWhoSentWhat)
{
    const struct
    {
        const char *name;
        // The binary case gives its length of 3 explicitly: its first byte is zero, and read as a
        // C string it would be empty.
        QByteArray bytes;
        bool binary;
        // The end of the error message, with the kind of frame and its size; {"type":"hello"} is
        // 16 bytes. The content itself is not repeated to the user.
        const char *what;
    } cases[] = {
        {"page", "<html>", false, "a text message that is not JSON (6 bytes)"},
        {"binary", QByteArray("\x00\x01\x02", 3), true, "a binary message that is not JSON (3 bytes)"},
        {"unknown frame", R"({"type":"hello"})", false, "a text message that is not a request, reply or event (16 bytes)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeOpenClawGateway hostile;
        // Answers the request with the raw frame in place of a reply. The handshake has gone well
        // by then, so the failure comes from this frame alone.
        hostile.on(QStringLiteral("status"), [&c](const FakeOpenClawCall &call) {
            if (c.binary)
                call.socket->sendBinaryMessage(c.bytes);
            else
                call.socket->sendTextMessage(QString::fromUtf8(c.bytes));
        });
        auto connection = OpenClawConnection::create(hostile.endpoint(), QString(), fixedIdentity(), clock);
        EXPECT_EQ(waitError(observe(connection->request(QStringLiteral("status"), QJsonObject{}))),
                  QStringLiteral("OpenClaw at %1 sent %2, so Nemba closed the connection.")
                      .arg(hostile.endpoint(), QString::fromLatin1(c.what)));
        EXPECT_FALSE(connection->isConnected());
    }
}

TEST(OpenClawTlsConnection, TrustsTheSystemOrWhatItIsGivenAndNothingElse)
{
    ManualClock clock;
    FakeOpenClawGateway gateway(nullptr, 0, FakeOpenClawGateway::Transport::tls);
    gateway.on(QStringLiteral("ping"), [](const FakeOpenClawCall &call) { call.ok(QJsonObject{{QStringLiteral("pong"), true}}); });
    ASSERT_TRUE(gateway.endpoint().startsWith(QStringLiteral("wss://127.0.0.1:")));

    // The system does not know the gateway's own certificate: the socket never carries the token.
    auto untrusted = OpenClawConnection::create(gateway.endpoint(), QString(), fixedIdentity(), clock);
    // Only the beginning is compared, which leaves the rest of the message free to carry the
    // cause.
    EXPECT_TRUE(waitError(observe(untrusted->request(QStringLiteral("ping"), QJsonObject{}))).startsWith(
        QStringLiteral("Nemba could not connect to OpenClaw")));
    EXPECT_EQ(gateway.handshakes(), 0);

    // A copy of the defaults, in which setCaCertificates() replaces the whole list: this
    // connection trusts the test certificate and no system authority.
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setCaCertificates({TestCertificate::loopback().certificate});
    auto trusted = OpenClawConnection::create(gateway.endpoint(), QString(), fixedIdentity(), clock, {ssl});
    auto reply = observe(trusted->request(QStringLiteral("ping"), QJsonObject{}));
    waitDone(reply);
    EXPECT_EQ(reply->value->toObject().value(QStringLiteral("pong")), QJsonValue(true));
    // One handshake for both connections together, so the untrusted one has not got through later
    // either.
    EXPECT_EQ(gateway.handshakes(), 1);
    EXPECT_TRUE(gateway.lastSignatureValid());
}
