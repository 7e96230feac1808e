/*
 * Checks what AgentBackend does for operations a back end leaves unimplemented: some refuse with a
 * fixed sentence, others fall back to a simpler operation. MinimalBackend overrides just the
 * basics, so the base class answers everything else; ListingBackend adds the operations that
 * fallbacks end in, and records what reaches them. The last test covers abilities that are
 * separate interfaces, which a caller finds by casting the back end it was given. Coroutines are
 * run to their end through test::runSync, so each check sees a finished call.
 */
#include "AgentBackend.h"
#include "BackendCapabilityEventSource.h"
#include "BackendError.h"
#include "BackendEventSource.h"
#include "BackendFactory.h"
#include "BackendLiveness.h"
#include "BackendShutdown.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace nemba;

namespace {

// Implements only what every back end must.
class MinimalBackend : public AgentBackend
{
public:
    // Fixed, so that a change announced by WatchedBackend can be matched to the back end it came
    // from.
    BackendID id() const override { return {QStringLiteral("managed.local.min")}; }
    BackendDescriptor descriptor() const override { return {BackendKind::omp(), QStringLiteral("Min"), QString()}; }

    QCoro::Task<BackendCapabilities> capabilities(CancellationToken = {}) override { co_return BackendCapabilities{}; }

    QCoro::Task<BackendSession> createSession(QString title, std::optional<QString> instructions, CancellationToken = {}) override
    {
        // Recorded before the id is made, so numbering starts at 1: the first session is "s-1".
        createdWith.append({title, instructions});
        BackendSession agentBackendSession;
        agentBackendSession.id = QStringLiteral("s-") + QString::number(createdWith.size());
        agentBackendSession.title = title;
        co_return agentBackendSession;
    }

    QCoro::Task<BackendResult> send(QString, BackendInput input, BackendUpdateSink onUpdate, CancellationToken = {}) override
    {
        // Echoes the input as a single delta and waits for the sink to take it before returning
        // the same text as the result.
        co_await onUpdate(BackendUpdate::delta(input.text));
        co_return BackendResult{input.text, std::nullopt, std::nullopt};
    }

    // The title and instructions of each createSession call, in order. It stays empty when a call
    // was refused or went another way.
    QList<std::pair<QString, std::optional<QString>>> createdWith;
};

// Adds the operations that the fallbacks lean on.
class ListingBackend : public MinimalBackend
{
public:
    QCoro::Task<QList<BackendSession>> listSessions(CancellationToken = {}) override
    {
        // Counts the calls, which shows whether a fallback really asks for the list again.
        ++listings;
        // A copy: QCoro 0.8 moves from a named lvalue given to co_return.
        co_return QList<BackendSession>(sessions);
    }

    // Uses the key as the session id, so a test can tell from the id which form ran: "key-1" here,
    // "s-1" from createSession. It leaves createdWith alone and ignores the instructions.
    QCoro::Task<BackendSession> createSessionWithKey(QString title, std::optional<QString>, QString key, CancellationToken = {}) override
    {
        keys.append(key);
        BackendSession agentBackendSession;
        agentBackendSession.id = key;
        agentBackendSession.title = title;
        co_return agentBackendSession;
    }

    // The turn carries the session id it was asked for, so histories of two sessions differ and a
    // test can tell whose it got.
    QCoro::Task<QList<ConversationTurn<BackendFile>>> history(QString sessionID, CancellationToken token = {}) override
    {
        tokens.append(token);
        co_return QList<ConversationTurn<BackendFile>>{
            ConversationTurn<BackendFile>{sessionID, QStringLiteral("q"), {}, {}, {}, {}, {}, {}, true}};
    }

    QCoro::Task<QByteArray> loadFile(BackendFileHandle handle, QString sessionID, CancellationToken token = {}) override
    {
        // The bytes name both arguments: handle "h" in session "s" gives "h@s". A fallback that
        // mixed up or lost either one would give other bytes.
        tokens.append(token);
        co_return handle.rawValue.toUtf8() + '@' + sessionID.toUtf8();
    }

