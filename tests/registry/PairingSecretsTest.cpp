// Pairing secrets that cannot be stored or read, and secrets kept out of every log line.

#include "RegistryTestSupport.h"

#include "PairingSecretError.h"

#include "BackendError.h"
#include "foundation/system/Log.h"
#include "foundation/system/ScrubbingMessageHandler.h"
#include "services/BackendSpawnCarrier.h"

#include <QLoggingCategory>
#include <QMutex>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

// The helpers work on the fixture's fakes beneath the registry: nodes() decides which machine a
// ticket resolves to, and storedSecret() looks at what was really written instead of what the
// registry holds in memory. The tests call nodes() before they make a registry, so its tickets
// resolve from the start.
class PairingSecretsTest : public RegistryFixture
{
protected:
    // Computers on nodes: ticket "t<n>" names node "n<n>".
    void nodes(std::initializer_list<int> numbers)
    {
        for (int n : numbers)
            transport->nodeIDs.insert(QStringLiteral("t%1").arg(n), QStringLiteral("n%1").arg(n));
    }

    // Secrets are kept as base64 text, so "s1" is held as "czE=" and decoded here. No item gives
    // nullopt, which is not the same as an item holding an empty secret.
    [[nodiscard]] std::optional<QByteArray> storedSecret(const QString &computerID)
    {
        const auto text = credentials->peek(BackendStore::computerSecretAccount(computerID));
        if (!text)
            return std::nullopt;
        return QByteArray::fromBase64(text->toLatin1());
    }
};

// Every line Qt's logging sees (all of Nemba's categories at debug) and every
// line the forwarding hook hands on, while it lives.
class EveryLogLine
{
public:
    EveryLogLine()
    {
        // Set before the handler goes in, because handle() finds its object only through this
        // pointer. Just one capture can live at a time: a second would take the pointer over and
        // clear it when it ends.
        instance() = this;
        QLoggingCategory::setFilterRules(QStringLiteral("com.quellbrook.nemba.*.debug=true"));
        m_previous = qInstallMessageHandler(&EveryLogLine::handle);
        // The "forwarded" prefix keeps lines from the hook apart from lines of the message
        // handler, so a test can check both routes. The hook holds `this` and must be removed
        // before the object goes.
        LogForwarding::install([this](LogLevel, const char *category, const QString &message) {
            append(QStringLiteral("forwarded %1: %2").arg(QString::fromUtf8(category), message));
        });
    }
    // Takes things down in the order that keeps late messages harmless: the hook and the handler
    // go first, and the pointer they lead to is cleared last.
    ~EveryLogLine()
    {
        LogForwarding::install({});
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
        instance() = nullptr;
    }
    // The static pointer and the hook both hold this object's address, so a copy would not be the
    // one receiving lines.
    EveryLogLine(const EveryLogLine &) = delete;
    EveryLogLine &operator=(const EveryLogLine &) = delete;

    [[nodiscard]] QStringList lines() const
    {
        // Qt calls the handler on whichever thread logs, so reading takes the same lock as
        // append() and returns a copy of the list.
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }

private:
    // Qt's handler is a plain function pointer without a context argument, so the current capture
    // has to be reachable through a static.
    static EveryLogLine *&instance()
    {
        static EveryLogLine *current = nullptr;
        return current;
    }
    static void handle(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        if (EveryLogLine *capture = instance())
            capture->append(QStringLiteral("%1: %2").arg(QString::fromUtf8(context.category), message));
    }
    void append(const QString &line)
    {
        QMutexLocker lock(&m_mutex);
        m_lines.append(line);
    }

    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_lines;
};

// Reads the stream to its end; true when it ended with an error.
QCoro::Task<bool> endsWithError(Channel<QByteArray> stream)
{
    // The channel is a by-value parameter, so the coroutine keeps it alive across its suspensions.
    QByteArray output;
    try {
        while (auto chunk = co_await stream.next())
            output += *chunk;
    } catch (...) {
        // Any exception counts, whatever its type. A stream that simply runs out leaves the loop
        // on an empty next() and gives false.
        co_return true;
    }
    co_return false;
}

} // namespace

