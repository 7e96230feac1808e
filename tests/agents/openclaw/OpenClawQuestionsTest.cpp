/*
 * Covers OpenClaw's questions at two levels. The plain test feeds JSON records to the conversion
 * functions and compares the interactions, choices and parameters they yield. The fixture tests
 * drive a whole backend against a fake gateway, whose replies come from fixture members read at
 * the moment of each call. A test therefore sets those members first and then lists or answers,
 * and it can change them between two calls. The backend keeps what earlier calls and events told
 * it, and the merging test depends on that.
 */
#include "OpenClawBackend.h"
#include "OpenClawQuestionRecords.h"
#include "OpenClawTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace nemba;
using namespace nemba::test;

namespace {

// A fixed instant, so that times which fall back to it can be compared exactly.
const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// Builds a question that can be answered, without a status or times, so a test adds just the field
// it is about. An empty run leaves runId out instead of sending an empty string.
QJsonObject record(const QString &id, const QString &session = QStringLiteral("s"), const QString &run = QStringLiteral("r1"))
{
    QJsonObject made = json(R"({"questions":[{"questionId":"q1","question":"Which colour?","options":["Red","Blue"]}]})");
    made.insert(QStringLiteral("id"), id);
    made.insert(QStringLiteral("sessionKey"), session);
    if (!run.isEmpty())
        made.insert(QStringLiteral("runId"), run);
    return made;
}

// The answer is keyed by q1, the question id written into record(), so the two have to change
// together.
BackendInteractionResolution choose(const QString &label)
{
    return BackendInteractionResolution::question({{QStringLiteral("q1"), {label}}});
}

class OpenClawQuestionsTest : public ::testing::Test
{
protected:
    OpenClawQuestionsTest()
    {
        // A handler in onList takes over the whole reply. Otherwise the contents of listed at the
        // time of the call go out, whichever session the records belong to.
        gateway.on(QStringLiteral("question.list"), [this](const FakeOpenClawCall &call) {
            if (onList)
                onList(call);
            else
                call.ok(QJsonObject{{QStringLiteral("questions"), listed}});
        });
        gateway.on(QStringLiteral("question.get"), [this](const FakeOpenClawCall &call) {
            if (getReply)
                call.ok(*getReply);
            else
                call.error(QStringLiteral("NOT_FOUND"), QStringLiteral("gone"));
        });
        gateway.on(QStringLiteral("question.resolve"), [this](const FakeOpenClawCall &call) {
            if (resolveError)
                call.error(resolveError->first, resolveError->second);
            else
                call.ok(json(R"({"status":"answered"})"));
        });
        backend = OpenClawBackend::create(BackendID{QStringLiteral("bot")},
                                          BackendDescriptor{BackendKind::openclaw(), QStringLiteral("Claw"), QString()},
                                          gateway.endpoint(), QString(), QStringLiteral("main"), fixedIdentity(), clock);
    }

    // Lists for session s, the default session of record(), so a record made for another session
    // should not show up here.
    QList<BackendInteraction> pending()
    {
        return runSync(backend->pendingInteractions(QStringLiteral("s")));
    }

    ManualClock clock;
    FakeOpenClawGateway gateway;
    QJsonArray listed;
    // When set, it must answer the call itself, and it may send events first to put them ahead of
    // the reply.
    std::function<void(const FakeOpenClawCall &)> onList;
    std::optional<QJsonObject> getReply;
    // Code and message with which question.resolve refuses; while unset, each answer is accepted.
    std::optional<std::pair<QString, QString>> resolveError;
    // Declared last so that the fixture lets go of it first, while the gateway and the clock still
    // exist.
    std::shared_ptr<OpenClawBackend> backend;
};

} // namespace

