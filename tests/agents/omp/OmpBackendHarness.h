/*
 * Shared tools for testing the omp back end against a fake omp program. Small helpers start a
 * coroutine, store its result or exception in an Outcome, and let a test wait for it. The fixture
 * writes a scenario file and a launch record, builds the back end through the real factory, and
 * later reads the fake's request log to see what was sent. The scenario must be written before the
 * fake starts, which happens on the back end's first use. The remaining helpers turn updates into
 * text lines and build the JSON events a scenario plays back.
 */
#pragma once

#include "OmpBackend.h"
#include "OmpAgentState.h"
#include "OmpBackendFactory.h"
#include "OmpLaunch.h"

#include "TestSupport.h"
#include "foundation/async/Cancellation.h"
#include "foundation/system/NembaError.h"
#include "foundation/time/ManualClock.h"
#include "platform/UserDefaults.h"
#include "services/BackendSpawnCarrier.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace nemba::test {

// Text that does not parse fails the test but still returns an empty object, so the caller can go
// on. Valid JSON that is not an object also gives an empty object, without a failure.
inline QJsonObject jsonObject(const QByteArray &text)
{
    QJsonParseError error{};
    const QJsonObject object = QJsonDocument::fromJson(text, &error).object();
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text.constData();
    return object;
}

// The outcome of a task that runs while the test goes on.
template<typename T>
struct Outcome
{
    // A finished task has `done` set and either a value or an error; check `done` first, since
    // both are empty while it runs.
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};

// Both parameters are taken by value, so the coroutine's own frame keeps the task and the outcome
// alive across suspensions.
template<typename T>
QCoro::Task<> collectInto(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            outcome->value = co_await std::move(task);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    // Set last, so a test that polls `done` finds the value or the error already stored.
    outcome->done = true;
}

// QCoro tasks start at once, so the work runs up to its first suspension before this returns. The
// collecting task is dropped; it carries on by itself, and failures reach the test only through
// the outcome.
template<typename T>
std::shared_ptr<Outcome<T>> started(QCoro::Task<T> task)
{
    auto outcome = std::make_shared<Outcome<T>>();
    collectInto(std::move(task), outcome);
    return outcome;
}

// Gives a task without a result a bool, because an Outcome stores its value in a std::optional,
// which cannot hold void.
inline QCoro::Task<bool> finished(QCoro::Task<> task)
{
    co_await std::move(task);
    co_return true;
}

// The sentence of a failure; "CancellationError" for a cancellation, empty for none.
inline QString sentenceOf(const std::exception_ptr &error)
{
    if (!error)
        return QString();
    // Tested before the general description, so that a cancellation has one fixed text whatever
    // its own wording.
    if (isCancellation(error))
        return QStringLiteral("CancellationError");
    return describeError(error);
}

template<typename T>
QString failureOf(QCoro::Task<T> task)
{
    // An empty answer means the task succeeded. If it does not end in time, the expectation below
    // fails the test.
    auto outcome = started(std::move(task));
    EXPECT_TRUE(waitUntil([&] { return outcome->done; }));
    return sentenceOf(outcome->error);
}

// One omp agent "ada" launched through its launch record: the fake omp in a
// temporary suite, its state under a temporary root, a manual clock for
// the connection's time-outs.
class OmpAgentFixture : public ::testing::Test
{
protected:
    static inline const QString agentID = QStringLiteral("ada");

    // `launches` is built from `*defaults`, so `defaults` must be declared before it.
    OmpAgentFixture()
        : defaults(UserDefaults::inMemory())
        , launches(*defaults)
    {
        // The paths lie inside the temporary folder, but the environment is the application's own.
        // Only the home folder is created here; the state folder appears when a scenario is
        // written.
        places = {dir.filePath(QStringLiteral("OmpAgents")), dir.filePath(QStringLiteral("home")),
                  BackendSpawnCarrier::applicationEnvironment()};
        QDir().mkpath(places.home);
    }

    ~OmpAgentFixture() override
    {
        // The back end is shut down and released while the temporary folder still exists. A test
        // that never built one skips the shutdown.
        if (backend)
            runSync(backend->shutdown());
        backend.reset();
        // The index is written on a queue of its own: not into a removed folder.
        OmpAgentState::flushSaves();
    }

    [[nodiscard]] QString stateFolder() const { return QDir(places.stateRoot).filePath(agentID); }
    [[nodiscard]] QString sessionsFolder() const { return QDir(stateFolder()).filePath(QStringLiteral("sessions")); }
    [[nodiscard]] QString requestLog() const { return dir.filePath(QStringLiteral("requests.log")); }
    [[nodiscard]] QString launchLog() const { return dir.filePath(QStringLiteral("launch.log")); }

