#pragma once

#include "AgentQuestionState.h"
#include "BackendInteraction.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace nemba {

// A bot's questions as a card, one question at a time: the step in the
// header, the choices and the free-text field, "Skip" and "Next"/"Submit".
// Everything the user entered lives in the interaction's shared form state,
// which the model reads and writes and never copies, so a card made again
// shows the same selections, drafts and position.
class QuestionCardModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the interaction card")

    Q_PROPERTY(QString identifier READ identifier NOTIFY changed)
    Q_PROPERTY(QString eyebrow READ eyebrow NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(bool hasTitle READ hasTitle NOTIFY changed)
    Q_PROPERTY(QString questionId READ questionID NOTIFY changed)
    Q_PROPERTY(int questionIndex READ questionIndex NOTIFY changed)
    Q_PROPERTY(int questionCount READ questionCount NOTIFY changed)
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY changed)
    Q_PROPERTY(bool canGoForward READ canGoForward NOTIFY changed)
    Q_PROPERTY(bool isLastQuestion READ isLastQuestion NOTIFY changed)
    Q_PROPERTY(QString primaryLabel READ primaryLabel NOTIFY changed)
    Q_PROPERTY(bool primaryEnabled READ primaryEnabled NOTIFY changed)
    Q_PROPERTY(bool skipEnabled READ skipEnabled NOTIFY changed)
    Q_PROPERTY(bool isLocked READ isLocked NOTIFY changed)
    Q_PROPERTY(bool isSending READ isSending NOTIFY changed)
    Q_PROPERTY(QString error READ errorText NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(bool allowsMultiple READ allowsMultiple NOTIFY changed)
    // The current question's choices: {choiceId, label, description, number, selected}.
    Q_PROPERTY(QVariantList choices READ choices NOTIFY changed)
    Q_PROPERTY(bool showsFreeText READ showsFreeText NOTIFY changed)
    // The free-text row's badge number; 0 for a question without choices.
    Q_PROPERTY(int freeTextNumber READ freeTextNumber NOTIFY changed)
    Q_PROPERTY(QString draft READ draft NOTIFY changed)

public:
    using Answer = std::function<QCoro::Task<>(BackendQuestionAnswers answers)>;

    QuestionCardModel(BackendInteraction request, std::shared_ptr<AgentQuestionState> state,
                      std::function<void()> cancel, Answer answer, QObject *parent = nullptr);

    [[nodiscard]] const BackendInteraction &request() const { return m_request; }
    // A newer version of the same request; a changed number of questions
    // brings the position back inside the list.
    void setRequest(const BackendInteraction &request);
    [[nodiscard]] AgentQuestionState &state() const { return *m_state; }

    [[nodiscard]] QString identifier() const;
    [[nodiscard]] QString eyebrow() const;
    [[nodiscard]] QString title() const;
    [[nodiscard]] bool hasTitle() const;
    [[nodiscard]] QString questionID() const;
    [[nodiscard]] int questionIndex() const { return m_state->questionIndex(); }
    [[nodiscard]] int questionCount() const { return int(questions().size()); }
    [[nodiscard]] bool canGoBack() const { return questionIndex() >= 1; }
    [[nodiscard]] bool canGoForward() const;
    [[nodiscard]] bool isLastQuestion() const { return questionCount() == questionIndex() + 1; }
    [[nodiscard]] QString primaryLabel() const;
    [[nodiscard]] bool primaryEnabled() const { return !isSending() && canAdvance(); }
    [[nodiscard]] bool skipEnabled() const { return !isSending() && !isLocked(); }
    [[nodiscard]] bool isLocked() const;
    [[nodiscard]] bool isSending() const { return m_state->isSending(); }
    [[nodiscard]] QString errorText() const { return m_state->error().value_or(QString()); }
    [[nodiscard]] bool hasError() const { return m_state->error().has_value(); }
    [[nodiscard]] bool allowsMultiple() const;
    [[nodiscard]] QVariantList choices() const;
    [[nodiscard]] bool showsFreeText() const;
    [[nodiscard]] int freeTextNumber() const;
    [[nodiscard]] QString draft() const;

    // The primary button may be pressed: the question is answered or skipped,
    // on the last question every question is.
    [[nodiscard]] bool canAdvance() const;
    // The first question neither skipped nor answered.
    [[nodiscard]] std::optional<int> firstUnansweredIndex() const;
    // One entry per question, a skipped one with no values.
    [[nodiscard]] BackendQuestionAnswers answers() const;

    Q_INVOKABLE void moveToQuestion(int index);
    Q_INVOKABLE void back();
    Q_INVOKABLE void forward();
    // A click on a choice of the current question.
    Q_INVOKABLE void selectChoice(const QString &choiceID);
    // An edit of the current question's free text.
    Q_INVOKABLE void setDraft(const QString &text);
    Q_INVOKABLE void skip();
    // "Next", or "Submit" on the last question.
    Q_INVOKABLE void advance();
    Q_INVOKABLE void close();
    // Sends the answers; ignored while they are being sent.
    void submit();

Q_SIGNALS:
    void changed();
    // The card gives up keyboard focus (close, moves, skip, a chosen choice).
    void focusCleared();
    // A choice was taken (the card's selection feedback).
    void choiceSelected();

private:
    [[nodiscard]] const QList<BackendQuestion> &questions() const;
    [[nodiscard]] const BackendQuestion *currentQuestion() const;
    [[nodiscard]] bool isLocked(const BackendQuestion &question) const;
    [[nodiscard]] bool isSkippedOrAnswered(const BackendQuestion &question) const;
    void clampIndex();

    BackendInteraction m_request;
    std::shared_ptr<AgentQuestionState> m_state;
    std::function<void()> m_cancel;
    Answer m_answer;
};

} // namespace nemba
