/*
 * Runs a HermesTUIConnection against a scripted gateway process and checks what its callers, its
 * event stream and its log receive. Calls wait for the ready event, go out as numbered JSON lines
 * and are matched to replies by id; when the connection ends, waiting calls fail with its reason.
 * Call timeouts follow the gateway's manual clock, while the process's output arrives in real time
 * and is awaited with waitUntil or runSync. Tests that time or cancel a call already sent
 * therefore first wait until its request has reached the gateway.
 */
#include "FakeHermesGateway.h"
#include "HermesTUIConnection.h"
#include "HermesTUIConnectionError.h"
#include "LogCapture.h"
#include "QtPrinters.h"

#include "foundation/async/Cancellation.h"
#include "foundation/time/ManualClock.h"
#include "services/BackendSpawnCarrier.h"
#include "services/BackendSpawnError.h"
#include "services/HermesTUIFramingError.h"
#include "services/JSONLineBuffer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;
using namespace std::chrono_literals;

namespace {

// Opens most of the scripts, because no request is written before this event has come.
const QJsonObject readyEvent = hermesAction("gateway.ready");

// Gives a copy of the error if it has the asked type. No error and an error of another type both
// give nullopt, so comparing the result with an expected error fails in either case.
template<typename Error>
std::optional<Error> errorOf(const std::exception_ptr &error)
{
    try {
        // Rethrowing a null pointer is undefined behaviour, so an absent error has to skip this.
        if (error)
            std::rethrow_exception(error);
    } catch (const Error &e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

// The error a task ends with, or null when it succeeds.
template<typename T>
std::exception_ptr hermesTUIConnectionFailureOf(QCoro::Task<T> task)
{
    try {
        (void)runSync(std::move(task), std::chrono::seconds(60));
    } catch (...) {
        // The pointer keeps the exception alive after the handler has ended, so the caller can
        // still inspect it with errorOf.
        return std::current_exception();
    }
    return nullptr;
}

} // namespace

TEST(HermesTUIConnectionTest, readyWaitersShareTheFirstReadyEvent)
{
    FakeGateway gateway(scenario(actions({hermesAction("gateway.ready", QJsonObject{{QStringLiteral("n"), 1}}),
                                          hermesAction("gateway.ready", QJsonObject{{QStringLiteral("n"), 2}})})));
    // Both callers start waiting before the event is awaited, so one event has to release the two
    // of them.
    auto first = observe(gateway.connection->ready());
    auto second = observe(gateway.connection->ready());
    ASSERT_TRUE(waitUntil([&] { return first->done && second->done; }));
    // Stops the test here if either wait failed, since the lines below read both values.
    ASSERT_TRUE(first->value && second->value);
    EXPECT_EQ(first->value->payload, R"({"n":1})");
    EXPECT_EQ(*first->value, *second->value);

    // Later callers get it at once; a second ready event is passed on but replaces nothing.
    Channel<HermesTUIEvent> events = gateway.connection->events();
    // The stream is asked for only after the first event has arrived and still begins with it, so
    // earlier events are kept for a later reader.
    EXPECT_EQ(runSync(events.next())->payload, R"({"n":1})");
    EXPECT_EQ(runSync(events.next())->payload, R"({"n":2})");
    EXPECT_EQ(runSync(gateway.connection->ready()).payload, R"({"n":1})");

    // The fake was started as the gateway module, in its folder, with its home.
    const QStringList log = gateway.log();
    EXPECT_TRUE(log.contains(QStringLiteral("argument: -m")));
    EXPECT_TRUE(log.contains(QStringLiteral("argument: tui_gateway.entry")));
    EXPECT_TRUE(log.contains(QStringLiteral("directory: ") + gateway.home()));
    EXPECT_TRUE(log.contains(QStringLiteral("environment: HERMES_HOME=") + gateway.home()));
}

TEST(HermesTUIConnectionTest, matchesRepliesAnsweredOutOfOrder)
{
    // "first" and "second" have no script and stay open. The request "third" sets off all three
    // replies in the order 3, 1, 2, so a connection that paired replies by arrival would hand them
    // to the wrong callers.
    FakeGateway gateway(scenario(actions({readyEvent}),
                                 {{QStringLiteral("third"),
                                   actions({replyWith(3), replyWith(QStringLiteral("one"), "first"),
                                            replyWith(QJsonValue::Null, "second")})}}));
    auto first = observe(gateway.connection->call(QStringLiteral("first")));
    auto second = observe(gateway.connection->call(QStringLiteral("second"), QJsonObject{{QStringLiteral("k"), true}}));
    auto third = observe(gateway.connection->call(QStringLiteral("third"), HermesTUINoParams()));
    ASSERT_TRUE(waitUntil([&] { return first->done && second->done && third->done; }));
    // A result is handed over as raw JSON, so a string keeps its quotes. A null result comes as
    // empty bytes and not as the text "null".
    EXPECT_EQ(first->value, QByteArray(R"("one")"));
    EXPECT_EQ(second->value, QByteArray());
    EXPECT_EQ(third->value, QByteArray("3"));

    // Compact lines, ids from 1, "params" always an object.
    QStringList requests = gateway.requests();
    // Sorting as text gives the order of the ids here because each line begins with its id and the
    // ids have one digit; from 10 on it no longer would.
    requests.sort();
    EXPECT_EQ(requests.join(u'\n').toStdString(),
              R"({"id":1,"jsonrpc":"2.0","method":"first","params":{}})"
              "\n"
              R"({"id":2,"jsonrpc":"2.0","method":"second","params":{"k":true}})"
              "\n"
              R"({"id":3,"jsonrpc":"2.0","method":"third","params":{}})");
}

TEST(HermesTUIConnectionTest, aLongLineDecodedAsideKeepsItsPlaceAmongTheShortOnes)
{
    // Well over the size decoded on the connection's own thread.
    const QString big(2 * 1024 * 1024, QLatin1Char('x'));
    // The text has 2,097,152 characters, and a short event stands on either side of it to show the
    // order.
    FakeGateway gateway(scenario(actions({readyEvent, hermesAction("message.delta", QJsonObject{{QStringLiteral("n"), 1}}),
                                          hermesAction("message.delta", QJsonObject{{QStringLiteral("text"), big}}),
                                          hermesAction("message.delta", QJsonObject{{QStringLiteral("n"), 3}})})));
    auto ready = observe(gateway.connection->ready());
    Channel<HermesTUIEvent> events = gateway.connection->events();
    EXPECT_EQ(runSync(events.next())->type, QStringLiteral("gateway.ready"));
    EXPECT_EQ(runSync(events.next())->payload, R"({"n":1})");
    // The short line behind this one is quick to decode, but it has to wait until the long one has
    // been delivered.
    const std::optional<HermesTUIEvent> large = runSync(events.next());
    ASSERT_TRUE(large);
    // The payload is the text plus the JSON around it, so it is longer than the text alone.
    EXPECT_GT(large->payload.size(), big.size());
    EXPECT_EQ(runSync(events.next())->payload, R"({"n":3})");
}

TEST(HermesTUIConnectionTest, timesCallsOutOnTheirOwnClocks)
{
    FakeGateway gateway(scenario(actions({readyEvent})));
    auto list = observe(gateway.connection->call(QStringLiteral("session.list")));
    auto prompt = observe(gateway.connection->call(QStringLiteral("prompt.submit")));
    // Both requests have to be out before the time moves, so that both limits count from the same
    // moment.
    ASSERT_TRUE(gateway.waitForRequests(2));

    // session.list has 30 s. The same step must leave prompt.submit waiting, as its limit belongs
    // to the method.
    advanceAndSettle(gateway.clock, 30s);
    ASSERT_TRUE(list->done);
    EXPECT_EQ(errorOf<HermesTUIConnectionError>(list->error), HermesTUIConnectionError::timedOut(QStringLiteral("session.list")));
    EXPECT_FALSE(prompt->done);

    // prompt.submit has 660 s: 30 s have gone by, and 630 s less 1 ms bring the clock to 659.999
    // s. The last millisecond tips it over, which pins the limit exactly.
    advanceAndSettle(gateway.clock, 630s - 1ms);
    EXPECT_FALSE(prompt->done);
    advanceAndSettle(gateway.clock, 1ms);
    ASSERT_TRUE(prompt->done);
    EXPECT_EQ(errorOf<HermesTUIConnectionError>(prompt->error),
              HermesTUIConnectionError::timedOut(QStringLiteral("prompt.submit")));
    // A timeout ends the one call and leaves the connection usable.
    EXPECT_FALSE(gateway.connection->ended());
}

TEST(HermesTUIConnectionTest, waitsForReadinessOnlyAsLongAsTheTimeout)
{
    // An empty script never sends the ready event, so the call runs out of time before it is
    // written. The error then names gateway.ready, what it was waiting for, and not the method
    // called.
    FakeGateway gateway(scenario({}));
    auto call = observe(gateway.connection->call(QStringLiteral("setup.status")));
    advanceAndSettle(gateway.clock, 30s);
    ASSERT_TRUE(call->done);
    EXPECT_EQ(errorOf<HermesTUIConnectionError>(call->error), HermesTUIConnectionError::timedOut(QStringLiteral("gateway.ready")));
    EXPECT_TRUE(gateway.requests().isEmpty());
}

TEST(HermesTUIConnectionTest, dropsTheReplyOfACancelledCall)
{
    LogCapture logs;
    // The late reply to "slow" is sent just ahead of the reply to "next", so it has to be dealt
    // with first.
    FakeGateway gateway(scenario(actions({readyEvent}),
                                 {{QStringLiteral("next"), actions({replyWith(1, "slow"), replyWith(2)})}}));
    const CancellationToken token = CancellationToken::create();
    auto slow = observe(gateway.connection->call(QStringLiteral("slow"), {}, token));
    // Cancelling earlier could stop the call before it was sent, and then there would be no late
    // reply to drop.
    ASSERT_TRUE(gateway.waitForRequests(1));
    token.cancel();
    pumpEvents();
    ASSERT_TRUE(slow->done);
    EXPECT_TRUE(errorOf<CancellationError>(slow->error));

    EXPECT_EQ(runSync(gateway.connection->call(QStringLiteral("next"))), "2");
    // Checked only now, because the result of "next" proves that the late reply has been read. It
    // is dropped in silence, not logged as a reply nobody asked for.
    EXPECT_TRUE(logs.lines().isEmpty());
}

TEST(HermesTUIConnectionTest, failuresReachTheirCallerAndUnattributedOnesAreLogged)
{
    LogCapture logs;
    const QJsonObject failure{{QStringLiteral("code"), -32601}, {QStringLiteral("message"), QStringLiteral("no such method")}};
    // "noise" sends three things nobody can be blamed for before its own reply: an error without
    // an id, a line that is no JSON, and a line that is JSON but an array instead of an object.
    FakeGateway gateway(scenario(
        actions({readyEvent}),
        {{QStringLiteral("bad"), actions({QJsonObject{{QStringLiteral("error"), failure}}})},
         {QStringLiteral("noise"),
          actions({QJsonObject{{QStringLiteral("line"), QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                                                    {QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), -32700}}}}}},
                   QJsonObject{{QStringLiteral("raw"), QStringLiteral("not json\n[1]\n")}}, replyWith(QStringLiteral("ok"))})}}));

    EXPECT_EQ(errorOf<HermesTUIFailure>(hermesTUIConnectionFailureOf(gateway.connection->call(QStringLiteral("bad")))),
              HermesTUIFailure(-32601, QStringLiteral("no such method"), {}));
    // The unattributed error is logged, malformed lines are skipped, the call still gets its reply.
    EXPECT_EQ(runSync(gateway.connection->call(QStringLiteral("noise"))), R"("ok")");
    // The list is compared whole, so it also shows that the two malformed lines leave no trace in
    // the log.
    EXPECT_EQ(logs.lines(), QStringList{QStringLiteral("com.quellbrook.nemba.hermes-tui-rpc: hermes tui rejected a frame: -32700")});
    EXPECT_FALSE(gateway.connection->ended());
}

