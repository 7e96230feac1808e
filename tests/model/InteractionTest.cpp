/*
 * Checks how a BackendInteraction is stored as JSON, read back, and matched with the user's
 * resolution. An interaction wraps one kind, which is a question, an approval or an unsupported
 * request, and validatedAnswer turns a fitting resolution into an answer or throws a BackendError.
 * The helpers build small interactions and turn exceptions into values, so that tables of cases
 * can compare errors field by field. The tests also mark where reading is strict and where it is
 * lenient: a bad status fails the whole read, while a bad resolution is dropped.
 */
#include "BackendError.h"
#include "BackendInteraction.h"

#include <gtest/gtest.h>

using namespace nemba;

namespace {

// Text and flags are the same for each question made here, so two of them differ just in their id
// and choices.
BackendQuestion makeQuestion(const QString &id, QList<BackendQuestionChoice> choices = {})
{
    return BackendQuestion{id, QStringLiteral("Which one?"), std::nullopt, std::move(choices), false, false};
}

// Sets the id and kind alone. The status keeps its default, which the stored form below shows as
// "pending", and the optional fields stay absent.
BackendInteraction interactionOf(BackendInteractionKind kind)
{
    BackendInteraction interaction;
    interaction.id = QStringLiteral("req-1");
    interaction.kind = std::move(kind);
    return interaction;
}

// Two questions, of which "a" is locked to "Yes" and "b" is open. Tests rely on this mix to show
// how locked questions are treated.
BackendInteraction questionsAB()
{
    return interactionOf(BackendInteractionKind::question(BackendQuestionInteraction(
        {makeQuestion(QStringLiteral("a")), makeQuestion(QStringLiteral("b"))}, {{QStringLiteral("a"), {QStringLiteral("Yes")}}})));
}

BackendInteraction approvalOf(QList<BackendApprovalChoice> choices)
{
    return interactionOf(BackendInteractionKind::approval(BackendApprovalInteraction(QStringLiteral("Run rm?"), std::nullopt, choices)));
}

// One choice has a label and the other has none, so the stored form is checked both with and
// without the "label" key.
const BackendApprovalChoice kAllowOnce{QStringLiteral("allow"), QStringLiteral("Allow once"), BackendApprovalScope::once};
const BackendApprovalChoice kDeny{QStringLiteral("deny"), std::nullopt, BackendApprovalScope::deny};

// Turns the expected exception into a value whose kind, path and text the caller can compare. If
// decoding succeeds, the failure is recorded without stopping the test, and the error returned is
// a mere filler that lets the caller go on.
template<typename T>
DecodingError decodingError(const QByteArray &json)
{
    try {
        (void)decodeJson<T>(json);
    } catch (const DecodingError &error) {
        return error;
    }
    ADD_FAILURE() << "decoded: " << json.toStdString();
    return DecodingError(DecodingError::Kind::dataCorrupted, {}, {});
}

// Gives the refusal text, or an empty string when the resolution is accepted. The kind of error is
// checked here, so callers need to compare just the text. Exceptions other than BackendError pass
// through and fail the test.
QString validationError(const BackendInteraction &interaction, const BackendInteractionResolution &resolution)
{
    try {
        (void)interaction.validatedAnswer(resolution);
    } catch (const BackendError &error) {
        EXPECT_EQ(error.kind(), BackendError::Kind::badResponse);
        return error.description();
    }
    return QString();
}

} // namespace

