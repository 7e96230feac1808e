/*
 * Keeps a list of questions with distinct ids together with answers already fixed for some of
 * them. Both ways in protect that rule: the constructor filters the list, while fromJson() checks
 * it and throws. Everything that looks answers up by question id depends on it.
 */
#include "BackendQuestionInteraction.h"

#include "CanonicalFields.h"

namespace nemba {

namespace {

const QString kQuestionsKey = QStringLiteral("questions");
const QString kLockedAnswersKey = QStringLiteral("lockedAnswers");

} // namespace

// The first question with an id stays. Locked answers are stored as given, without matching them
// to the questions.
BackendQuestionInteraction::BackendQuestionInteraction(const QList<BackendQuestion> &questions,
                                                       BackendQuestionAnswers lockedAnswers)
    : m_questions(BackendQuestion::uniquedByID(questions))
    , m_lockedAnswers(std::move(lockedAnswers))
{
}

QJsonObject BackendQuestionInteraction::toJson() const
{
    return JsonWriter().set(kQuestionsKey, m_questions).set(kLockedAnswersKey, m_lockedAnswers).object();
}

BackendQuestionInteraction BackendQuestionInteraction::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    // Filled field by field, because the public constructor would drop the duplicates before they
    // could be noticed.
    BackendQuestionInteraction result;
    result.m_questions = object.required<QList<BackendQuestion>>(kQuestionsKey);
    // Stored data with repeated ids is damaged: answers keyed by id could not
    // tell the questions apart.
    if (uniquedByID(result.m_questions).size() != result.m_questions.size()) {
        // Ids a, b, a reduce to two questions out of three, so the sizes differ and reading fails
        // with a path that ends in "questions".
        throw DecodingError::dataCorrupted(object.path() + QStringList{kQuestionsKey},
                                           QStringLiteral("Question ids must be unique within an interaction."));
    }
    // A missing or null entry means no answer is locked yet.
    result.m_lockedAnswers = object.optional<BackendQuestionAnswers>(kLockedAnswersKey).value_or(BackendQuestionAnswers());
    return result;
}

bool operator==(const BackendQuestionInteraction &a, const BackendQuestionInteraction &b)
{
    return a.m_questions == b.m_questions && canonicallyEqualTexts(a.m_lockedAnswers, b.m_lockedAnswers);
}

} // namespace nemba