TEST(HermesTUIConnectionTest, endsWithTheExitOfTheProcess)
{
    // The process leaves with code 2 while its caller still waits, so the call can only end
    // through the end of the connection.
    FakeGateway gateway(scenario(actions({readyEvent}), {{QStringLiteral("quit"), actions({QJsonObject{{QStringLiteral("exit"), 2}}})}}));
    auto waiting = observe(gateway.connection->call(QStringLiteral("quit")));
    ASSERT_TRUE(waitUntil([&] { return waiting->done; }));
    EXPECT_EQ(errorOf<BackendSpawnError>(waiting->error), BackendSpawnError::exited(2, QString()));
    EXPECT_EQ(errorOf<BackendSpawnError>(gateway.connection->ended()), BackendSpawnError::exited(2, QString()));
    // The event stream ends with the connection; a later finish keeps the first reason.
    Channel<HermesTUIEvent> events = gateway.connection->events();
    // What arrived before the end can still be read; only then does the stream give nothing.
    EXPECT_EQ(runSync(events.next())->type, "gateway.ready");
    EXPECT_FALSE(runSync(events.next()));
    gateway.connection->finish(std::make_exception_ptr(HermesTUIConnectionError::closed()));
    EXPECT_TRUE(errorOf<BackendSpawnError>(gateway.connection->ended()));
}

