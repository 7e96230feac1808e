/*
 * Keeps a user's answer as one of two variant cases, answers to questions or a chosen approval,
 * and moves it through JSON. There is no default constructor, so a value comes from question() or
 * approval(), which fromJson() also uses. Comparison goes case by case through the two operators
 * below.
 */
#include "BackendInteractionResolution.h"

#include "CanonicalFields.h"
#include "foundation/text/Text.h"

namespace nemba {

namespace {

const QString kResolutionQuestionKey = QStringLiteral("question");
const QString kResolutionApprovalKey = QStringLiteral("approval");
const QString kResolutionPayloadKey = QStringLiteral("_0");

} // namespace

// Called by the variant's own comparison, which has already found both sides to be in the same
// case.
bool operator==(const BackendInteractionResolution::Question &a, const BackendInteractionResolution::Question &b)
{
    return canonicallyEqualTexts(a.answers, b.answers);
}

bool operator==(const BackendInteractionResolution::Approval &a, const BackendInteractionResolution::Approval &b)
{
    return canonicallyEqual(a.choiceID, b.choiceID);
}

BackendInteractionResolution BackendInteractionResolution::question(BackendQuestionAnswers answers)
{
    return BackendInteractionResolution(Question{std::move(answers)});
}

BackendInteractionResolution BackendInteractionResolution::approval(QString choiceID)
{
    return BackendInteractionResolution(Approval{std::move(choiceID)});
}

QJsonObject BackendInteractionResolution::toJson() const
{
    if (const auto *question = asQuestion())
        return writeSingleCaseValue(kResolutionQuestionKey, toJsonValue(question->answers));
    // With two cases, not being a question means Approval is held, so std::get cannot throw.
    return writeSingleCaseValue(kResolutionApprovalKey, std::get<Approval>(m_value).choiceID);
}

BackendInteractionResolution BackendInteractionResolution::fromJson(const JsonNode &node)
{
    const JsonCase found = readSingleCase(node, {kResolutionQuestionKey, kResolutionApprovalKey});
    if (found.name == kResolutionQuestionKey)
        return question(found.payload.required<BackendQuestionAnswers>(kResolutionPayloadKey));
    // readSingleCase() was offered just two keys, so this is the approval. A third case needs its
    // key in that list and its own test above, or it would be read as a choice id.
    return approval(found.payload.required<QString>(kResolutionPayloadKey));
}

} // namespace nemba