TEST(BackendInteraction, WritesAndReadsTheStoredForm)
{
    // Has to stay alive through both the encoding and the decoding below, since it decides how
    // dates are written and read.
    JsonDateScope dates(JsonDateCoding::iso8601);
    // A whole second is needed, because the ISO 8601 coding writes no fraction and a fractional
    // time would not come back equal.
    const QDateTime noon(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);
    BackendInteraction settled = questionsAB();
    settled.sourceTurnID = QStringLiteral("turn-3");
    settled.createdAt = noon;
    settled.expiresAt = noon.addSecs(60);
    settled.status = BackendInteractionStatus::resolved;
    // The empty list for "b" is an answer in its own right and must be stored as [] rather than
    // left out.
    settled.resolution = BackendInteractionResolution::question(
        {{QStringLiteral("a"), {QStringLiteral("Yes")}}, {QStringLiteral("b"), {}}});
    settled.answeredElsewhere = true;

    const BackendInteraction bare = approvalOf({kAllowOnce, kDeny});
    const BackendInteraction unsupported = interactionOf(BackendInteractionKind::unsupported(QStringLiteral("form")));

    // The texts are compared byte for byte, so they have no spaces between tokens and their keys
    // are in sorted order. The expiry of noon plus 60 seconds appears as 12:01:00Z.
    const std::pair<BackendInteraction, QByteArray> cases[] = {
        {settled,
         R"({"answeredElsewhere":true,"createdAt":"2024-05-01T12:00:00Z","expiresAt":"2024-05-01T12:01:00Z","id":"req-1",)"
         R"("kind":{"question":{"_0":{"lockedAnswers":{"a":["Yes"]},"questions":[)"
         R"({"allowsMultiple":false,"allowsOther":false,"choices":[],"id":"a","text":"Which one?"},)"
         R"({"allowsMultiple":false,"allowsOther":false,"choices":[],"id":"b","text":"Which one?"}]}}},)"
         R"("resolution":{"question":{"_0":{"a":["Yes"],"b":[]}}},"sourceTurnID":"turn-3","status":"resolved"})"},
        // No turn, dates or resolution: those keys are left out; answeredElsewhere is always there.
        {bare,
         R"({"answeredElsewhere":false,"id":"req-1","kind":{"approval":{"_0":{"choices":[)"
         R"({"id":"allow","label":"Allow once","scope":"once"},{"id":"deny","scope":"deny"}],"title":"Run rm?"}}},)"
         R"("status":"pending"})"},
        {unsupported, R"({"answeredElsewhere":false,"id":"req-1","kind":{"unsupported":{"_0":"form"}},"status":"pending"})"},
    };
    // Both directions are checked on the same text, so a field lost in writing cannot be hidden by
    // an equal loss in reading.
    for (const auto &[interaction, json] : cases) {
        EXPECT_EQ(encodeJson(interaction), json);
        EXPECT_EQ(decodeJson<BackendInteraction>(json), interaction) << json.toStdString();
    }
}

// A resolution that cannot be read counts as no resolution, and the interaction around it still
// loads. A missing or null answeredElsewhere reads as false.
TEST(BackendInteraction, ReadingIsLenientWhereItMayBe)
{
    const QByteArray kind = R"("kind":{"unsupported":{"_0":"x"}})";
    struct Case
    {
        QByteArray fields;
        std::optional<BackendInteractionResolution> resolution;
        bool answeredElsewhere;
    };
    // The first five hold two known cases, no case, a bare string, a payload of the wrong type,
    // and null. In the last, the unknown key "note" does not spoil the one known case beside it.
    const Case cases[] = {
        {R"("resolution":{"question":{"_0":{}},"approval":{"_0":"x"}})", std::nullopt, false},
        {R"("resolution":{})", std::nullopt, false},
        {R"("resolution":"allow")", std::nullopt, false},
        {R"("resolution":{"approval":{"_0":5}},"answeredElsewhere":null)", std::nullopt, false},
        {R"("resolution":null)", std::nullopt, false},
        {R"("resolution":{"approval":{"_0":"allow"},"note":1},"answeredElsewhere":true)",
         BackendInteractionResolution::approval(QStringLiteral("allow")), true},
    };
    for (const auto &c : cases) {
        // The fixed part is valid, so a failure to decode can come just from the fields of the
        // case.
        const QByteArray json = R"({"id":"r","status":"expired",)" + kind + "," + c.fields + "}";
        const auto interaction = decodeJson<BackendInteraction>(json);
        EXPECT_EQ(interaction.resolution, c.resolution) << json.toStdString();
        EXPECT_EQ(interaction.answeredElsewhere, c.answeredElsewhere) << json.toStdString();
        EXPECT_EQ(interaction.status, BackendInteractionStatus::expired);
    }
}