TEST(HermesTUIConnectionTest, anOutputEndingMidLineDisconnectsAndLaterCallsWriteNothing)
{
    LogCapture logs;
    // The raw text is the start of a reply to request 1 with no line end, and then the process
    // leaves with code 0. The half reply must not reach the caller, who gets an error instead.
    FakeGateway gateway(scenario(actions({readyEvent}),
                                 {{QStringLiteral("quit"), actions({QJsonObject{{QStringLiteral("raw"), QStringLiteral(R"({"id":1,"result":)")}},
                                                                    QJsonObject{{QStringLiteral("exit"), 0}}})}}));
    EXPECT_EQ(errorOf<HermesTUIConnectionError>(hermesTUIConnectionFailureOf(gateway.connection->call(QStringLiteral("quit")))),
              HermesTUIConnectionError::disconnected());
    EXPECT_EQ(logs.lines(), QStringList{QStringLiteral("com.quellbrook.nemba.hermes-tui-rpc: hermes tui stopped mid-frame")});

    // A call made after the end fails with the same reason as the one that was waiting.
    EXPECT_EQ(errorOf<HermesTUIConnectionError>(hermesTUIConnectionFailureOf(gateway.connection->call(QStringLiteral("later")))),
              HermesTUIConnectionError::disconnected());
    // Gives a wrongly queued write the chance to happen before the requests are counted; the one
    // request is "quit".
    pumpEvents();
    EXPECT_EQ(gateway.requests().size(), 1);
}

