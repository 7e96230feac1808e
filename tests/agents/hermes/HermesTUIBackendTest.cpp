/*
 * Exercises the Hermes backend around a gateway process: how failures turn into sentences, which
 * files it serves, how it ends, and how it orders overlapping work. Most tests launch a scripted
 * gateway and observe calls without blocking, so that several can be pending at once; they then
 * run the event loop with waitUntil or pumpEvents before reading an error or value. The gateway's
 * log supplies the process ids for checks on what is still running. Once a backend has ended it
 * stays ended, and later requests fail with the reason.
 */
#include "BackendError.h"
#include "HermesBackendHarness.h"
#include "HermesTUIConnectionError.h"
#include "LogCapture.h"
#include "QtPrinters.h"

#include "foundation/system/Log.h"
#include "services/BackendSpawnError.h"
#include "services/HermesTUIFramingError.h"
#include "services/JSONLineBuffer.h"
#include "services/LocalAgentFile.h"

#include <QJsonArray>
#include <QSaveFile>

#include <gtest/gtest.h>

#include <signal.h>

using namespace nemba;
using namespace nemba::test;

namespace {

const QJsonObject hermesTUIBackendOk = replyWith(QJsonObject{});

// Whether the process is gone (a zombie counts: it runs no more).
bool processEnded(const QString &pid)
{
    // A missing stat file means the process has gone and been reaped. This relies on Linux's
    // /proc.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The command name stands in parentheses and may itself contain spaces or a closing one, so
    // the search runs from the end. In "12 (a) b) Z 1" the last parenthesis is the one after b,
    // and the state letter Z is two places on.
    const qsizetype close = line.lastIndexOf(')');
    // A line without a parenthesis counts as still running, so an unreadable state cannot pass for
    // an ended process.
    return close >= 0 && line.mid(close + 2, 1) == "Z";
}

QString writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // An expect, because the assert form returns without a value and cannot be used in a function
    // that returns one. Opening for writing empties an existing file, and the bytes are flushed
    // when the QFile goes out of scope.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

} // namespace

TEST(HermesTUIBackendTest, wordsEveryFailureForUsers)
{
    const auto mapped = [](std::exception_ptr error) { return sentenceOf(HermesTUIBackend::hermesBackendError(error)); };
    // A blank gateway message is replaced by its code, while one with text is kept as it is,
    // spaces included. An exit is worded by whether the process left any output: blank output
    // gives the short sentence, other text follows on a new line. An error that is already a
    // BackendError keeps its wording.
    const struct
    {
        std::exception_ptr error;
        const char *sentence;
    } cases[] = {
        {std::make_exception_ptr(HermesTUIFailure(4018, QStringLiteral(" \n"), {})), "Hermes refused the request (code 4018)."},
        {std::make_exception_ptr(HermesTUIFailure(-32000, QStringLiteral(" No such session "), {})), " No such session "},
        {std::make_exception_ptr(HermesTUIConnectionError::timedOut(QStringLiteral("session.list"))),
         "Hermes did not answer session.list."},
        {std::make_exception_ptr(HermesTUIConnectionError::disconnected()), "The connection to Hermes ended."},
        {std::make_exception_ptr(HermesTUIConnectionError::closed()), "The connection to Hermes ended."},
        {std::make_exception_ptr(HermesTUIFramingError::lineTooLong()), "Hermes sent an unreadable reply."},
        {std::make_exception_ptr(BackendSpawnError::environmentDirectoryMissing(QStringLiteral("/h"))), "There is no Hermes home at /h."},
        {std::make_exception_ptr(BackendSpawnError::environmentDirectoryMissing(QString())), "The bot's launch names no Hermes home."},
        {std::make_exception_ptr(BackendSpawnError::launchFailed(QStringLiteral("No such file"))),
         "Hermes could not be started: No such file"},
        {std::make_exception_ptr(BackendSpawnError::exited(2, QStringLiteral("  "))), "Hermes exited (code 2) before serving."},
        {std::make_exception_ptr(BackendSpawnError::exited(-1, QStringLiteral("Traceback\n  boom"))),
         "Hermes exited (code -1).\nTraceback\n  boom"},
        {std::make_exception_ptr(BackendSpawnError::closed()), "The connection to Hermes ended."},
        {std::make_exception_ptr(BackendError::server(QStringLiteral("As it was."))), "As it was."},
    };
    for (const auto &entry : cases)
        EXPECT_EQ(mapped(entry.error), entry.sentence);
    const std::exception_ptr cancelled = std::make_exception_ptr(CancellationError());
    // Comparing exception pointers asks for the same exception object, not an equal one.
    // Cancellation and unknown errors must pass through untouched so that callers can still
    // recognize them.
    EXPECT_EQ(HermesTUIBackend::hermesBackendError(cancelled), cancelled);
    const std::exception_ptr other = testError("other");
    EXPECT_EQ(HermesTUIBackend::hermesBackendError(other), other);
}