    QList<BackendSession> sessions;
    QStringList keys;
    int listings = 0;
    QList<CancellationToken> tokens; // as history() and loadFile() received them
};

// Sets the id and the origin alone; nullopt stands for a session whose origin is unknown.
BackendSession agentBackendSession(const QString &id, std::optional<BackendSessionOrigin> origin)
{
    BackendSession s;
    s.id = id;
    s.origin = origin;
    return s;
}

// Reduces sessions to their ids, so one comparison checks both which were kept and their order.
QStringList sessionIDs(const QList<BackendSession> &sessions)
{
    QStringList result;
    for (const BackendSession &s : sessions)
        result.append(s.id);
    return result;
}

// Runs `operation` and gives the BackendError it fails with.
template<typename T>
std::optional<BackendError> refusalOf(QCoro::Task<T> task)
{
    // A task that succeeds gives nullopt. Only BackendError is caught: an exception of another
    // type goes on to the test and fails it there.
    try {
        test::runSync(std::move(task));
    } catch (const BackendError &error) {
        return error;
    }
    return std::nullopt;
}

} // namespace

TEST(AgentBackend, RefusingDefaultsUseTheirExactSentences)
{
    MinimalBackend backend;
    const BackendRoutineDraft draft{QStringLiteral("n"), std::nullopt, QStringLiteral("p"),
                                    BackendRoutineTiming::other(QStringLiteral("x")), true, std::nullopt};
    struct Case
    {
        // Holds the call rather than its result, so each operation starts when the loop reaches
        // its row and its failure is reported with that row's sentence.
        std::function<std::optional<BackendError>()> run;
        const char *sentence;
    };
    // listSessionsOfOrigin, refreshHistory and loadFileVariant share the sentences of
    // listSessions, history and loadFile, the operations they fall back to in the tests below. The
    // arguments are placeholders, even an empty routine id: a refusal must not depend on them.
    const Case cases[] = {
        {[&] { return refusalOf(backend.listSessions()); }, "This bot does not list its sessions."},
        {[&] { return refusalOf(backend.listSessionsOfOrigin(BackendSessionOrigin::routine)); },
         "This bot does not list its sessions."},
        {[&] { return refusalOf(backend.routines()); }, "This bot does not expose its routines."},
        {[&] { return refusalOf(backend.createRoutine(draft)); }, "This bot does not create routines from Nemba."},
        {[&] { return refusalOf(backend.updateRoutine(QStringLiteral("r"), draft)); },
         "This bot does not edit routines from Nemba."},
        {[&] { return refusalOf(backend.setRoutineEnabled(QStringLiteral("r"), false)); },
         "This bot does not pause or resume routines from Nemba."},
        {[&] { return refusalOf(backend.runRoutine(QStringLiteral("r"))); }, "This bot does not run a routine on request."},
        {[&] { return refusalOf(backend.deleteRoutine(QString())); }, "This bot does not delete routines from Nemba."},
        {[&] { return refusalOf(backend.routineRuns(QStringLiteral("r"), 20)); }, "This bot does not list a routine's runs."},
        {[&] { return refusalOf(backend.history(QStringLiteral("s"))); },
         "This bot does not expose conversation history."},
        {[&] { return refusalOf(backend.refreshHistory(QStringLiteral("s"), {})); },
         "This bot does not expose conversation history."},
        {[&] { return refusalOf(backend.loadFile({QStringLiteral("h")}, QStringLiteral("s"))); },
         "This agent does not load generated files."},
        {[&] { return refusalOf(backend.loadFileVariant({QStringLiteral("h")}, QStringLiteral("s"), FileRepresentation::preview)); },
         "This agent does not load generated files."},
        {[&] {
             return refusalOf(backend.respond(QStringLiteral("s"), QStringLiteral("i"),
                                              BackendInteractionResolution::approval(QStringLiteral("allow"))));
         },
         "This bot does not accept interaction responses."},
        {[&] { return refusalOf(backend.pendingInteractions(QStringLiteral("s"))); },
         "This bot does not list pending interactions."},
        {[&] { return refusalOf(backend.renameSession(QStringLiteral("s"), QStringLiteral("t"))); },
         "This bot does not rename sessions."},
        {[&] { return refusalOf(backend.deleteSession(QStringLiteral("s"))); }, "This bot does not delete sessions."},
    };
    for (const Case &c : cases) {
        const auto error = c.run();
        // Has to be an ASSERT, since the lines below read through the optional and must not run
        // when it is empty.
        ASSERT_TRUE(error.has_value()) << c.sentence;
        EXPECT_EQ(error->kind(), BackendError::Kind::unsupported) << c.sentence;
        // Compares the whole sentence, so any change of wording in the base class has to be made
        // here as well.
        EXPECT_EQ(error->description(), QString::fromUtf8(c.sentence));
    }
    EXPECT_TRUE(backend.createdWith.isEmpty()) << "refusals change nothing";
}