TEST(HermesTUIConnectionTest, aLineOverTheCeilingEndsTheConnection)
{
    // One character more than the limit of 67108864, which is 64 * 1024 * 1024.
    FakeGateway gateway(scenario(actions({readyEvent}),
                                 {{QStringLiteral("flood"), actions({QJsonObject{{QStringLiteral("repeat"), QStringLiteral("x")},
                                                                                 {QStringLiteral("count"), 67108865}}})}}));
    EXPECT_EQ(errorOf<HermesTUIFramingError>(hermesTUIConnectionFailureOf(gateway.connection->call(QStringLiteral("flood")))),
              HermesTUIFramingError::lineTooLong());
}

// Wherever one of the connection's own errors is shown as it stands, it reads
// as a sentence; the wire detail it leaves out is in the log.
TEST(HermesTUIConnectionTest, ItsErrorsReadAsSentencesWithTheDetailInTheLog)
{
    const QString logPrefix = QStringLiteral("com.quellbrook.nemba.hermes-tui-rpc: ");
    // A JSON-RPC error whose code and message are of the wrong types.
    const QJsonObject hostile{{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), QStringLiteral("x")},
                                                                    {QStringLiteral("message"), 5},
                                                                    {QStringLiteral("data"), QStringLiteral("trace")}}}};
    // Built from the connection's own limit, so the case stays one character over if that limit
    // changes. The cast selects the 64-bit integer form of QJsonValue.
    const QJsonObject overLong{{QStringLiteral("repeat"), QStringLiteral("x")},
                               {QStringLiteral("count"), qint64(JSONLineBuffer::maximumLineLength) + 1}};
    const struct
    {
        const char *what;
        QJsonArray answer; // to the call of "probe"; none leaves it waiting
        QString sentence;
        // Without the prefix, which is put in front when the lines are compared.
        QString logged;
    } cases[] = {
        {"a call nobody answers", {}, QStringLiteral("Hermes did not answer in time."),
         QStringLiteral("hermes tui got no answer to probe within 30 s")},
        {"an error with neither code nor message", actions({hostile}), QStringLiteral("Hermes refused the request (code 0)."),
         QStringLiteral("hermes tui refused request 1 with code 0 and no message; data: \"trace\"")},
        {"a line over the limit", actions({overLong}), QStringLiteral("The local agent sent a reply too long to read."),
         QStringLiteral("hermes tui sent a line longer than 67108864 bytes; the connection ends")},
    };
    // The code "x" is read as 0 and the message 5 as no message, so the sentence shows "code 0".
    // The attached data appears in the log line only.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each case keeps the lines of one from counting for the next. It is
        // made before the gateway, so it also catches what is logged during the start.
        LogCapture logs;
        FakeGateway gateway(scenario(actions({readyEvent}), {{QStringLiteral("probe"), c.answer}}));
        auto probe = observe(gateway.connection->call(QStringLiteral("probe")));
        ASSERT_TRUE(gateway.waitForRequests(1));
        // Without an answer only the clock can end the call, and it moves by the default timeout
        // of 30 s. In the other cases the answer ends the call while the clock stands still.
        if (c.answer.isEmpty())
            advanceAndSettle(gateway.clock, HermesTUIConnection::defaultTimeout);
        // These are seconds of real time, unlike the step above: the long line has to pass through
        // the process in full.
        ASSERT_TRUE(waitUntil([&] { return probe->done; }, 120s));
        ASSERT_TRUE(probe->error);
        EXPECT_EQ(describeError(probe->error), c.sentence);
        EXPECT_EQ(logs.lines(), QStringList{logPrefix + c.logged});
    }
}