TEST(HermesTUIBackendTest, loadsOnlyFilesInsideItsFolders)
{
    QTemporaryDir root;
    const QString inside = writeFile(root.filePath(QStringLiteral("work/out/chart.png")), "chart");
    const QString outside = writeFile(root.filePath(QStringLiteral("elsewhere/key.txt")), "secret");
    // The second folder does not exist, which must not stop files being served from the first.
    BackendHarness harness(scenario({}), {root.filePath(QStringLiteral("work")), root.filePath(QStringLiteral("missing"))});

    const auto load = [&](const QString &raw) {
        auto loaded = observe(harness.backend->loadFile(BackendFileHandle{raw}, QStringLiteral("s1")));
        EXPECT_TRUE(waitUntil([&] { return loaded->done; }));
        return loaded;
    };
    const auto served = load(*runSync(LocalAgentFile::makeHandle(inside)));
    ASSERT_FALSE(served->error) << sentenceOf(served->error).toStdString();
    EXPECT_EQ(*served->value, "chart");

    // This handle is well formed and its file exists, but it lies outside the folders. The answer
    // is the same as for a file that is gone, while text that is no handle at all gets a sentence
    // of its own.
    EXPECT_EQ(sentenceOf(load(*runSync(LocalAgentFile::makeHandle(outside)))->error), "That agent file is no longer available.");
    EXPECT_EQ(sentenceOf(load(QStringLiteral("not base64!"))->error), "The local agent returned an invalid file handle.");

    // A file that changed since its handle was made is gone as far as the handle goes.
    const QString changed = *runSync(LocalAgentFile::makeHandle(inside));
    // The content grows from 5 bytes to 17 while the path stays the same, so the path alone cannot
    // make the old handle valid.
    writeFile(inside, "a different chart");
    EXPECT_EQ(sentenceOf(load(changed)->error), "That agent file is no longer available.");
    // A started gateway logs its pid, so an empty log shows that loading files does not launch
    // one.
    EXPECT_TRUE(harness.log().isEmpty());
}