TEST(AgentBackend, FallbacksReachTheSimplerOperation)
{
    // With no keyed form to call, the base class goes down to createSession: the title and
    // instructions arrive, while the key "k" and the configuration are dropped without an error.
    MinimalBackend minimal;
    const BackendSession plain = test::runSync(minimal.createSessionWithOptions(
        QStringLiteral("Title"), QStringLiteral("Be brief."), BackendSessionConfigurationChange{}, QStringLiteral("k")));
    EXPECT_EQ(plain.id, "s-1");
    EXPECT_EQ(minimal.createdWith,
              (QList<std::pair<QString, std::optional<QString>>>{{QStringLiteral("Title"), QStringLiteral("Be brief.")}}));
    // Hiding a session is a default that quietly succeeds, unlike the refusals above.
    EXPECT_NO_THROW(test::runSync(minimal.setSessionHidden(QStringLiteral("s"), true)));

    ListingBackend backend;
    BackendSessionConfigurationChange configuration;
    // A configuration with something in it, so that the test covers a real change being dropped
    // and not just an empty one.
    configuration.model = BackendOverrideChange::set(QStringLiteral("gpt"));
    const BackendSession keyed = test::runSync(backend.createSessionWithOptions(
        QStringLiteral("Title"), std::nullopt, configuration, QStringLiteral("key-1")));
    EXPECT_EQ(keyed.id, "key-1") << "the key reaches the keyed form; the configuration is dropped";
    // Creation went through the keyed form alone. A second call to createSession would have made
    // two sessions out of one request.
    EXPECT_TRUE(backend.createdWith.isEmpty());

    // Both sides give "h@s": the fallback loads the plain file and ignores which representation
    // was asked for.
    EXPECT_EQ(test::runSync(backend.loadFileVariant({QStringLiteral("h")}, QStringLiteral("s"), FileRepresentation::preview)),
              test::runSync(backend.loadFile({QStringLiteral("h")}, QStringLiteral("s"))));

    // The known turns come from another session on purpose. A fallback that simply returned them
    // would carry "other" and fail; the expected result is a fresh history of "s".
    const auto known = test::runSync(backend.history(QStringLiteral("other")));
    EXPECT_EQ(test::runSync(backend.refreshHistory(QStringLiteral("s"), known)),
              test::runSync(backend.history(QStringLiteral("s"))));
}

TEST(AgentBackend, FallbacksPassTheTokenOnAndRefusalsIgnoreIt)
{
    const CancellationToken stopped = CancellationToken::create();
    // Cancelled before any call, so the state seen in the back end can only have come from this
    // token.
    stopped.cancel();
    // Neither override stops on a cancelled token; both just record it, which lets the calls
    // finish and the token be examined afterwards.
    ListingBackend backend;
    (void)test::runSync(backend.loadFileVariant({QStringLiteral("h")}, QStringLiteral("s"), FileRepresentation::preview, stopped));
    (void)test::runSync(backend.refreshHistory(QStringLiteral("s"), {}, stopped));
    // One entry per fallback, in call order: loadFile first, then history. The ASSERT keeps at()
    // below within range.
    ASSERT_EQ(backend.tokens.size(), 2);
    EXPECT_TRUE(backend.tokens.at(0).isCancelled());
    EXPECT_TRUE(backend.tokens.at(1).isCancelled());

    // Even with a cancelled token the caller gets the refusal sentence, so an unsupported
    // operation is not mistaken for a cancelled one.
    const auto refusal = refusalOf(backend.routines(stopped));
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->description(), QStringLiteral("This bot does not expose its routines."));
}

