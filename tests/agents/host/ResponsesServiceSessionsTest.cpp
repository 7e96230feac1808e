#include "HostTestSupport.h"

#include "records/NembaModel.h"

#include "BackendError.h"
#include "foundation/system/Log.h"

#include <QMutex>

using namespace nemba;
using namespace nemba::test;

namespace {

// Every forwarded line, info included, as "<category>: <message>".
class InfoLog
{
public:
    InfoLog()
    {
        LogForwarding::install([this](LogLevel, const char *category, const QString &message) {
            QMutexLocker lock(&m_mutex);
            m_lines.append(QString::fromUtf8(category) + QStringLiteral(": ") + message);
        });
    }
    ~InfoLog() { LogForwarding::install({}); }
    InfoLog(const InfoLog &) = delete;
    InfoLog &operator=(const InfoLog &) = delete;

    [[nodiscard]] QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }

private:
    mutable QMutex m_mutex;
    QStringList m_lines;
};

class ServiceSessions : public HostFixture
{
protected:
    std::shared_ptr<Collected<NembaSession>> create(const QString &key, const QString &owner = QStringLiteral("local"),
                                                    std::optional<QString> title = std::nullopt,
                                                    const QString &agent = QStringLiteral("agent"))
    {
        return collect(service.createSession(NembaSessionCreate{agent, std::move(title), std::nullopt}, key, owner));
    }

    QStringList creations() const
    {
        QStringList lines;
        for (const std::shared_ptr<ScriptedBackend> &built : made)
            lines += built->log.filter(QStringLiteral("createSession"));
        return lines;
    }

    static BackendSession listed(const QString &id, const QString &title)
    {
        BackendSession session;
        session.id = id;
        session.title = title;
        return session;
    }
};

} // namespace

TEST_F(ServiceSessions, CapabilitiesCarryTheFixedDocumentAndOneModelWhenNoneIsListed)
{
    prepare = [](ScriptedBackend &backend) {
        backend.capabilityDocument.model = QStringLiteral("hermes-3");
        backend.capabilityDocument.routines = true;
    };
    const auto document = settled(service.capabilities(QStringLiteral("agent")));
    ASSERT_TRUE(document->value) << errorText(document->error).toStdString();
    const NembaCapabilities &capabilities = *document->value;

    EXPECT_EQ(capabilities.object, QStringLiteral("nemba:capabilities"));
    EXPECT_EQ(capabilities.agentID, QStringLiteral("agent"));
    ASSERT_EQ(capabilities.models.size(), 1);
    EXPECT_EQ(capabilities.models.first(),
              (NembaModel{QStringLiteral("hermes-3"), QStringLiteral("hermes-3"), std::nullopt, std::nullopt, true, {}, false}));
    EXPECT_EQ(capabilities.commands, QList<NembaCommand>());
    const QMap<QString, bool> features{
        {QStringLiteral("sessions"), true},         {QStringLiteral("files"), true},
        {QStringLiteral("routines"), true},         {QStringLiteral("routine_management"), false},
        {QStringLiteral("cancellation"), true},     {QStringLiteral("stream_resume"), true},
        {QStringLiteral("output_replacement"), true}, {QStringLiteral("approvals"), false},
        {QStringLiteral("session_configuration"), true},
    };
    EXPECT_EQ(capabilities.features, features);
    EXPECT_EQ(capabilities.limits.value(QStringLiteral("file_bytes")).toJson(), QJsonValue(104857600.0));
    EXPECT_EQ(capabilities.limits.value(QStringLiteral("file_cache_bytes")).toJson(), QJsonValue(2147483648.0));
    EXPECT_EQ(capabilities.limits.value(QStringLiteral("file_ttl_seconds")).toJson(), QJsonValue(604800.0));
    EXPECT_EQ(capabilities.endpoints.size(), 9);
    EXPECT_EQ(capabilities.endpoints.value(QStringLiteral("run_routine")),
              (NembaEndpoint{QStringLiteral("POST"), QStringLiteral("/v1/nemba/routines/{routine_id}/run")}));
    EXPECT_EQ(capabilities.endpoints.value(QStringLiteral("update_routine")).method, QStringLiteral("PATCH"));
}