// Pins the kind of error and the exact path to the value at fault. A missing key gives
// keyNotFound, a null where a value is needed valueNotFound, and a wrong JSON type typeMismatch;
// an unknown status text or a repeated question id gives dataCorrupted.
TEST(BackendInteraction, ReadingFailuresCarryKindAndPath)
{
    using K = DecodingError::Kind;
    const QByteArray kind = R"("kind":{"unsupported":{"_0":"x"}})";
    // A complete question. Used twice in one list it makes the duplicate id, and used once it
    // gives the malformed lockedAnswers a valid neighbour.
    const QByteArray question = R"({"id":"q","text":"t","choices":[],"allowsMultiple":false,"allowsOther":true})";
    struct Case
    {
        QByteArray json;
        K kind;
        const char *path;
        // Null where the text of the error is not checked.
        const char *description;
    };
    // List positions appear in a path as "Index n": a first question without allowsOther gives
    // "kind.question._0.questions.Index 0.allowsOther". For a missing key the path ends in the key
    // that was looked for. No date scope is opened in this test, and under the coding then in
    // force the text "soon" counts as a type mismatch.
    const Case cases[] = {
        {R"({"id":"r","status":"open",)" + kind + "}", K::dataCorrupted, "status", nullptr},
        {R"({"id":"r","status":"Pending",)" + kind + "}", K::dataCorrupted, "status", nullptr},
        {R"({"id":"r",)" + kind + "}", K::keyNotFound, "status", nullptr},
        {R"({"status":"pending",)" + kind + "}", K::keyNotFound, "id", nullptr},
        {R"({"id":"r","status":"pending",)" + kind + R"(,"answeredElsewhere":"yes"})", K::typeMismatch, "answeredElsewhere", nullptr},
        {R"({"id":"r","status":"pending",)" + kind + R"(,"createdAt":"soon"})", K::typeMismatch, "createdAt", nullptr},
        {R"({"id":"r","status":"pending",)" + kind + R"(,"sourceTurnID":4})", K::typeMismatch, "sourceTurnID", nullptr},
        {R"({"id":"r","status":"pending","kind":"question"})", K::typeMismatch, "kind", nullptr},
        {R"({"id":"r","status":"pending","kind":null})", K::valueNotFound, "kind", nullptr},
        {R"({"id":"r","status":"pending","kind":{"question":null}})", K::valueNotFound, "kind.question", nullptr},
        {R"({"id":"r","status":"pending","kind":{"question":{}}})", K::keyNotFound, "kind.question._0", nullptr},
        {R"({"id":"r","status":"pending","kind":{"question":{"_0":{"questions":[)" + question + "," + question + "]}}}}",
         K::dataCorrupted, "kind.question._0.questions", "Question ids must be unique within an interaction."},
        {R"({"id":"r","status":"pending","kind":{"question":{"_0":{"questions":[{"id":"q","text":"t","choices":[],"allowsMultiple":false}]}}}})",
         K::keyNotFound, "kind.question._0.questions.Index 0.allowsOther", nullptr},
        {R"({"id":"r","status":"pending","kind":{"question":{"_0":{"questions":[)" + question
             + R"(],"lockedAnswers":{"q":"Yes"}}}}})",
         K::typeMismatch, "kind.question._0.lockedAnswers.q", nullptr},
        {R"({"id":"r","status":"pending","kind":{"unsupported":{"_0":3}}})", K::typeMismatch, "kind.unsupported._0", nullptr},
        {R"({"id":"r","status":"pending","kind":{"unsupported":"form"}})", K::typeMismatch, "kind.unsupported", nullptr},
    };
    for (const auto &c : cases) {
        const DecodingError error = decodingError<BackendInteraction>(c.json);
        EXPECT_EQ(error.kind(), c.kind) << c.json.toStdString();
        EXPECT_EQ(error.pathText(), QString::fromUtf8(c.path)) << c.json.toStdString();
        if (c.description) {
            EXPECT_EQ(error.debugDescription(), QString::fromUtf8(c.description));
        }
    }
}