TEST(HermesTUIBackendTest, anExitedGatewayEndsEveryTurnAndEveryLaterRequest)
{
    // The turn gets some text but no completion, so it is still open when fake.poke makes the
    // process exit with code 2.
    BackendHarness harness(scenario(
        actions({gatewayReady}),
        {{QStringLiteral("session.resume"), actions({replyWith(QJsonObject{{"session_id", "h1"}})})},
         {QStringLiteral("prompt.submit"), actions({hermesTUIBackendOk, hermesAction("message.delta", QJsonObject{{"text", "x"}}, "h1")})},
         {QStringLiteral("fake.poke"), actions({QJsonObject{{"exit", 2}}})}}));
    auto running = observe(harness.backend->send(QStringLiteral("s1"), textInput("1"), UpdateLog().sink()));
    ASSERT_TRUE(harness.waitForMethod(QStringLiteral("prompt.submit")));
    // A second turn on the same session has to wait for the first, so it is still queued when the
    // gateway exits.
    auto waiting = observe(harness.backend->send(QStringLiteral("s1"), textInput("2"), UpdateLog().sink()));
    pumpEvents();
    EXPECT_FALSE(runSync(harness.backend->hasEnded()));

    // Sent on the connection directly, past the backend, to make the gateway exit at a chosen
    // moment.
    auto poke = observe(harness.connection->call(QStringLiteral("fake.poke")));
    ASSERT_TRUE(waitUntil([&] { return running->done && waiting->done && poke->done; }));
    const QString exited = QStringLiteral("Hermes exited (code 2) before serving.");
    // The turn that had begun is told its reply was cut short. The one still waiting never reached
    // the gateway and gets the exit reason instead.
    EXPECT_EQ(sentenceOf(running->error), "The bot stopped before finishing this reply.");
    EXPECT_EQ(sentenceOf(waiting->error), exited);
    EXPECT_TRUE(runSync(harness.backend->hasEnded()));

    const qsizetype sent = harness.requests().size();
    auto listed = observe(harness.backend->listSessions());
    auto created = observe(harness.backend->createSession(QStringLiteral("t"), std::nullopt));
    auto capabilities = observe(harness.backend->capabilities());
    ASSERT_TRUE(waitUntil([&] { return listed->done && created->done && capabilities->done; }));
    EXPECT_EQ(sentenceOf(listed->error), exited);
    EXPECT_EQ(sentenceOf(created->error), exited);
    EXPECT_EQ(sentenceOf(capabilities->error), exited);
    // The later calls fail without writing a request, and the ended backend does not start another
    // gateway for them.
    EXPECT_EQ(harness.requests().size(), sent);
}

TEST(HermesTUIBackendTest, theExitSentenceCarriesNoSecretsOfTheChild)
{
    const QString noted = QStringLiteral("hunter2-correct-horse");
    LogScrubber::noteSecret(noted);
    // The output comes before the exit so that it becomes part of the sentence. It holds two
    // secrets: one registered above and a key that was not, which has to be recognized by its
    // form.
    BackendHarness harness(scenario(actions(
        {gatewayReady,
         QJsonObject{{"stderr", QStringLiteral("Traceback: login with %1 failed; key sk-proj-a1b2c3d4e5f6g7h8\n").arg(noted)}},
         QJsonObject{{"exit", 2}}})));
    auto listed = observe(harness.backend->listSessions());
    ASSERT_TRUE(waitUntil([&] { return listed->done; }));
    const QString sentence = sentenceOf(listed->error);
    // The match stops before the key, so how that one is masked is left open; the checks below
    // only require that neither secret survives.
    EXPECT_TRUE(sentence.startsWith(QStringLiteral("Hermes exited (code 2).\nTraceback: login with [redacted] failed")))
        << sentence.toStdString();
    EXPECT_FALSE(sentence.contains(noted));
    EXPECT_FALSE(sentence.contains(QStringLiteral("a1b2c3d4e5f6g7h8"))) << sentence.toStdString();
}