TEST_F(ServiceSessions, ListsByExactOriginAndConvertsSessions)
{
    prepare = [](ScriptedBackend &backend) {
        BackendSession routine = listed(QStringLiteral("s1"), QStringLiteral("Nightly"));
        routine.origin = BackendSessionOrigin::routine;
        routine.isFinished = true;
        routine.configuration.model = BackendConfiguredValue::inherited(QStringLiteral("hermes-3"));
        BackendSession chat = listed(QStringLiteral("s2"), QStringLiteral("Chat"));
        chat.origin = BackendSessionOrigin::interactive;
        chat.isFinished = false;
        backend.sessions = {routine, chat, listed(QStringLiteral("s3"), QString())};
    };

    const auto routines = settled(service.listSessions(QStringLiteral("agent"), QStringLiteral("routine")));
    ASSERT_TRUE(routines->value);
    ASSERT_EQ(routines->value->size(), 1);
    const NembaSession &first = routines->value->first();
    EXPECT_EQ(first.origin, QStringLiteral("routine"));
    EXPECT_EQ(first.status, QStringLiteral("completed"));
    EXPECT_EQ(first.lastModel, QStringLiteral("hermes-3"));
    EXPECT_EQ(first.agentID, QStringLiteral("agent"));

    // Another letter case is no origin at all: everything is listed.
    const auto all = settled(service.listSessions(QStringLiteral("agent"), QStringLiteral("Routine")));
    ASSERT_TRUE(all->value);
    ASSERT_EQ(all->value->size(), 3);
    EXPECT_EQ(all->value->at(1).status, std::nullopt);
    EXPECT_EQ(all->value->at(2).origin, std::nullopt);
    EXPECT_EQ(all->value->at(2).lastModel, std::nullopt);
}

TEST_F(ServiceSessions, OneSessionPerOwnerAgentAndKeyAlsoWhileTheFirstRuns)
{
    const AsyncResult<void> gate;
    prepare = [&](ScriptedBackend &backend) { backend.createGate = gate; };
    const auto first = create(QStringLiteral("k"));
    const auto joined = create(QStringLiteral("k"));
    const auto otherOwner = create(QStringLiteral("k"), QStringLiteral("device"));
    ASSERT_TRUE(waitUntil([&] { return creations().size() == 2; }));
    gate.resolve();
    ASSERT_TRUE(waitUntil([&] { return first->done && joined->done && otherOwner->done; }));

    ASSERT_TRUE(first->value && joined->value && otherOwner->value);
    EXPECT_EQ(*first->value, *joined->value);
    EXPECT_NE(first->value->id, otherOwner->value->id);
    const auto repeated = settled(service.createSession({QStringLiteral("agent"), QStringLiteral("x"), std::nullopt},
                                                        QStringLiteral("k"), QStringLiteral("local")));
    EXPECT_EQ(repeated->value, first->value);
    EXPECT_EQ(creations().size(), 2);
}

TEST_F(ServiceSessions, AFailedCreationReachesEveryWaiterAndIsNotRemembered)
{
    const AsyncResult<void> gate;
    prepare = [&](ScriptedBackend &backend) {
        backend.createGate = gate;
        backend.createError = std::make_exception_ptr(BackendError::server(QStringLiteral("no room")));
    };
    const auto first = create(QStringLiteral("k"));
    const auto joined = create(QStringLiteral("k"));
    ASSERT_TRUE(waitUntil([&] { return creations().size() == 1; }));
    gate.resolve();
    ASSERT_TRUE(waitUntil([&] { return first->done && joined->done; }));
    EXPECT_EQ(errorText(first->error), QStringLiteral("no room"));
    EXPECT_EQ(errorText(joined->error), QStringLiteral("no room"));

    backend()->createError = nullptr;
    const auto retried = settled(service.createSession({QStringLiteral("agent"), std::nullopt, std::nullopt},
                                                       QStringLiteral("k"), QStringLiteral("local")));
    EXPECT_TRUE(retried->value);
    EXPECT_EQ(creations().size(), 2);
}