// An unknown kind does not fail the read but becomes unsupported under its key's name, and a
// damaged approval becomes an empty one. Questions are treated more strictly: {"question":null}
// fails, as the path test above shows.
TEST(BackendInteractionKind, ReadsUnknownAndDamagedKinds)
{
    struct Case
    {
        QByteArray json;
        BackendInteractionKind expected;
        // What the value looks like when written again. It can differ from the input:
        // {"form":{"fields":[]}} comes back as {"unsupported":{"_0":"form"}}, so the payload of an
        // unknown kind is not kept.
        QByteArray written;
    };
    // The shared result for an approval whose payload is null, missing or a list. Where the
    // payload is an object, its fields are read one by one, so a title of 5 is dropped while the
    // detail "d" survives.
    const BackendInteractionKind emptyApproval = BackendInteractionKind::approval(BackendApprovalInteraction());
    const Case cases[] = {
        {R"({"form":{"fields":[]}})", BackendInteractionKind::unsupported(QStringLiteral("form")), R"({"unsupported":{"_0":"form"}})"},
        {R"({})", BackendInteractionKind::unsupported(QString()), R"({"unsupported":{"_0":""}})"},
        {R"({"approval":null})", emptyApproval, R"({"approval":{"_0":{"choices":[]}}})"},
        {R"({"approval":{"_0":[1]}})", emptyApproval, R"({"approval":{"_0":{"choices":[]}}})"},
        {R"({"approval":{}})", emptyApproval, R"({"approval":{"_0":{"choices":[]}}})"},
        {R"({"approval":{"_0":{"title":5,"detail":"d","choices":{"id":"x"}}}})",
         BackendInteractionKind::approval(BackendApprovalInteraction(std::nullopt, QStringLiteral("d"), {})),
         R"({"approval":{"_0":{"choices":[],"detail":"d"}}})"},
        // A question wins over an approval beside it; other keys are ignored.
        {R"({"approval":{"_0":{}},"question":{"_0":{"questions":[]}},"zzz":1})",
         BackendInteractionKind::question(BackendQuestionInteraction()), R"({"question":{"_0":{"lockedAnswers":{},"questions":[]}}})"},
        {R"({"unsupported":{"_0":"poll"},"form":1})", BackendInteractionKind::unsupported(QStringLiteral("poll")),
         R"({"unsupported":{"_0":"poll"}})"},
    };
    for (const auto &c : cases) {
        const auto kind = decodeJson<BackendInteractionKind>(c.json);
        EXPECT_EQ(kind, c.expected) << c.json.toStdString();
        EXPECT_EQ(encodeJson(kind), c.written) << c.json.toStdString();
    }
    // An approval that lost its choices offers nothing to pick, so it must not be presented as
    // something the user can answer.
    EXPECT_FALSE(interactionOf(emptyApproval).isAnswerable());
}

// Inside an approval, a bad choice is skipped and the rest still load, whereas the same choice
// read by itself throws.
TEST(BackendApprovalInteraction, SkipsUnreadableChoicesAndKeepsTheFirstOfAnID)
{
    // Seven entries go in and two come out. "forever" has an unknown scope, the second "once"
    // repeats an id, "deny" is a bare string, the next has no id, and "x" has a number for its
    // label. A null label is fine and reads as absent.
    const auto approval = decodeJson<BackendApprovalInteraction>(
        R"({"title":"Write file?","choices":[{"id":"once","scope":"once","label":null},)"
        R"({"id":"forever","scope":"forever"},{"id":"no","scope":"deny","label":"No"},)"
        R"({"id":"once","scope":"always","label":"Again"},"deny",{"scope":"deny"},{"id":"x","scope":"once","label":4}]})");
    EXPECT_EQ(approval.title(), QStringLiteral("Write file?"));
    // "once" must keep the scope of its first entry; if the later one won, it would turn into
    // "always".
    EXPECT_EQ(approval.choices(),
              (QList<BackendApprovalChoice>{{QStringLiteral("once"), std::nullopt, BackendApprovalScope::once},
                                            {QStringLiteral("no"), QStringLiteral("No"), BackendApprovalScope::deny}}));
    EXPECT_EQ(approval.choice(QStringLiteral("no"))->label, QStringLiteral("No"));
    EXPECT_EQ(approval.choice(QStringLiteral("forever")), std::nullopt);

    // Read on its own, a choice is strict.
    EXPECT_EQ(decodingError<BackendApprovalChoice>(R"({"id":"x","scope":"forever"})").pathText(), QStringLiteral("scope"));
    EXPECT_EQ(decodingError<BackendApprovalChoice>(R"({"scope":"once"})").kind(), DecodingError::Kind::keyNotFound);
    // The leniency covers the fields of the object, not a value that is no object at all.
    EXPECT_EQ(decodingError<BackendApprovalInteraction>(R"([])").kind(), DecodingError::Kind::typeMismatch);
}