TEST(HermesTUIBackendTest, shutdownStopsTheGatewayAndEverythingItStarted)
{
    // The gateway starts a child of its own, which stopping the gateway process alone could leave
    // behind.
    BackendHarness harness(scenario(actions({gatewayReady, QJsonObject{{"spawn", "600"}}}),
                                    {{QStringLiteral("session.list"), actions({replyWith(QJsonObject{})})}}));
    // Listing makes the gateway start, so that both pids are in the log read next.
    EXPECT_TRUE(runSync(harness.backend->listSessions()).isEmpty());
    const QStringList log = harness.log();
    const QStringList pids = log.filter(QRegularExpression(QStringLiteral("^pid: "))).replaceInStrings(QStringLiteral("pid: "), QString());
    const QStringList grandchildren =
        log.filter(QRegularExpression(QStringLiteral("^grandchild: "))).replaceInStrings(QStringLiteral("grandchild: "), QString());
    ASSERT_EQ(pids.size(), 1);
    ASSERT_EQ(grandchildren.size(), 1);
    // Without this, a grandchild that had already died would make the check after the shutdown
    // pass for nothing.
    ASSERT_FALSE(processEnded(grandchildren.first()));

    runSync(harness.backend->shutdown());
    // The gateway must be gone by the time shutdown returns. Its child is given a little longer to
    // disappear.
    EXPECT_TRUE(processEnded(pids.first()));
    EXPECT_TRUE(waitUntil([&] { return processEnded(grandchildren.first()); }));
    EXPECT_TRUE(runSync(harness.backend->hasEnded()));
    auto listed = observe(harness.backend->listSessions());
    ASSERT_TRUE(waitUntil([&] { return listed->done; }));
    EXPECT_EQ(sentenceOf(listed->error), "The connection to Hermes ended.");
}

// The gateway sends one line past the limit and floods on: the bot ends, and
// its shutdown still completes by the carrier's deadline, so the host can
// launch a fresh gateway for the next turn.
TEST(HermesTUIBackendTest, aGatewayFloodingPastTheLineLimitStillShutsDownByTheDeadline)
{
    // One character over the limit is the shortest line that must be refused. The 16 MiB that
    // follow keep the gateway writing after the backend has given up on it.
    const QJsonObject overLong{{"repeat", "x"}, {"count", qint64(JSONLineBuffer::maximumLineLength) + 1}};
    const QJsonObject floodOn{{"repeat", "y"}, {"count", 16 * 1024 * 1024}};
    // With a manual clock the shutdown deadline passes only when the test moves the time, so its
    // exact millisecond can be checked.
    BackendHarness harness(scenario(actions({gatewayReady}), {{QStringLiteral("session.list"), actions({overLong, floodOn})}}),
                           {}, CarrierClock::manual);
    auto listed = observe(harness.backend->listSessions());
    ASSERT_TRUE(waitUntil([&] { return listed->done; }, std::chrono::seconds(120)));
    EXPECT_EQ(sentenceOf(listed->error), "Hermes sent an unreadable reply.");
    EXPECT_TRUE(runSync(harness.backend->hasEnded()));
    const QStringList pids =
        harness.log().filter(QRegularExpression(QStringLiteral("^pid: "))).replaceInStrings(QStringLiteral("pid: "), QString());
    ASSERT_EQ(pids.size(), 1);
    // Nobody takes the rest: the carrier holds it back and the gateway blocks on its writes.
    ASSERT_TRUE(waitUntil([&] {
        return bytesWrittenBy(pids.first().toLongLong()) > JSONLineBuffer::maximumLineLength + BackendSpawnCarrier::unreadOutputHighMark;
    }));
    // Waits for the writes to stall: each pass notes the count and gives it 100 ms to change, and
    // the loop ends once it has not. Starting from -1, which no count equals, guarantees a first
    // pass.
    for (qint64 written = -1; written != bytesWrittenBy(pids.first().toLongLong());) {
        written = bytesWrittenBy(pids.first().toLongLong());
        (void)waitUntil([&] { return bytesWrittenBy(pids.first().toLongLong()) != written; }, std::chrono::milliseconds(100));
    }

    // Observed rather than run to its end, since the clock stands still until the next line moves
    // it.
    auto stopped = observe(harness.backend->shutdown());
    advanceAndSettle(harness.clock, BackendSpawnCarrier::defaultShutdownDeadline - std::chrono::milliseconds(1));
    // One millisecond before the deadline the blocked gateway still holds the shutdown up; the
    // last millisecond lets it finish, and without an error.
    EXPECT_FALSE(stopped->done);
    advanceAndSettle(harness.clock, std::chrono::milliseconds(1));
    ASSERT_TRUE(waitUntil([&] { return stopped->done; }, std::chrono::seconds(10)));
    EXPECT_FALSE(stopped->error);
    EXPECT_TRUE(waitUntil([&] { return processEnded(pids.first()); }));
}

