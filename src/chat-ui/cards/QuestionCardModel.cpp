/*
 * Drives a card that asks a bot's questions one by one and sends the collected answers. Getters
 * derive what they show from the request and the shared form state; user actions write that state,
 * and its change signals come back as the card's single changed signal. Choosing, typing and
 * skipping keep selection, draft and skip mark of a question consistent with each other. submit
 * gathers the answers, marks the state as sending and starts a task that holds the state itself,
 * so the result is recorded even after the card is gone.
 */
#include "QuestionCardModel.h"

#include "InteractionSummary.h"
#include "foundation/async/TaskHandle.h"
#include "foundation/system/NembaError.h"
#include "foundation/text/Text.h"

#include <QVariantMap>

namespace nemba {

namespace {

// Takes its arguments by value: the card and its closures may be gone before
// the answer comes back, the shared state is not.
QCoro::Task<> deliverAnswers(std::shared_ptr<AgentQuestionState> state, QuestionCardModel::Answer answer,
                             BackendQuestionAnswers answers)
{
    // The call to answer stands inside the try as well, so an exception thrown before it returns a
    // task is reported like one from the delivery.
    try {
        QCoro::Task<> delivery = answer(std::move(answers));
        co_await std::move(delivery);
    } catch (const std::exception &error) {
        state->setError(describeError(error));
    }
    // Reached after success and after a reported error. The error is stored first, so whoever
    // reacts to the end of sending already finds it.
    state->setSending(false);
}

} // namespace

QuestionCardModel::QuestionCardModel(BackendInteraction request, std::shared_ptr<AgentQuestionState> state,
                                     std::function<void()> cancel, Answer answer, QObject *parent)
    : QObject(parent)
    , m_request(std::move(request))
    , m_state(std::move(state))
    , m_cancel(std::move(cancel))
    , m_answer(std::move(answer))
{
    // The getters use the state without a check, so it must not be null. The connections below
    // have this card as receiver and end with it, while the state may live on.
    Q_ASSERT(m_state);
    // Another card of the same interaction may edit the state too.
    for (auto signal : {&AgentQuestionState::selectionsChanged, &AgentQuestionState::draftsChanged,
                        &AgentQuestionState::isSendingChanged, &AgentQuestionState::errorChanged,
                        &AgentQuestionState::questionIndexChanged, &AgentQuestionState::skippedQuestionIDsChanged})
        connect(m_state.get(), signal, this, &QuestionCardModel::changed);
    // The state may carry a position from an earlier card whose request had more questions.
    clampIndex();
}

void QuestionCardModel::setRequest(const BackendInteraction &request)
{
    if (request == m_request)
        return;
    // Taken before the assignment, because questionCount reads m_request.
    const int count = questionCount();
    m_request = request;
    if (questionCount() != count)
        clampIndex();
    Q_EMIT changed();
}

void QuestionCardModel::clampIndex()
{
    // With 3 questions a position of 4 becomes 2. With none, the inner max turns -1 into 0, so the
    // position does not go negative through this limit.
    m_state->setQuestionIndex(std::min(m_state->questionIndex(), std::max(questionCount() - 1, 0)));
}

const QList<BackendQuestion> &QuestionCardModel::questions() const
{
    // Gives the returned reference something lasting to point to when the request is not a
    // question.
    static const QList<BackendQuestion> none;
    const BackendQuestionInteraction *interaction = m_request.kind.asQuestion();
    return interaction ? interaction->questions() : none;
}

const BackendQuestion *QuestionCardModel::currentQuestion() const
{
    const int index = questionIndex();
    // The pointer leads into m_request and is valid only until the request is replaced. Null means
    // there is no question at this position, which the callers check.
    return index >= 0 && index < questionCount() ? &questions().at(index) : nullptr;
}

bool QuestionCardModel::isLocked(const BackendQuestion &question) const
{
    const BackendQuestionInteraction *interaction = m_request.kind.asQuestion();
    return interaction && interaction->lockedAnswers().contains(question.id);
}

bool QuestionCardModel::isSkippedOrAnswered(const BackendQuestion &question) const
{
    // A skip mark counts as much as an entered value, so a skipped question does not block the
    // submission.
    return m_state->skippedQuestionIDs().contains(question.id) || !m_state->form(question).answers().isEmpty();
}

QString QuestionCardModel::identifier() const
{
    return interactionSummary::cardIdentifier(m_request);
}

QString QuestionCardModel::eyebrow() const
{
    const BackendQuestion *question = currentQuestion();
    if (question) {
        if (const std::optional<QString> header = nonBlank(question->header))
            return *header;
    }
    return QStringLiteral("Question");
}

QString QuestionCardModel::title() const
{
    const BackendQuestion *question = currentQuestion();
    return question ? question->text : QString();
}

bool QuestionCardModel::hasTitle() const
{
    return !isBlank(title());
}

QString QuestionCardModel::questionID() const
{
    const BackendQuestion *question = currentQuestion();
    return question ? question->id : QString();
}

bool QuestionCardModel::canGoForward() const
{
    // The question check matters for an empty list: with count 0 and index 0 isLastQuestion is
    // false, yet there is nothing to move to.
    return currentQuestion() && !isLastQuestion();
}

QString QuestionCardModel::primaryLabel() const
{
    return isLastQuestion() ? QStringLiteral("Submit") : QStringLiteral("Next");
}

bool QuestionCardModel::isLocked() const
{
    const BackendQuestion *question = currentQuestion();
    return question && isLocked(*question);
}

bool QuestionCardModel::allowsMultiple() const
{
    const BackendQuestion *question = currentQuestion();
    return question && question->allowsMultiple;
}

QVariantList QuestionCardModel::choices() const
{
    const BackendQuestion *question = currentQuestion();
    if (!question)
        return {};
    const QSet<QString> selected = m_state->selection(question->id);
    QVariantList rows;
    for (qsizetype i = 0; i < question->choices.size(); ++i) {
        const BackendQuestionChoice &choice = question->choices.at(i);
        rows.append(QVariantMap{
            {QStringLiteral("choiceId"), choice.id},
            {QStringLiteral("label"), choice.label},
            {QStringLiteral("description"), nonBlank(choice.description).value_or(QString())},
            {QStringLiteral("number"), int(i) + 1},
            {QStringLiteral("selected"), selected.contains(choice.id)},
        });
    }
    return rows;
}

bool QuestionCardModel::showsFreeText() const
{
    const BackendQuestion *question = currentQuestion();
    // A question without choices could not be answered otherwise, so it gets the field even if
    // allowsOther is false.
    return question && (question->allowsOther || question->choices.isEmpty());
}

int QuestionCardModel::freeTextNumber() const
{
    const BackendQuestion *question = currentQuestion();
    return question && !question->choices.isEmpty() ? int(question->choices.size()) + 1 : 0;
}

QString QuestionCardModel::draft() const
{
    const BackendQuestion *question = currentQuestion();
    return question ? m_state->draft(question->id) : QString();
}

bool QuestionCardModel::canAdvance() const
{
    const BackendQuestion *question = currentQuestion();
    if (!question)
        return false;
    // Before the last question only the current one matters. On the last one all are checked,
    // because forward moves past open questions: with the second of three still open, the third
    // cannot be submitted.
    if (!isLastQuestion())
        return isSkippedOrAnswered(*question);
    return !firstUnansweredIndex().has_value();
}

std::optional<int> QuestionCardModel::firstUnansweredIndex() const
{
    const QList<BackendQuestion> &all = questions();
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (!isSkippedOrAnswered(all.at(i)))
            return int(i);
    }
    return std::nullopt;
}