// Repeated ids are handled by where they come from: the constructors keep the first and drop the
// rest, while decoding a question list with repeated ids fails.
TEST(BackendQuestionInteraction, BuiltInCodeDropsRepeatedIDs)
{
    const BackendQuestion first = makeQuestion(QStringLiteral("q"));
    BackendQuestion second = makeQuestion(QStringLiteral("q"));
    // The differing text shows which of the two was kept; with equal questions the check could not
    // tell.
    second.text = QStringLiteral("Second?");
    const BackendQuestionInteraction built({first, second, makeQuestion(QStringLiteral("r"))});
    EXPECT_EQ(built.questions(), (QList<BackendQuestion>{first, makeQuestion(QStringLiteral("r"))}));
    EXPECT_TRUE(built.lockedAnswers().isEmpty());

    // The second "allow" differs in label and scope, so the comparison below also proves that the
    // first one stays.
    const BackendApprovalInteraction approval(std::nullopt, std::nullopt,
                                              {kAllowOnce, {QStringLiteral("allow"), std::nullopt, BackendApprovalScope::always}, kDeny});
    EXPECT_EQ(approval.choices(), (QList<BackendApprovalChoice>{kAllowOnce, kDeny}));

    // A question's own choices may repeat ids.
    const QList<BackendQuestionChoice> choices{{QStringLiteral("c"), QStringLiteral("One"), std::nullopt},
                                               {QStringLiteral("c"), QStringLiteral("Two"), std::nullopt}};
    EXPECT_EQ(BackendQuestionInteraction({makeQuestion(QStringLiteral("q"), choices)}).questions().first().choices, choices);
    // Ids that are canonically the same are the same id.
    EXPECT_EQ(BackendQuestion::uniquedByID({makeQuestion(QStringLiteral("caf\u00E9")), makeQuestion(QStringLiteral("cafe\u0301"))}).size(), 1);
}

// Choices are identified by id, so one that arrives without an id, or with a null one, takes its
// label instead. An id that is given, such as "g" for "Green", is left alone.
TEST(BackendQuestionChoice, MissingIDIsTheLabel)
{
    const auto question = decodeJson<BackendQuestion>(
        R"({"id":"q","text":"Pick","header":null,"allowsMultiple":true,"allowsOther":false,)"
        R"("choices":[{"label":"Red"},{"label":"Blue","id":null,"description":"Cool"},{"label":"Green","id":"g"}]})");
    EXPECT_EQ(question.header, std::nullopt);
    EXPECT_EQ(question.choices,
              (QList<BackendQuestionChoice>{{QStringLiteral("Red"), QStringLiteral("Red"), std::nullopt},
                                            {QStringLiteral("Blue"), QStringLiteral("Blue"), QStringLiteral("Cool")},
                                            {QStringLiteral("g"), QStringLiteral("Green"), std::nullopt}}));
    // The id taken from the label is written out like any other, so after one round trip it no
    // longer depends on the fallback.
    EXPECT_EQ(encodeJson(question.choices.first()), QByteArray(R"({"id":"Red","label":"Red"})"));
    // The fallback does not work the other way: an id cannot stand in for a missing label.
    EXPECT_EQ(decodingError<BackendQuestionChoice>(R"({"id":"x"})").pathText(), QStringLiteral("label"));
}