TEST(OpenClawQuestionRecords, Records)
{
    // An id of blanks yields no interaction at all, unlike the unusable questions further down,
    // which still yield one.
    EXPECT_FALSE(questionInteraction(json(R"({"id":"  "})"), std::nullopt, now));
    // Blanks around a usable id are kept, since the same id has to match when the answer is sent
    // back.
    const std::optional<BackendInteraction> spaced = questionInteraction(record(QStringLiteral(" q ")), QStringLiteral("t"), now);
    ASSERT_TRUE(spaced);
    EXPECT_EQ(spaced->id, QStringLiteral(" q "));
    EXPECT_EQ(spaced->sourceTurnID, QStringLiteral("t"));
    EXPECT_EQ(spaced->createdAt, now);
    ASSERT_TRUE(spaced->kind.asQuestion());
    EXPECT_EQ(spaced->kind.asQuestion()->questions().at(0).choices.size(), 2);

    // Each record has a valid id but questions that cannot be shown: none, an empty list, a secret
    // one, two with the same questionId, or options without one usable label. A single bad
    // question spoils the whole record, as the third and fourth texts show.
    const char *unsupported[] = {
        R"({"id":"a"})",
        R"({"id":"a","questions":[]})",
        R"({"id":"a","questions":[{"questionId":"q","question":"?","isOther":true},{"questionId":"s","question":"?","isOther":true,"isSecret":true}]})",
        R"({"id":"a","questions":[{"questionId":"q","question":"?","isOther":true},{"questionId":"q","question":"!","isOther":true}]})",
        R"({"id":"a","questions":[{"questionId":"q","question":"?","options":[" ",3]}]})",
    };
    for (const char *text : unsupported) {
        const std::optional<BackendInteraction> read = questionInteraction(json(text), std::nullopt, now);
        ASSERT_TRUE(read) << text;
        // Such a record is reported as unsupported and not dropped, so the user can still learn
        // that a question is waiting.
        ASSERT_TRUE(read->kind.asUnsupported()) << text;
        EXPECT_EQ(read->kind.asUnsupported()->name, QStringLiteral("question"));
    }

    // No options are needed when isOther allows free text. The blank header reads as none.
    const std::optional<BackendQuestion> free
        = backendQuestion(json(R"({"questionId":"q","question":"?","isOther":true,"header":" ","multiSelect":true})"));
    ASSERT_TRUE(free);
    EXPECT_TRUE(free->allowsOther);
    EXPECT_TRUE(free->allowsMultiple);
    EXPECT_FALSE(free->header);
    // Of five options two survive: the object without a label, the number and the empty string are
    // skipped. The blank description of B is dropped, and a label serves as both of the first two
    // fields of its choice.
    const std::optional<BackendQuestion> options = backendQuestion(
        json(R"({"questionId":"q","question":"?","options":["A",{"label":"B","description":" "},{"description":"d"},4,""]})"));
    ASSERT_TRUE(options);
    EXPECT_EQ(options->choices, (QList<BackendQuestionChoice>{{QStringLiteral("A"), QStringLiteral("A"), std::nullopt},
                                                              {QStringLiteral("B"), QStringLiteral("B"), std::nullopt}}));

    struct Time
    {
        QJsonValue value;
        // Empty when the value has to be ignored. Only the first row is a positive whole number of
        // milliseconds in range; zero, a negative, a fraction, a string and 1e300 are not.
        std::optional<QDateTime> read;
    };
    const Time times[] = {{1500, QDateTime::fromMSecsSinceEpoch(1500, Qt::UTC)},
                          {0, std::nullopt},
                          {-5, std::nullopt},
                          {1500.5, std::nullopt},
                          {QStringLiteral("1500"), std::nullopt},
                          {1e300, std::nullopt}};
    for (const Time &time : times) {
        QJsonObject made = record(QStringLiteral("a"));
        made.insert(QStringLiteral("createdAtMs"), time.value);
        made.insert(QStringLiteral("expiresAtMs"), time.value);
        const BackendInteraction read = *questionInteraction(made, std::nullopt, now);
        // An unreadable creation time falls back to now, but an unreadable expiry stays unset, so
        // a question does not expire through a bad value.
        EXPECT_EQ(read.createdAt, time.read.value_or(now)) << time.value.toVariant().toString().toStdString();
        EXPECT_EQ(read.expiresAt, time.read);
    }

    // A missing or empty status means pending. The comparison is exact, so ANSWERED and a single
    // blank are unknown values, and those read as cancelled so that they do not pass for open
    // questions.
    const std::pair<std::optional<QString>, BackendInteractionStatus> statuses[] = {
        {std::nullopt, BackendInteractionStatus::pending},        {QString(""), BackendInteractionStatus::pending},
        {QStringLiteral("pending"), BackendInteractionStatus::pending}, {QStringLiteral("answered"), BackendInteractionStatus::resolved},
        {QStringLiteral("expired"), BackendInteractionStatus::expired}, {QStringLiteral("cancelled"), BackendInteractionStatus::cancelled},
        {QStringLiteral("ANSWERED"), BackendInteractionStatus::cancelled}, {QStringLiteral(" "), BackendInteractionStatus::cancelled}};
    for (const auto &[status, expected] : statuses)
        EXPECT_EQ(questionStatus(status), expected) << status.value_or(QStringLiteral("none")).toStdString();

    const BackendInteraction base = *questionInteraction(record(QStringLiteral("a")), std::nullopt, now);
    // In the reply to an answer, a missing or empty status means resolved. This is the reverse of
    // reading a record, where the same values mean pending.
    EXPECT_EQ(applyingQuestionReply(QJsonObject{}, base, now).status, BackendInteractionStatus::resolved);
    EXPECT_EQ(applyingQuestionReply(json(R"({"status":""})"), base, now).status, BackendInteractionStatus::resolved);
    EXPECT_EQ(applyingQuestionReply(json(R"({"status":"expired"})"), base, now).status, BackendInteractionStatus::expired);
    EXPECT_EQ(applyingQuestionReply(QJsonObject{}, base, now).updatedAt, now);

    // A plain string becomes a list of one, the number inside b is left out of its list, and c is
    // dropped because an object is no answer.
    EXPECT_EQ(questionResolution(json(R"({"answers":{"a":"x","b":["y",1,"z"],"c":{}}})")),
              BackendInteractionResolution::question({{QStringLiteral("a"), {QStringLiteral("x")}},
                                                      {QStringLiteral("b"), {QStringLiteral("y"), QStringLiteral("z")}}}));
    // Without the surrounding answers key there is nothing to read, even if the object looks like
    // a set of answers.
    EXPECT_FALSE(questionResolution(json(R"({"a":"x"})")));
    // Sending wraps the answers twice: the outer answers holds an object, whose own answers maps
    // each question id to its labels.
    EXPECT_EQ(questionResolveParams(QStringLiteral("id"), {{QStringLiteral("q1"), {QStringLiteral("Red")}}}),
              json(R"({"id":"id","answers":{"answers":{"q1":["Red"]}}})"));

    const auto scope = [](const char *message) {
        return isMissingScope(std::make_exception_ptr(BackendError::server(QString::fromUtf8(message))));
    };
    // Case does not matter, and the words may be joined by a space or an underscore. The phrase
    // alone is not enough, as the third text shows.
    EXPECT_TRUE(scope("refused: Missing Scope operator.questions"));
    EXPECT_TRUE(scope("MISSING_SCOPE: operator.questions"));
    EXPECT_FALSE(scope("missing_scope"));
    EXPECT_EQ(OpenClawAuthorizationRequired().description(),
              QStringLiteral("Nemba is not authorized to read OpenClaw's questions. Grant the operator.questions scope to "
                             "Nemba's gateway token, then reconnect."));
}