// Four ways of storing a secret are tried against a failing credential store. Each must throw
// PairingSecretError and leave both lists as they were, so each attempt starts from the same state
// as the one before.
TEST_F(PairingSecretsTest, PairingOrRebindingFailsAndChangesNothingWhenTheSecretCannotBeStored)
{
    nodes({1, 2, 3});
    const PairedComputer studio = computer(QStringLiteral("n1"), QStringLiteral("Studio"), QStringLiteral("t1"), "s1");
    const BackendConfiguration bot = managedBot(QStringLiteral("n1"), QStringLiteral("a"));
    seed({bot}, {studio});
    const auto registry = makeRegistry();
    // Switched on only after the registry is made, so that it has loaded "s1" normally and just
    // the later writes fail.
    credentials->everythingFails = true;

    // The second entry brings the id "X", but its ticket "t1" names node "n1", so it is the known
    // machine paired again. The last keeps the id "n1" while its ticket "t3" names node "n3", so
    // it is a move.
    const struct
    {
        const char *what;
        std::function<void()> attempt;
    } attempts[] = {
        {"a new pairing", [&] { runSync(registry->addPairedComputer(computer(QStringLiteral("n2"), QStringLiteral("Laptop"), QStringLiteral("t2"), "s2"))); }},
        {"the same machine paired again", [&] { runSync(registry->addPairedComputer(computer(QStringLiteral("X"), QStringLiteral("Studio"), QStringLiteral("t1"), "s9"))); }},
        {"a new secret in place", [&] { runSync(registry->updatePairedComputer(computer(QStringLiteral("n1"), QStringLiteral("Studio"), QStringLiteral("t1"), "s9"), false)); }},
        {"a move onto another machine", [&] { runSync(registry->updatePairedComputer(computer(QStringLiteral("n1"), QStringLiteral("Studio"), QStringLiteral("t3"), "s9"), false)); }},
    };
    for (const auto &attempt : attempts) {
        try {
            attempt.attempt();
            // Non-fatal, so the remaining attempts still run and are reported under their own
            // names.
            ADD_FAILURE() << attempt.what << " reported success";
        } catch (const PairingSecretError &error) {
            EXPECT_TRUE(error.description().contains(QStringLiteral("keyring"))) << attempt.what;
        }
        // PairedComputer equality includes the secret, so this also shows that "s9" was not kept
        // in memory after the failed write.
        EXPECT_EQ(registry->pairedComputers(), QList<PairedComputer>{studio}) << attempt.what;
        EXPECT_EQ(registry->configurations(), QList<BackendConfiguration>{bot}) << attempt.what;
    }
    // Queued work runs first; otherwise an unpair request still waiting to be sent would go
    // unnoticed. Joining the log catches an unpair of any computer, not just "n1".
    pumpEvents();
    EXPECT_FALSE(transport->log.join(QLatin1Char('\n')).contains(QStringLiteral("unpair")));
    EXPECT_TRUE(credentials->deletes.isEmpty());

    // The next launch finds everything as it was, secret included.
    credentials->everythingFails = false;
    const Reloaded again = reload();
    EXPECT_EQ(again.pairedComputers, QList<PairedComputer>{studio});
    EXPECT_EQ(again.configurations, QList<BackendConfiguration>{bot});
    EXPECT_EQ(storedSecret(QStringLiteral("n1")), QByteArrayLiteral("s1"));
    // Exactly one account remains, so no attempt left an item behind for "n2", "n3" or "X".
    EXPECT_EQ(credentials->accounts(), QStringList{BackendStore::computerSecretAccount(QStringLiteral("n1"))});
}

TEST_F(PairingSecretsTest, ARebindWhoseSecretIsStoredSurvivesTheRestart)
{
    nodes({1, 3});
    seed({}, {computer(QStringLiteral("n1"), QStringLiteral("Studio"), QStringLiteral("t1"), "s1")});
    const auto registry = makeRegistry();

    // The task is not waited for, so the checks below hold only if the list and the credential
    // store have changed by the time the call returns.
    registry->updatePairedComputer(computer(QStringLiteral("n1"), QStringLiteral("Studio"), QStringLiteral("t3"), "s3"), false);

    ASSERT_EQ(registry->pairedComputers().size(), 1);
    // The id after the move is read back from the registry, since the record need not keep the
    // "n1" it was passed with.
    const PairedComputer moved = registry->pairedComputers().first();
    EXPECT_EQ(storedSecret(moved.id), QByteArrayLiteral("s3"));
    // The old pairing's secret went with it; the new one was written once.
    EXPECT_EQ(storedSecret(QStringLiteral("n1")), std::nullopt);
    // seed() emptied the write list, so the count covers this rebind alone.
    EXPECT_EQ(credentials->writes.count(BackendStore::computerSecretAccount(moved.id)), 1);
    // The next launch finds it (under the id its ticket names) with its secret.
    const QList<PairedComputer> again = reload().pairedComputers;
    ASSERT_EQ(again.size(), 1);
    EXPECT_EQ(again.first().ticket, QStringLiteral("t3"));
    EXPECT_EQ(again.first().secret, QByteArrayLiteral("s3"));
}

