// A routine of an OpenClaw agent run now on a fake gateway that reports the
// run as a gateway does (its start, then its duration; a run session without a
// status, touched after the start): the service delivers the answer once the
// run has ended, into the routine's chat or into the bot's own chat.
#include "RoutineTestSupport.h"

#include "FakeOpenClawCron.h"
#include "FakeOpenClawGateway.h"
#include "OpenClawBackend.h"
#include "OpenClawDeviceIdentity.h"

namespace nemba::test {
namespace {

class OpenClawRoutineDeliveryTest : public RoutineServiceFixture
{
protected:
    FakeOpenClawGateway gateway;
    FakeOpenClawCron cron{gateway};
    std::shared_ptr<OpenClawBackend> claw;

    void SetUp() override
    {
        cron.runTime = std::chrono::milliseconds(120);
        cron.serveSessions();
        claw = OpenClawBackend::create(BackendID{QStringLiteral("claw")},
                                       BackendDescriptor{BackendKind::openclaw(), QStringLiteral("Claw"), QString()},
                                       gateway.endpoint(), QString(), QStringLiteral("main"),
                                       [] { return *OpenClawDeviceIdentity::fromPrivateKey(QByteArray(32, '\x07')); },
                                       clock);
        makeRegistry({claw});
        makeService();
    }

    void TearDown() override
    {
        RoutineServiceFixture::TearDown();
        claw.reset();
        pumpEvents();
    }

    void runNow(const QString &jobID)
    {
        const int before = cron.finishedRuns();
        runSync(claw->runRoutine(jobID));
        ASSERT_TRUE(waitUntil([&] { return cron.finishedRuns() > before; }));
    }
};

QJsonObject job(const char *id, const char *name, std::optional<QString> sessionKey = std::nullopt)
{
    QJsonObject made{{QStringLiteral("id"), QString::fromLatin1(id)},
                     {QStringLiteral("name"), QString::fromLatin1(name)},
                     {QStringLiteral("payload"), QJsonObject{{QStringLiteral("kind"), QStringLiteral("agentTurn")},
                                                             {QStringLiteral("message"), QStringLiteral("Go")}}}};
    if (sessionKey)
        made.insert(QStringLiteral("sessionKey"), *sessionKey);
    return made;
}

} // namespace

TEST_F(OpenClawRoutineDeliveryTest, AFinishedRunIsDeliveredIntoItsChatAndTheBotsOwnChat)
{
    cron.addJob(job("news", "Morning news", QStringLiteral("agent:main:s1")));
    cron.addJob(job("digest", "Digest"));
    target->sessionChats.insert(QStringLiteral("agent:main:s1"), QStringLiteral("chat-1"));

    runNow(QStringLiteral("news"));
    runNow(QStringLiteral("digest"));
    runSync(service->sweep());

    EXPECT_EQ(target->deliveredIDs(),
              (QStringList{QStringLiteral("chat-1:scheduled-run-agent:main:cron:news:run:news-session-1"),
                           QStringLiteral("dm:scheduled-run-agent:main:cron:digest:run:digest-session-2")}));
    ASSERT_FALSE(target->delivered.isEmpty());
    EXPECT_EQ(target->delivered.first().second.content, cron.answer);

    // Read once: the next sweep finds them in the chats and asks for no history.
    const qsizetype historyReads = gateway.methodsCalled().count(QStringLiteral("chat.history"));
    sweepAgain();
    EXPECT_EQ(target->delivered.size(), 2);
    EXPECT_EQ(gateway.methodsCalled().count(QStringLiteral("chat.history")), historyReads);
}

} // namespace nemba::test