BackendQuestionAnswers QuestionCardModel::answers() const
{
    BackendQuestionAnswers result;
    // Goes through all questions, so one without values still gets an entry.
    for (const BackendQuestion &question : questions())
        result.insert(question.id, m_state->form(question).answers());
    return result;
}

void QuestionCardModel::moveToQuestion(int index)
{
    m_state->setQuestionIndex(index);
}

void QuestionCardModel::back()
{
    if (!canGoBack())
        return;
    Q_EMIT focusCleared();
    moveToQuestion(questionIndex() - 1);
}

void QuestionCardModel::forward()
{
    if (!canGoForward())
        return;
    Q_EMIT focusCleared();
    moveToQuestion(questionIndex() + 1);
}

void QuestionCardModel::selectChoice(const QString &choiceID)
{
    const BackendQuestion *question = currentQuestion();
    if (!question || isSending() || isLocked(*question))
        return;
    const QString questionID = question->id;
    Q_EMIT focusCleared();
    Q_EMIT choiceSelected();
    // Choosing withdraws an earlier skip. The set is a copy and is written back only if it
    // changed.
    QSet<QString> skipped = m_state->skippedQuestionIDs();
    if (skipped.remove(questionID))
        m_state->setSkippedQuestionIDs(skipped);
    if (question->allowsMultiple) {
        // Toggles the choice: with a and b selected, a click on b leaves a, and a click on c gives
        // a, b, c. The draft stays, and so does the position, since more choices may follow.
        QSet<QString> selection = m_state->selection(questionID);
        if (!selection.remove(choiceID))
            selection.insert(choiceID);
        m_state->setSelection(questionID, selection);
        return;
    }
    // A single choice and free text exclude each other, so the draft goes. The card then moves on
    // by itself, except on the last question, where submitting stays a separate step.
    m_state->setSelection(questionID, {choiceID});
    m_state->setDraft(questionID, QString());
    if (!isLastQuestion())
        moveToQuestion(questionIndex() + 1);
}