TEST(AgentBackend, SessionsOfAnOriginKeepTheirOrder)
{
    using Origin = BackendSessionOrigin;
    // MinimalBackend would refuse here: choosing sessions by origin needs a list to choose from.
    ListingBackend backend;
    // The two routine sessions are kept apart by one without an origin, which must turn up in
    // neither answer. "r1" before "r2" shows that filtering keeps the list's order.
    backend.sessions = {agentBackendSession("i", Origin::interactive), agentBackendSession("r1", Origin::routine), agentBackendSession("none", std::nullopt),
                        agentBackendSession("r2", Origin::routine)};
    EXPECT_EQ(sessionIDs(test::runSync(backend.listSessionsOfOrigin(Origin::routine))), (QStringList{"r1", "r2"}));
    EXPECT_EQ(sessionIDs(test::runSync(backend.listSessionsOfOrigin(Origin::interactive))), (QStringList{"i"}));
    // One listing per question: the first answer is not kept for the second.
    EXPECT_EQ(backend.listings, 2);
}

namespace {

// A back end with the optional abilities, found by callers at run time.
class WatchedBackend : public MinimalBackend, public BackendCapabilityEventSource, public BackendLiveness
{
public:
    // Finishes the channel along with the back end, as readers may still hold the copies that
    // capabilityChanges() handed out.
    ~WatchedBackend() override { m_changes.finish(); }
    // Returns the channel by value. The copy is still connected: what announce() sends later is
    // read from it in the test below.
    Channel<BackendChange> capabilityChanges() const override { return m_changes; }
    QCoro::Task<bool> hasEnded() override { co_return false; }

    void announce() const { m_changes.send(BackendChange{id()}); }

private:
    Channel<BackendChange> m_changes;
};

class Factory : public BackendFactory
{
public:
    std::shared_ptr<AgentBackend> makeBackend(const BackendConfiguration &, const BackendTarget &,
                                              const std::optional<QString> &apiKey) override
    {
        // Only an absent key is refused; the configuration and target are not looked at. The throw
        // comes straight out of makeBackend, which is no coroutine, so the caller needs no runSync
        // to see it.
        if (!apiKey)
            throw BackendError::notConfigured(QStringLiteral("Watched"));
        return std::make_shared<WatchedBackend>();
    }
};

} // namespace

TEST(AgentBackend, OptionalAbilitiesAreFoundAtRunTime)
{
    Factory factory;
    const BackendConfiguration configuration = BackendConfiguration::managed(
        QStringLiteral("local"), QStringLiteral("w"), BackendKind::omp(), QStringLiteral("W"), QString(), QString());
    const BackendTarget target = BackendTarget::direct(QUrl(QStringLiteral("https://bot.example")));
    EXPECT_THROW((void)factory.makeBackend(configuration, target, std::nullopt), BackendError);

    const std::shared_ptr<AgentBackend> backend = factory.makeBackend(configuration, target, QStringLiteral("key"));
    // A cast from one base class to a sibling, which works at run time because the object is a
    // WatchedBackend that inherits both.
    auto *source = dynamic_cast<BackendCapabilityEventSource *>(backend.get());
    ASSERT_NE(source, nullptr);
    // Interfaces the class does not inherit give null, which is how a caller learns that an
    // ability is missing.
    EXPECT_EQ(dynamic_cast<BackendEventSource *>(backend.get()), nullptr);
    EXPECT_EQ(dynamic_cast<BackendShutdown *>(backend.get()), nullptr);
    // The cast is used without a null check because WatchedBackend is known to inherit
    // BackendLiveness; a caller with an arbitrary back end has to check first.
    EXPECT_FALSE(test::runSync(dynamic_cast<BackendLiveness *>(backend.get())->hasEnded()));

    const Channel<BackendChange> changes = source->capabilityChanges();
    // announce() belongs to WatchedBackend alone. The static_cast is valid because this factory
    // makes no other type.
    static_cast<WatchedBackend *>(backend.get())->announce();
    // The change was sent before anyone waited for it, so the channel has to hold it until next()
    // asks.
    EXPECT_EQ(test::runSync(changes.next()), BackendChange{backend->id()});
}