    // Saves the launch record and writes the fake's scenario; with `sessions`
    // the fake keeps sessions of its own.
    void writeScenario(QJsonObject scenario, bool sessions = true)
    {
        // Both log paths replace any the scenario brought along, since the read helpers look only
        // there.
        scenario.insert(QStringLiteral("log"), requestLog());
        scenario.insert(QStringLiteral("launchLog"), launchLog());
        // A scenario that sets "sessions" itself keeps its own value, whatever the argument says.
        if (sessions && !scenario.contains(QStringLiteral("sessions")))
            scenario.insert(QStringLiteral("sessions"), true);
        QDir().mkpath(stateFolder());
        QFile file(QDir(stateFolder()).filePath(QStringLiteral("fake-omp.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(scenario).toJson());
    }

    void saveLaunch(std::optional<QString> workingDirectory = std::nullopt)
    {
        // NEMBA_FAKE_OMP is a path macro set outside this header. The working directory is left
        // out of the record when none is given, so that absence can be tested too.
        QJsonObject record{{QStringLiteral("version"), 2}, {QStringLiteral("executable"), QStringLiteral(NEMBA_FAKE_OMP)}};
        if (workingDirectory)
            record.insert(QStringLiteral("workingDirectory"), *workingDirectory);
        defaults->set(OmpLaunchStore::keyPrefix + agentID, QJsonDocument(record).toJson(QJsonDocument::Compact));
    }

    // A back end built as the factory builds it; the fake starts on first use.
    std::shared_ptr<OmpBackend> makeBackend(const QJsonObject &scenario = {})
    {
        // Scenario and launch record come first, so both are in place whenever the back end starts
        // the process.
        writeScenario(scenario);
        saveLaunch();
        return makeOmpBackend(agentID, descriptor(), launches, places, clock);
    }

    void start(const QJsonObject &scenario = {})
    {
        backend = makeBackend(scenario);
        // Asking for the capabilities is the first use, so the fake is running when this returns.
        // Requests sent during start-up are already in the log; tests that want only later ones
        // note requestCount() here.
        runSync(backend->capabilities());
    }

    static BackendDescriptor descriptor()
    {
        return BackendDescriptor{BackendKind::omp(), QStringLiteral("OMP Desk"), QString()};
    }

    // The requests the fake read, in order.
    [[nodiscard]] QList<QJsonObject> requests() const
    {
        QFile file(requestLog());
        QList<QJsonObject> lines;
        // No log yet means that no request was read, which is not an error.
        if (!file.open(QIODevice::ReadOnly))
            return lines;
        for (const QByteArray &line : file.readAll().split('\n')) {
            // The line break at the end of the log leaves an empty last piece after the split.
            if (!line.isEmpty())
                lines.append(jsonObject(line));
        }
        return lines;
    }

    // The types of the requests read since `from`, without the protocol negotiation.
    [[nodiscard]] QStringList commandsSince(qsizetype from = 0) const
    {
        // `from` is a position among all requests, negotiation included, so it must come from
        // requestCount() and not from the length of an earlier result. With negotiate_protocol,
        // get_state and prompt in the log, from = 2 gives just "prompt".
        QStringList types;
        const QList<QJsonObject> all = requests();
        for (qsizetype i = from; i < all.size(); ++i) {
            const QString type = all.at(i).value(QStringLiteral("type")).toString();
            if (type != QLatin1String("negotiate_protocol"))
                types.append(type);
        }
        return types;
    }

    [[nodiscard]] qsizetype requestCount() const { return requests().size(); }

    // Declared first and so destroyed last: the members below may still use paths inside the
    // folder.
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    OmpLaunchStore launches;
    OmpLaunchPlaces places;
    ManualClock clock;
    std::shared_ptr<OmpBackend> backend;
};

// Collects a turn's updates as short lines.
struct UpdateLog
{
    [[nodiscard]] BackendUpdateSink sink()
    {
        // The sink shares ownership of the list, so it stays usable even if the UpdateLog goes
        // away before the turn ends.
        return [lines = lines](BackendUpdate update) -> QCoro::Task<> {
            switch (update.kind()) {
            case BackendUpdate::Kind::delta:
                lines->append(QStringLiteral("delta ") + *update.asDelta());
                break;
            case BackendUpdate::Kind::tool:
                lines->append(QStringLiteral("tool ") + update.asTool()->id + QLatin1Char(' ')
                              + rawValue(update.asTool()->status));
                break;
            case BackendUpdate::Kind::interaction:
                lines->append(QStringLiteral("interaction ") + update.asInteraction()->id);
                break;
            case BackendUpdate::Kind::configurationAccepted:
                lines->append(QStringLiteral("configurationAccepted"));
                break;
            case BackendUpdate::Kind::sessionConfiguration:
                // A missing model or effort is written as an empty string, so the line keeps both
                // separating spaces.
                lines->append(QStringLiteral("sessionConfiguration ")
                              + update.asSessionConfiguration()->model.value().value_or(QString()) + QLatin1Char(' ')
                              + update.asSessionConfiguration()->reasoningEffort.value().value_or(QString()));
                break;
            // Other kinds leave no line, so a test comparing `lines` will not notice them.
            default:
                break;
            }
            co_return;
        };
    }
    std::shared_ptr<QStringList> lines = std::make_shared<QStringList>();
};

inline BackendInput textInput(const QString &text)
{
    BackendInput input;
    input.text = text;
    return input;
}

// omp's text delta event.
inline QJsonObject textDelta(const QString &text)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("message_update")},
                       {QStringLiteral("assistantMessageEvent"),
                        QJsonObject{{QStringLiteral("type"), QStringLiteral("text_delta")}, {QStringLiteral("delta"), text}}}};
}

inline QJsonObject agentEnd()
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("agent_end")}};
}

// A "prompt" step: the reply, then these lines.
inline QJsonObject promptStep(const QJsonArray &after, const QString &reply = QStringLiteral("normal"))
{
    // `after` holds whole events such as those from textDelta and agentEnd, in the order in which
    // they are to be sent.
    return QJsonObject{{QStringLiteral("reply"), reply}, {QStringLiteral("after"), after}};
}

} // namespace nemba::test