// The strict reading of a resolution by itself. Its errors are what a surrounding
// BackendInteraction turns into an absent resolution.
TEST(BackendInteractionResolution, NeedsExactlyOneCase)
{
    // Two known cases, no key, and just an unknown key. Unknown keys do not count, so the third
    // input holds zero cases, just as the second does.
    for (const QByteArray &json : {QByteArray(R"({"question":{"_0":{}},"approval":{"_0":"a"}})"), QByteArray("{}"),
                                  QByteArray(R"({"other":{"_0":"a"}})")}) {
        const DecodingError error = decodingError<BackendInteractionResolution>(json);
        EXPECT_EQ(error.kind(), DecodingError::Kind::typeMismatch) << json.toStdString();
        EXPECT_EQ(error.debugDescription(), QStringLiteral("Invalid number of keys found, expected one."));
    }
    EXPECT_EQ(decodingError<BackendInteractionResolution>(R"({"approval":{}})").pathText(), QStringLiteral("approval._0"));
    EXPECT_EQ(decodingError<BackendInteractionResolution>(R"({"question":{"_0":{"a":[1]}}})").pathText(),
              QStringLiteral("question._0.a.Index 0"));
    // One known case with an unknown key beside it still counts as exactly one.
    EXPECT_EQ(decodeJson<BackendInteractionResolution>(R"({"approval":{"_0":"a"},"extra":{}})"),
              BackendInteractionResolution::approval(QStringLiteral("a")));
    EXPECT_EQ(encodeJson(BackendInteractionResolution::approval(QStringLiteral("a"))), QByteArray(R"({"approval":{"_0":"a"}})"));
}

