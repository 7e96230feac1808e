/*
 * Runs a delegation center against a scripted back end, with time and tracing under the test's
 * control. SetUp builds the registry, then the store, then the center on top of both; TearDown
 * takes the center away before flushing the store. Tests move the manual clock with advance(),
 * which also pumps events so that woken work gets to run. What happened is then read from the
 * center's threads, the back end's log, the tracing log or a signal counter.
 */
#pragma once

#include "DelegationCenter.h"
#include "DelegationStore.h"
#include "DelegationTestSupport.h"

#include "../registry/fakes/TestComputerTransport.h"
#include "../registry/fakes/TestConnectionSupervisor.h"
#include "ScriptedBackend.h"

#include "BackendRegistry.h"
#include "InMemoryCredentialStore.h"
#include "TestSupport.h"
#include "foundation/time/ManualClock.h"
#include "platform/UserDefaults.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace nemba::test {

// Counts the emissions of one signal while it lives.
class SignalCounter
{
public:
    // The connected lambda holds this object's address, which is why copying is deleted below: a
    // copy would share the connection while its own count stood still.
    template<typename Signal>
    SignalCounter(const DelegationCenter *sender, Signal signal)
        : m_connection(QObject::connect(sender, signal, [this] { ++m_count; }))
    {
    }
    // Ends the connection with the counter, since a later emission would otherwise write to a
    // destroyed object.
    ~SignalCounter() { QObject::disconnect(m_connection); }
    SignalCounter(const SignalCounter &) = delete;
    SignalCounter &operator=(const SignalCounter &) = delete;

    [[nodiscard]] int count() const { return m_count; }
    // Starts a new count while staying connected, so a test can ignore the signals of its setup.
    void clear() { m_count = 0; }

private:
    int m_count = 0;
    QMetaObject::Connection m_connection;
};

// Records what is traced, in one log: a delegated turn as "start <agent>
// <conversation>", "tool <id>", "model", "finish <outcome>"; a bare
// transaction as "transaction <agent> <conversation>", then "transaction
// <key>=<value>" and "transaction finish <status number>"; an on-device span
// as "on-device <conversation>", then "on-device finish <status number>".
class RecordingTracing final : public BackendTurnTracing
{
public:
    class Span final : public TraceSpan
    {
    public:
        Span(QStringList &log, QString name)
            : m_log(log)
            , m_name(std::move(name))
        {
        }
        void setData(const QString &key, const QVariant &value) override
        {
            // The three-argument arg() replaces all places in one pass, so a percent sign inside a
            // value is not taken for a place marker. A transaction with key "k" and value 3 logs
            // "transaction k=3".
            m_log.append(QStringLiteral("%1 %2=%3").arg(m_name, key, value.toString()));
        }
        void finish(SpanStatus status) override
        {
            m_log.append(QStringLiteral("%1 finish %2").arg(m_name).arg(int(status)));
        }

    private:
        // Refers to the log of the RecordingTracing that made the span, so that object must
        // outlive it. Sharing one list keeps the entries of all spans and traces in the order they
        // happened.
        QStringList &m_log;
        QString m_name;
    };

    class Trace final : public BackendTurnTrace
    {
    public:
        explicit Trace(QStringList &log)
            : m_log(log)
        {
        }
        void recordTool(const BackendToolEvent &event) override { m_log.append(QStringLiteral("tool ") + event.id); }
        void recordModelCall(const BackendModelCall &) override { m_log.append(QStringLiteral("model")); }
        void finish(Outcome outcome) override
        {
            // Indexed by the numeric value of Outcome, so the order must follow the enumerators. A
            // new outcome needs a name here, or the lookup would run past the array.
            static const char *const names[] = {"ok", "failed", "cancelled"};
            m_log.append(QStringLiteral("finish ") + QLatin1String(names[int(outcome)]));
        }

    private:
        QStringList &m_log;
    };

    std::shared_ptr<BackendTurnTrace> startTrace(const QString &agentName, const QString &conversationID) override
    {
        log.append(QStringLiteral("start %1 %2").arg(agentName, conversationID));
        return std::make_shared<Trace>(log);
    }
    std::shared_ptr<TraceSpan> startTransaction(const QString &agentName, const QString &conversationID) override
    {
        log.append(QStringLiteral("transaction %1 %2").arg(agentName, conversationID));
        return std::make_shared<Span>(log, QStringLiteral("transaction"));
    }
    // The parent span is ignored: the log shows the conversation but not which transaction the
    // span belongs to.
    std::shared_ptr<TraceSpan> startOnDeviceChatSpan(TraceSpan &, const QString &conversationID) override
    {
        log.append(QStringLiteral("on-device ") + conversationID);
        return std::make_shared<Span>(log, QStringLiteral("on-device"));
    }

    QStringList log;
};