TEST(HermesTUIBackendTest, aResumeRacingARunningTurnKeepsItsHandle)
{
    // The two resumes get different handles, h1 and then h2, so the title request shows which one
    // was kept. prompt.submit brings no completion, so the turn is still running when the second
    // arrives.
    BackendHarness harness(scenario(
        actions({gatewayReady}),
        {{QStringLiteral("session.resume"), calls({actions({replyWith(QJsonObject{{"session_id", "h1"}})}),
                                                    actions({replyWith(QJsonObject{{"session_id", "h2"}})})})},
         {QStringLiteral("session.title"), actions({hermesTUIBackendOk})},
         {QStringLiteral("prompt.submit"), actions({hermesTUIBackendOk})}}));
    // The rename resumes while the turn resumes too; the second handle arrives
    // after the turn holds the first.
    auto sent = observe(harness.backend->send(QStringLiteral("s1"), textInput("1"), UpdateLog().sink()));
    auto renamed = observe(harness.backend->renameSession(QStringLiteral("s1"), QStringLiteral("Named")));
    ASSERT_TRUE(waitUntil([&] { return renamed->done; }));
    ASSERT_TRUE(harness.waitForMethod(QStringLiteral("prompt.submit")));
    // The rename uses h1, not the h2 its own resume may have brought. Replacing the handle under a
    // running turn would part the turn from the events that name it.
    EXPECT_EQ(harness.params("session.title"), (QList<QJsonObject>{QJsonObject{{"session_id", "h1"}, {"title", "Named"}}}));
    // The turn has no completion scripted, so shutting down is what ends it.
    runSync(harness.backend->shutdown());
    ASSERT_TRUE(waitUntil([&] { return sent->done; }));
}

TEST(HermesTUIBackendTest, serializedRunsOneBodyAtATimeInArrivalOrder)
{
    BackendHarness harness(scenario({}));
    QStringList order;
    // Each body stops at its own gate, which lets the test decide when it finishes.
    std::vector<AsyncResult<void>> gates(3);
    const auto body = [&](int index) {
        // The captures live in this closure and not in the coroutine's frame, so the function
        // object has to outlive the suspended body. The index is copied because the parameter is
        // gone by the time the body runs.
        return std::function<QCoro::Task<int>()>([&, index]() -> QCoro::Task<int> {
            order.append(QStringLiteral("start %1").arg(index));
            co_await gates[index];
            order.append(QStringLiteral("end %1").arg(index));
            co_return index;
        });
    };
    const CancellationToken cancelledWhileWaiting = CancellationToken::create();
    auto first = observe(harness.backend->serialized<int>(body(0)));
    auto second = observe(harness.backend->serialized<int>(body(1), cancelledWhileWaiting));
    auto third = observe(harness.backend->serialized<int>(body(2)));
    pumpEvents();
    EXPECT_EQ(order, QStringList{"start 0"});

    cancelledWhileWaiting.cancel();
    pumpEvents();
    // Cancelling a waiting entry does not settle it at once; it keeps its place until the body
    // ahead has finished.
    EXPECT_FALSE(second->done);
    gates[0].resolve();
    ASSERT_TRUE(waitUntil([&] { return second->done; }));
    // When its turn comes it fails without running. Its gate is never opened, so had the body
    // started, the third would have been stuck behind it.
    EXPECT_TRUE(isCancellationFailure(second->error));
    gates[2].resolve();
    ASSERT_TRUE(waitUntil([&] { return third->done; }));
    EXPECT_EQ(*first->value, 0);
    EXPECT_EQ(*third->value, 2);
    // The second body left no trace, and the third began only after the first had ended.
    EXPECT_EQ(order, (QStringList{"start 0", "end 0", "start 2", "end 2"}));
}