TEST_F(PairingSecretsTest, UnpairingWithAnUnreadableSecretDeletesTheItemButCannotTellTheComputer)
{
    nodes({1, 2});
    seed({}, {computer(QStringLiteral("n1"), QStringLiteral("Studio"), QStringLiteral("t1"), "s1"),
              computer(QStringLiteral("n2"), QStringLiteral("Laptop"), QStringLiteral("t2"), "s2")});
    const QString locked = BackendStore::computerSecretAccount(QStringLiteral("n1"));
    // Marked after seed() has written the secret and before the registry loads, so loading meets
    // an item that exists but can't be read. The computer is still listed, as the size check
    // shows.
    credentials->unreadable.insert(locked);
    const auto registry = makeRegistry();
    ASSERT_EQ(registry->pairedComputers().size(), 2);

    // False means the computer could not be told. The record and the credential item go all the
    // same, so an unreadable item can't block unpairing.
    EXPECT_FALSE(registry->removePairedComputer(QStringLiteral("n1")));
    pumpEvents();
    EXPECT_FALSE(transport->log.contains(QStringLiteral("unpair n1")));
    EXPECT_TRUE(credentials->deletes.contains(locked));
    EXPECT_EQ(credentials->peek(locked), std::nullopt);

    // With its secret at hand the computer is told.
    EXPECT_TRUE(registry->removePairedComputer(QStringLiteral("n2")));
    pumpEvents();
    EXPECT_TRUE(transport->log.contains(QStringLiteral("unpair n2")));
    EXPECT_TRUE(credentials->accounts().isEmpty());
    EXPECT_TRUE(reload().pairedComputers.isEmpty());
}