// A center over a registry whose one direct bot is a scripted back end, the
// real store in a temporary folder, a manual clock and a fixed wall clock.
class DelegationCenterFixture : public ::testing::Test
{
protected:
    // Stands before the back end because that member's initializer uses it, and members are
    // initialized in order of declaration.
    const BackendID botID{QStringLiteral("bot-a")};
    const QString chatID = QStringLiteral("chat-1");
    QTemporaryDir folder;
    ManualClock clock;
    // Separate from the manual clock: advance() leaves it alone, and a test changes it by
    // assignment.
    QDateTime wallClock = at(0);
    std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>(
        botID, BackendDescriptor{BackendKind::responses(), QStringLiteral("Ada"), QString()});
    std::shared_ptr<RecordingTracing> tracing = std::make_shared<RecordingTracing>();
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::unique_ptr<BackendRegistry> registry;
    std::unique_ptr<DelegationStore> store;
    std::unique_ptr<DelegationCenter> center;

    void SetUp() override
    {
        RegistryDependencies deps;
        deps.credentials = std::make_shared<InMemoryCredentialStore>();
        deps.backendFactory = std::make_shared<ScriptedBackendFactory>(backend);
        deps.computerTransport = std::make_shared<TestComputerTransport>();
        deps.monitorsNetwork = false;
        // Reads the same manual clock that is passed as deps.clock, so the registry's time and its
        // waits move together.
        deps.now = [this] { return clock.now(); };
        deps.clock = &clock;
        registry = std::make_unique<BackendRegistry>(
            deps, *defaults, [](const RegistryDependencies &) { return std::make_unique<TestConnectionSupervisor>(); });
        // Uses the bot's own ID, so the configuration and the scripted back end stand for the same
        // bot.
        registry->addDirectConfiguration(BackendConfiguration::direct(botID, BackendKind::responses(), QStringLiteral("Ada"),
                                                                      QStringLiteral("ns"), QStringLiteral("s"),
                                                                      QStringLiteral("https://bot.example")),
                                         QStringLiteral("key"));
        store = std::make_unique<DelegationStore>(folder.path());
        center = makeCenter(*store);
    }

    void TearDown() override
    {
        // The center works on the store by reference, so it goes first; the flush then writes
        // whatever is still pending before the folder is removed.
        center.reset();
        if (store)
            store->flush();
    }

    // Takes the store as a parameter so that a test can build another center, for example over a
    // reopened store. The store has to outlive the center returned.
    [[nodiscard]] std::unique_ptr<DelegationCenter> makeCenter(DelegationStore &on)
    {
        DelegationCenter::Services services;
        services.clock = &clock;
        // Looks the member up at each call, so a new wallClock value reaches centers that already
        // exist.
        services.now = [this] { return wallClock; };
        services.tracing = tracing;
        return std::make_unique<DelegationCenter>(*registry, on, services);
    }

    static void settle() { pumpEvents(); }

    void advance(std::chrono::milliseconds by)
    {
        // Advancing alone may only queue work on the event loop; pumping lets it run before the
        // test looks at the result.
        clock.advance(by);
        pumpEvents();
    }

    // Steps time in small slices, letting each woken task schedule its next wait.
    void advanceInSteps(std::chrono::milliseconds total, std::chrono::milliseconds step = std::chrono::milliseconds(500))
    {
        // A wait scheduled by a woken task counts from the time it wakes, so one big jump could
        // start it too late. The last slice is cut to fit: 1200 ms in steps of 500 runs as 500,
        // 500 and 200. The step must be above zero, or the loop would not end.
        for (std::chrono::milliseconds done{0}; done < total; done += step)
            advance(std::min(step, total - done));
    }

    [[nodiscard]] DelegationThread onlyThread() const
    {
        // EXPECT_EQ does not stop the test, so value(0) is used: with no threads it returns a
        // default thread instead of reading out of range.
        EXPECT_EQ(center->threads().size(), 1);
        return center->threads().value(0);
    }

    [[nodiscard]] TurnRequest request(const QString &text) const { return TurnRequest{text, {}, {}}; }

    [[nodiscard]] QString chatFile(const QString &chat) const
    {
        return folder.filePath(DelegationStore::fileName(chat));
    }

    [[nodiscard]] int logCount(const QString &prefix) const
    {
        // Matches the start of each line, so a short prefix also counts longer entries that begin
        // with it.
        return int(std::count_if(backend->log.cbegin(), backend->log.cend(),
                                 [&](const QString &line) { return line.startsWith(prefix); }));
    }
};

inline ConversationTurn<BackendFile> historyTurn(const QString &id, const QString &request, const QString &text = {})
{
    ConversationTurn<BackendFile> turn;
    turn.id = id;
    turn.request = request;
    turn.text = text;
    return turn;
}

} // namespace nemba::test