TEST_F(OpenClawQuestionsTest, ListingMergesEventsThatCrossIt)
{
    // The second record belongs to session t and has to be filtered out of the listing for s.
    listed = {record(QStringLiteral("listed")), record(QStringLiteral("other-session"), QStringLiteral("t"))};
    // The list reply is held back while the gateway announces a new question
    // and settles the listed one.
    onList = [this](const FakeOpenClawCall &call) {
        QJsonObject requested = record(QStringLiteral("new"));
        requested.insert(QStringLiteral("createdAtMs"), 1);
        // Both events go out before the reply. The question new is missing from the list and must
        // be added, while listed appears there without a status, which reads as pending, although
        // the event has already settled it.
        gateway.sendEvent(QStringLiteral("question.requested"), requested);
        gateway.sendEvent(QStringLiteral("question.resolved"), json(R"({"id":"listed","status":"answered"})"));
        call.ok(QJsonObject{{QStringLiteral("questions"), listed}});
    };
    const QList<BackendInteraction> first = pending();
    ASSERT_EQ(first.size(), 1);
    EXPECT_EQ(first[0].id, QStringLiteral("new"));
    // The settled question is not returned as pending, but the backend still holds it. Without
    // that memory the stale list would bring it back.
    EXPECT_EQ(backend->shownRequests().value(QStringLiteral("listed")).interaction.status, BackendInteractionStatus::resolved);
    // The list call names no session, so the choice of session s is made in the backend.
    EXPECT_EQ(gateway.calls().last().params, QJsonValue(QJsonObject()));

    // Still listed as pending, the settled one stays settled and is pruned.
    onList = {};
    listed = {record(QStringLiteral("listed"))};
    EXPECT_TRUE(pending().isEmpty());
    // The question new is gone as well, because this second list no longer contains it.
    EXPECT_TRUE(backend->shownRequests().isEmpty());
}

