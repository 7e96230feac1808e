#pragma once

#include "AgentQuestionState.h"
#include "ApprovalCardModel.h"
#include "BackendInteraction.h"
#include "BackendInteractionResolution.h"
#include "QuestionCardModel.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace nemba {

class DelegationCenter;

// The one card through which the chat pane shows a waiting interaction: by
// its kind alone, a question card, an approval card, or the summary line for
// a kind this program cannot show. Answers become resolutions for the host's
// `resolve`, whose failures reach the child card unchanged.
class InteractionCardModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the chat pane")

    // "question", "approval" or "unsupported".
    Q_PROPERTY(QString kind READ kind NOTIFY cardChanged)
    Q_PROPERTY(QString identifier READ identifier NOTIFY cardChanged)
    Q_PROPERTY(nemba::QuestionCardModel *question READ question NOTIFY cardChanged)
    Q_PROPERTY(nemba::ApprovalCardModel *approval READ approval NOTIFY cardChanged)
    // For an unsupported kind: the summary line and its symbol.
    Q_PROPERTY(QString summary READ summary NOTIFY cardChanged)
    Q_PROPERTY(QString symbol READ symbol NOTIFY cardChanged)

public:
    using QuestionStateSource = std::function<std::shared_ptr<AgentQuestionState>()>;
    using Resolve = std::function<QCoro::Task<>(BackendInteractionResolution resolution)>;

    InteractionCardModel(BackendInteraction request, QuestionStateSource questionState, std::function<void()> cancel,
                         Resolve resolve, QObject *parent = nullptr);

    // Bound to the delegation center for an interaction of a thread's turn:
    // its shared form state, cancelling the turn, and answering through it.
    // Without a center (or once it is gone) the form is the card's own and an
    // answer fails with "This request is no longer available.".
    [[nodiscard]] static InteractionCardModel *forDelegation(DelegationCenter *center, const QString &threadID,
                                                             const QString &turnID, const BackendInteraction &request,
                                                             QObject *parent = nullptr);

    [[nodiscard]] const BackendInteraction &request() const { return m_request; }
    // A newer version of the request: the child card follows it, and a request
    // of another id or kind gets a new child.
    void setRequest(const BackendInteraction &request);

    [[nodiscard]] QString kind() const;
    [[nodiscard]] QString identifier() const;
    [[nodiscard]] QuestionCardModel *question() const { return m_question; }
    [[nodiscard]] ApprovalCardModel *approval() const { return m_approval; }
    [[nodiscard]] QString summary() const;
    [[nodiscard]] QString symbol() const;

Q_SIGNALS:
    void cardChanged();

private:
    void buildChild();

    BackendInteraction m_request;
    QuestionStateSource m_questionState;
    std::function<void()> m_cancel;
    Resolve m_resolve;
    QPointer<QuestionCardModel> m_question;
    QPointer<ApprovalCardModel> m_approval;
};

} // namespace nemba