// Refusals come in three sorts: the wrong kind of resolution, a set of answers that does not match
// the questions, and a choice that was not offered.
TEST(BackendInteraction, ValidatedAnswerRefusesWhatDoesNotFit)
{
    const QString wrongKind = QStringLiteral("This request was answered with the wrong kind.");
    const QString everyQuestion = QStringLiteral("This request needs one answer for every question it asked.");
    const QString notOffered = QStringLiteral("This request did not offer that choice.");
    // Builds a resolution with the one text "x" for each given id, because these cases depend on
    // the ids and not on the texts.
    const auto answers = [](std::initializer_list<const char *> ids) {
        BackendQuestionAnswers result;
        for (const char *id : ids)
            result.insert(QString::fromUtf8(id), {QStringLiteral("x")});
        return BackendInteractionResolution::question(result);
    };
    const BackendInteraction approval = approvalOf({kAllowOnce, kDeny});
    const BackendInteraction unsupported = interactionOf(BackendInteractionKind::unsupported(QStringLiteral("form")));
    struct Case
    {
        BackendInteraction interaction;
        BackendInteractionResolution resolution;
        // Empty when the resolution is expected to be accepted.
        QString error;
    };
    // The answers to "a" and "c" are two, just as many as the questions "a" and "b", so comparing
    // the counts would not be enough. "Allow" is refused because choice ids are matched with their
    // case. An unsupported request accepts neither sort of resolution.
    const Case cases[] = {
        {questionsAB(), BackendInteractionResolution::approval(QStringLiteral("a")), wrongKind},
        {approval, answers({"a"}), wrongKind},
        {unsupported, answers({}), wrongKind},
        {unsupported, BackendInteractionResolution::approval(QStringLiteral("allow")), wrongKind},
        {questionsAB(), answers({"a"}), everyQuestion},
        {questionsAB(), answers({"a", "b", "c"}), everyQuestion},
        {questionsAB(), answers({"a", "c"}), everyQuestion},
        {approval, BackendInteractionResolution::approval(QStringLiteral("Allow")), notOffered},
        {approval, BackendInteractionResolution::approval(QStringLiteral("deny")), QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(validationError(c.interaction, c.resolution), c.error) << c.interaction.kind.title().toStdString();

    // Two spellings of one id are not two answers.
    BackendQuestionAnswers spellings{{QStringLiteral("a"), {}}, {QStringLiteral("caf\u00E9"), {}}, {QStringLiteral("cafe\u0301"), {}}};
    // The question uses one spelling of the accented id, while the answers carry both. The
    // resolution is refused as a whole instead of one entry being picked over the other.
    BackendInteraction cafe = interactionOf(BackendInteractionKind::question(
        BackendQuestionInteraction({makeQuestion(QStringLiteral("a")), makeQuestion(QStringLiteral("caf\u00E9"))})));
    EXPECT_EQ(validationError(cafe, BackendInteractionResolution::question(spellings)), everyQuestion);
}

TEST(BackendInteraction, ValidatedAnswerPassesTextsOnUnchanged)
{
    // Empty lists, several texts for a single-answer question and untrimmed
    // text all pass; a locked question still needs its own entry.
    const BackendQuestionAnswers texts{{QStringLiteral("a"), {QStringLiteral(" No "), QStringLiteral("Maybe")}},
                                       {QStringLiteral("b"), {}}};
    // Question "a" is locked to "Yes" here, yet the answer below gives it other texts. Validation
    // compares the ids and hands the texts on as they are, without putting the locked answer in
    // their place.
    const BackendInteraction interaction = questionsAB();
    const BackendInteractionAnswer answer = interaction.validatedAnswer(BackendInteractionResolution::question(texts));
    // The accessor gives null for another kind of answer, so this must hold before the pointer is
    // used.
    ASSERT_NE(answer.asQuestion(), nullptr);
    EXPECT_EQ(answer.asQuestion()->answers, texts);
    // The answer carries the questions along with the texts, so whoever receives it needs no
    // second lookup.
    EXPECT_EQ(answer.asQuestion()->interaction, *interaction.kind.asQuestion());

    const BackendInteractionAnswer chosen =
        approvalOf({kAllowOnce, kDeny}).validatedAnswer(BackendInteractionResolution::approval(QStringLiteral("allow")));
    ASSERT_NE(chosen.asApproval(), nullptr);
    // The answer holds the complete choice with its label and scope, although the resolution named
    // just its id.
    EXPECT_EQ(chosen.asApproval()->choice, kAllowOnce);
    EXPECT_EQ(chosen.kind(), BackendInteractionAnswer::Kind::approval);
}

// The title depends on the kind alone, but whether it can be answered depends on the content as
// well.
TEST(BackendInteractionKind, TitlesAndAnswerability)
{
    struct Case
    {
        BackendInteraction interaction;
        const char *title;
        bool isApproval;
        bool isAnswerable;
    };
    // The empty cases differ: a question interaction without questions is answerable, while an
    // approval without choices is not.
    const Case cases[] = {
        {questionsAB(), "Question", false, true},
        {interactionOf(BackendInteractionKind::question(BackendQuestionInteraction())), "Question", false, true},
        {approvalOf({kDeny}), "Permission", true, true},
        {approvalOf({}), "Permission", true, false},
        {interactionOf(BackendInteractionKind::unsupported(QStringLiteral("form"))), "Request", false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.interaction.kind.title(), QString::fromUtf8(c.title));
        EXPECT_EQ(c.interaction.kind.isApproval(), c.isApproval) << c.title;
        EXPECT_EQ(c.interaction.isAnswerable(), c.isAnswerable) << c.title;
    }
    // Raw names are matched by exact spelling and case, so the variant "canceled" and the
    // capitalised "Always" give no value.
    EXPECT_EQ(fromRaw<BackendInteractionStatus>(u"cancelled"), BackendInteractionStatus::cancelled);
    EXPECT_EQ(fromRaw<BackendInteractionStatus>(u"canceled"), std::nullopt);
    EXPECT_EQ(fromRaw<BackendApprovalScope>(u"session"), BackendApprovalScope::session);
    EXPECT_EQ(fromRaw<BackendApprovalScope>(u"Always"), std::nullopt);
}

// Changes one field at a time on a fresh copy of the same base, so a failed check points to the
// field that the comparison missed.
TEST(BackendInteraction, EqualityCoversEveryField)
{
    const BackendInteraction base = questionsAB();
    BackendInteraction other = base;
    EXPECT_EQ(other, base);
    other.answeredElsewhere = true;
    EXPECT_NE(other, base);
    other = base;
    // The epoch is a date that is set, and so must differ from no date at all.
    other.updatedAt = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    EXPECT_NE(other, base);
    other = base;
    // A resolution without answers is still a resolution and must not equal an absent one.
    other.resolution = BackendInteractionResolution::question({});
    EXPECT_NE(other, base);
    // Locked answers compare canonically.
    const auto locked = [](const QString &text) {
        // The interactions compared differ in the locked text alone. The composed and the
        // decomposed accent are equal, but leaving out the accent makes a different text.
        return BackendQuestionInteraction({makeQuestion(QStringLiteral("a"))}, {{QStringLiteral("a"), {text}}});
    };
    EXPECT_EQ(locked(QStringLiteral("caf\u00E9")), locked(QStringLiteral("cafe\u0301")));
    EXPECT_NE(locked(QStringLiteral("cafe")), locked(QStringLiteral("caf\u00E9")));
}