TEST_F(OpenClawQuestionsTest, RefusalsOfTheQuestionMethods)
{
    // Only the method for answering is withdrawn, yet listing is refused too: a question that
    // cannot be answered is of no use to the user.
    gateway.methods.removeAll(QStringLiteral("question.resolve"));
    EXPECT_EQ(waitError(observe(backend->pendingInteractions(QStringLiteral("s")))),
              QStringLiteral("This OpenClaw gateway does not report questions. Update OpenClaw on the computer that runs it."));
}

TEST_F(OpenClawQuestionsTest, MissingScopeAndBadLists)
{
    // The code is a general INVALID_REQUEST, so the missing scope has to be recognised from the
    // message.
    onList = [](const FakeOpenClawCall &call) { call.error(QStringLiteral("INVALID_REQUEST"), QStringLiteral("missing scope: operator.questions")); };
    const QString authorization = OpenClawAuthorizationRequired().description();
    EXPECT_EQ(waitError(observe(backend->pendingInteractions(QStringLiteral("s")))), authorization);
    // The fixture would accept the answer itself, so this error stems from the list, which respond
    // reads to find a request it does not know yet.
    EXPECT_EQ(waitError(observe(backend->respond(QStringLiteral("s"), QStringLiteral("a"), choose(QStringLiteral("Red"))))),
              authorization);
    onList = [](const FakeOpenClawCall &call) { call.ok(QStringLiteral("nope")); };
    EXPECT_EQ(waitError(observe(backend->pendingInteractions(QStringLiteral("s")))), QStringLiteral("OpenClaw did not list its questions."));
    // A bare array passes as a list, so the error concerns the record in it. A blank id makes the
    // whole listing fail here instead of being skipped.
    onList = [](const FakeOpenClawCall &call) { call.ok(QJsonArray{json(R"({"sessionKey":"s","id":" "})")}); };
    EXPECT_EQ(waitError(observe(backend->pendingInteractions(QStringLiteral("s")))), QStringLiteral("OpenClaw listed a question with no id."));
}

TEST_F(OpenClawQuestionsTest, Answering)
{
    listed = {record(QStringLiteral("a")), record(QStringLiteral("b"), QStringLiteral("elsewhere"))};
    // No listing comes before this, so respond has to find the request by itself.
    const BackendInteraction answered = runSync(backend->respond(QStringLiteral("s"), QStringLiteral("a"), choose(QStringLiteral("Red"))));
    EXPECT_EQ(answered.status, BackendInteractionStatus::resolved);
    EXPECT_EQ(gateway.calls().last().params, QJsonValue(json(R"({"id":"a","answers":{"answers":{"q1":["Red"]}}})")));

    // The request exists in the gateway's list but belongs to another session, so for s it counts
    // as unknown.
    EXPECT_EQ(waitError(observe(backend->respond(QStringLiteral("s"), QStringLiteral("b"), choose(QStringLiteral("Red"))))),
              QStringLiteral("OpenClaw no longer has this request."));
    // Counted before the empty answer, to show below that it is refused without a question.resolve
    // call being sent.
    const qsizetype resolves = gateway.methodsCalled().count(QStringLiteral("question.resolve"));
    EXPECT_FALSE(waitError(observe(backend->respond(QStringLiteral("s"), QStringLiteral("a"),
                                                    BackendInteractionResolution::question({}))))
                     .isEmpty());
    EXPECT_EQ(gateway.methodsCalled().count(QStringLiteral("question.resolve")), resolves);

    // Expired meanwhile: the request comes back expired, without error.
    resolveError = std::make_pair(QStringLiteral("INVALID_REQUEST"), QStringLiteral("question expired"));
    QJsonObject expired = record(QStringLiteral("a"));
    expired.insert(QStringLiteral("status"), QStringLiteral("expired"));
    // The refusal carries just a code and a text. The record offered through question.get holds
    // the state to be returned, here wrapped in a question key.
    getReply = QJsonObject{{QStringLiteral("question"), expired}};
    EXPECT_EQ(runSync(backend->respond(QStringLiteral("s"), QStringLiteral("a"), choose(QStringLiteral("Red")))).status,
              BackendInteractionStatus::expired);
    // The code and the spelling differ from the earlier scope error, but the result is the same.
    // getReply is still set, so a missing scope must not be taken for an expired question.
    resolveError = std::make_pair(QStringLiteral("FORBIDDEN"), QStringLiteral("MISSING_SCOPE operator.questions"));
    EXPECT_EQ(waitError(observe(backend->respond(QStringLiteral("s"), QStringLiteral("a"), choose(QStringLiteral("Red"))))),
              OpenClawAuthorizationRequired().description());
}