void QuestionCardModel::setDraft(const QString &text)
{
    const BackendQuestion *question = currentQuestion();
    if (!question || isLocked(*question) || text == m_state->draft(question->id))
        return;
    // Read before the state is written, so the steps below no longer need the pointer into the
    // request.
    const QString questionID = question->id;
    const bool multiple = question->allowsMultiple;
    m_state->setDraft(questionID, text);
    // Emptying the field only removes the draft; it neither restores nor clears a choice or a skip
    // mark.
    if (text.isEmpty())
        return;
    QSet<QString> skipped = m_state->skippedQuestionIDs();
    if (skipped.remove(questionID))
        m_state->setSkippedQuestionIDs(skipped);
    // Typing replaces the chosen single choice.
    if (!multiple)
        m_state->setSelection(questionID, {});
}

void QuestionCardModel::skip()
{
    const BackendQuestion *question = currentQuestion();
    if (!question || isLocked(*question) || isSending())
        return;
    const QString questionID = question->id;
    Q_EMIT focusCleared();
    m_state->setSelection(questionID, {});
    m_state->setDraft(questionID, QString());
    // The mark has to be stored before the search for unanswered questions below, which would
    // otherwise stop at this one.
    QSet<QString> skipped = m_state->skippedQuestionIDs();
    skipped.insert(questionID);
    m_state->setSkippedQuestionIDs(skipped);
    if (!isLastQuestion()) {
        moveToQuestion(questionIndex() + 1);
        return;
    }
    // Skipping the last of three questions while the first is still open goes back to index 0.
    // Only when nothing is open does the skip submit.
    if (const std::optional<int> unanswered = firstUnansweredIndex())
        moveToQuestion(*unanswered);
    else
        submit();
}

void QuestionCardModel::advance()
{
    Q_EMIT focusCleared();
    if (isLastQuestion())
        submit();
    else
        moveToQuestion(questionIndex() + 1);
}

void QuestionCardModel::close()
{
    Q_EMIT focusCleared();
    // The callback may be empty; closing then only gives up the focus.
    if (m_cancel)
        m_cancel();
}

void QuestionCardModel::submit()
{
    if (isSending())
        return;
    const BackendQuestionAnswers answers = this->answers();
    // Set before the task starts, so a second call stops at the check above. An error from an
    // earlier attempt is cleared along with it.
    m_state->setSending(true);
    m_state->setError(std::nullopt);
    // The state outlives the card: the delivery resets it even when the card is gone.
    startTask([state = m_state, answer = m_answer, answers](CancellationToken) {
        return deliverAnswers(state, answer, answers);
    });
}

} // namespace nemba