TEST_F(PairingSecretsTest, AStoredSecretReachesNoLogLine)
{
    // Shaped like nothing a pattern would catch: only knowing the value redacts it.
    const QString canary = QStringLiteral("canary Qv7 plain words");
    const QString nextKey = QStringLiteral("second canary 4Kx");
    const BackendConfiguration bot = directBot(QStringLiteral("d1"));
    // Needed to reach the back end the registry builds and give it a failure below.
    buildFreshInstances();
    seed({bot});
    credentials->put(canary, keyAccount(QStringLiteral("d1")));

    // Declared before the registry, so it also captures what is logged while the registry loads,
    // and it outlives the registry.
    EveryLogLine log;
    const auto registry = makeRegistry();

    // A failing connection whose server echoes the key.
    registry->setStatus(BackendConnectionStatus::connected(QStringLiteral("m")), bot.id, StatusChangeReason::liveTraffic);
    // The capabilities() call makes the supervised back end build its instance; without it
    // `instances` would be empty and there would be nothing to set the failure on.
    const std::shared_ptr<AgentBackend> supervised = registry->backend(bot.id);
    (void)runSync(supervised->capabilities());
    ASSERT_FALSE(instances.isEmpty());
    instances.last()->failure = std::make_exception_ptr(
        BackendError::unreachable(QStringLiteral("HTTP 401: Incorrect API key provided: ") + canary));
    EXPECT_TRUE(failureOf(supervised->listSessions()));

    // A failing write of a new key, then a server that echoes that one.
    credentials->unwritable.insert(keyAccount(QStringLiteral("d1")));
    registry->updateDirectConfiguration(bot, nextKey);
    // The failure above took the agent offline, so it is set to connected again to give the next
    // call a new "went offline" transition to log.
    registry->setStatus(BackendConnectionStatus::connected(QStringLiteral("m")), bot.id, StatusChangeReason::liveTraffic);
    registry->markAgentOffline(bot.id, QStringLiteral("rejected key ") + nextKey, StatusChangeReason::checkFailed);

    // A failing child process that prints the key to standard error.
    BackendProcessTarget target;
    target.executable = QStringLiteral("/bin/sh");
    // The script writes the key twice to standard error, once after a flag and once alone on a
    // line, then exits with 4. The key reaches the shell through its environment, so the argument
    // list doesn't contain it.
    target.arguments = {QStringLiteral("-c"), QStringLiteral("printf 'starting with --api-key %s\\n%s\\n' \"$KEY\" \"$KEY\" >&2; exit 4")};
    target.environment.insert(QStringLiteral("KEY"), canary);
    const auto carrier = BackendSpawnCarrier::create(target, {}, {}, clock);
    EXPECT_TRUE(runSync(endsWithError(carrier->start())));
    pumpEvents();

    const QStringList lines = log.lines();
    const QString all = lines.join(QLatin1Char('\n'));
    // A fragment from the middle of each key is searched for, so a partly redacted key fails as
    // well.
    EXPECT_FALSE(all.contains(QStringLiteral("Qv7"))) << all.toStdString();
    EXPECT_FALSE(all.contains(QStringLiteral("4Kx"))) << all.toStdString();
    // The lines that would have carried the secrets were written, redacted.
    EXPECT_TRUE(all.contains(QStringLiteral("went offline: HTTP 401: Incorrect API key provided: [redacted]"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("went offline: rejected key [redacted]"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("backend process ended: "))) << all.toStdString();
    // Shows that the forwarding hook was really receiving lines; without this, the absence checks
    // would pass for that route even if nothing had been forwarded.
    EXPECT_TRUE(all.contains(QStringLiteral("forwarded com.quellbrook.nemba.backends: agent d1 went offline"))) << all.toStdString();
}

TEST_F(PairingSecretsTest, ALineThatBypassesTheLogFacadeIsScrubbedToo)
{
    const QString canary = QStringLiteral("canary Zt9 plain words");
    seed({directBot(QStringLiteral("d1"))});
    credentials->put(canary, keyAccount(QStringLiteral("d1")));
    const auto registry = makeRegistry();

    EveryLogLine log;
    // Installed after the capture, so the scrubber sits in front of it and the capture receives
    // what the scrubber hands on. The scrubber is given no key here and must know it already.
    installScrubbingMessageHandler();
    qWarning("a component quoted %s", qPrintable(canary));
    // Takes the scrubber off before `log` ends and puts the earlier handler back.
    qInstallMessageHandler(nullptr);

    const QString all = log.lines().join(QLatin1Char('\n'));
    EXPECT_TRUE(all.contains(QStringLiteral("a component quoted [redacted]"))) << all.toStdString();
    EXPECT_FALSE(all.contains(QStringLiteral("Zt9"))) << all.toStdString();
}

TEST_F(PairingSecretsTest, AnotherCodeOfAComputerLinkedRightNowKeepsItsLink)
{
    nodes({1});
    const BackendConfiguration bot = managedBot(QStringLiteral("n1"), QStringLiteral("a"));
    seed({bot}, {computer(QStringLiteral("n1"), QStringLiteral("Studio"), QStringLiteral("t1"), "s1")});
    const auto registry = makeRegistry();
    // Each round pairs ticket "t1" again under the id "X", which resolves to "n1". Each uses a
    // secret of its own, so the second round can't pass on what the first one stored.
    for (const bool linked : {true, false}) {
        SCOPED_TRACE(linked);
        // Without this, entries from the first round could decide the second round's check.
        transport->log.clear();
        registry->setComputerStatus(linked ? PairedComputerStatus::connected() : PairedComputerStatus::unknown(),
                                    QStringLiteral("n1"), StatusChangeReason::checkSucceeded);
        const QByteArray secret = linked ? QByteArrayLiteral("s2") : QByteArrayLiteral("s3");
        runSync(registry->addPairedComputer(computer(QStringLiteral("X"), QStringLiteral("Studio"), QStringLiteral("t1"), secret)));
        EXPECT_EQ(storedSecret(QStringLiteral("n1")), secret);
        // Linked: "s2" is stored and the connection stays. Not linked: "s3" is stored and the log
        // must hold "removeConnection n1".
        EXPECT_EQ(transport->log.contains(QStringLiteral("removeConnection n1")), !linked);
    }
}