TEST_F(ServiceSessions, BlankTitlesBecomeNewChatAndOthersStayUntrimmed)
{
    const QList<std::pair<std::optional<QString>, QString>> cases{
        {std::nullopt, QStringLiteral("New chat")},
        {QString(), QStringLiteral("New chat")},
        {QStringLiteral(" \n\t "), QStringLiteral("New chat")},
        {QStringLiteral("  Plans "), QStringLiteral("  Plans ")},
    };
    int key = 0;
    for (const auto &[given, expected] : cases) {
        const auto created = settled(service.createSession({QStringLiteral("agent"), given, QStringLiteral("routine")},
                                                           QString::number(++key), QStringLiteral("local")));
        ASSERT_TRUE(created->value);
        EXPECT_EQ(created->value->title, expected);
        EXPECT_EQ(created->value->origin, QStringLiteral("routine"));
    }
}

TEST_F(ServiceSessions, The257thCreationPushesTheOldestKeyOut)
{
    for (int i = 0; i <= NembaResponsesService::sessionCreationsKept; ++i)
        ASSERT_TRUE(settled(service.createSession({QStringLiteral("agent"), std::nullopt, std::nullopt},
                                                  QString::number(i), QStringLiteral("local")))
                        ->value);
    ASSERT_EQ(creations().size(), 257);

    // Key 1 is still remembered; key 0 creates anew.
    (void)settled(service.createSession({QStringLiteral("agent"), std::nullopt, std::nullopt}, QStringLiteral("1"),
                                        QStringLiteral("local")));
    EXPECT_EQ(creations().size(), 257);
    (void)settled(service.createSession({QStringLiteral("agent"), std::nullopt, std::nullopt}, QStringLiteral("0"),
                                        QStringLiteral("local")));
    EXPECT_EQ(creations().size(), 258);
}

TEST_F(ServiceSessions, RenameAnswersTheListedSessionOrSessionNotFound)
{
    prepare = [](ScriptedBackend &backend) { backend.sessions = {listed(QStringLiteral("s1"), QStringLiteral("Trip"))}; };
    const auto renamed = settled(service.updateSession(QStringLiteral("agent"), QStringLiteral("s1"), QStringLiteral("Holiday")));
    ASSERT_TRUE(renamed->value);
    // The title the agent reports wins over the one asked for.
    EXPECT_EQ(renamed->value->title, QStringLiteral("Trip"));
    EXPECT_EQ(backend()->log, (QStringList{QStringLiteral("rename s1 Holiday"), QStringLiteral("listSessions")}));

    const auto gone = settled(service.updateSession(QStringLiteral("agent"), QStringLiteral("s9"), QStringLiteral("x")));
    EXPECT_EQ(errorText(gone->error), QStringLiteral("nemba:session_not_found / The session no longer exists."));
}

TEST_F(ServiceSessions, DeletionsAreLoggedBeforeTheAgentIsReached)
{
    const InfoLog log;
    const QString line = QStringLiteral("com.quellbrook.nemba.gateway.responses: deleting session s1 for agent agent "
                                        "requested by device");
    buildGate = AsyncResult<void>();
    buildError = std::make_exception_ptr(BackendError::unreachable(QStringLiteral("gone")));
    const auto failed = collect(succeeded(service.deleteSession(QStringLiteral("agent"), QStringLiteral("s1"),
                                                                QStringLiteral("device"))));
    EXPECT_TRUE(log.lines().contains(line));
    buildGate->resolve();
    ASSERT_TRUE(waitUntil([&] { return failed->done; }));
    EXPECT_EQ(errorText(failed->error), QStringLiteral("gone"));

    buildGate.reset();
    buildError = nullptr;
    const auto deleted = settled(succeeded(service.deleteSession(QStringLiteral("agent"), QStringLiteral("s1"),
                                                                 QStringLiteral("device"))));
    EXPECT_TRUE(deleted->value);
    EXPECT_EQ(backend()->log, QStringList{QStringLiteral("delete s1")});
    EXPECT_EQ(log.lines().count(line), 2);
}
