/*
 * Holds one child card, question or approval, picked by the request's kind, and turns the child's
 * answer into a resolution for the resolve callback. forDelegation makes the callbacks over a
 * guarded pointer to the center; the constructor and setRequest make the child through buildChild.
 * An answer runs from the child through resolveWith to resolve, and for a delegation on to
 * answerThrough. An exception on that way comes back through the awaits to the child.
 */
#include "InteractionCardModel.h"

#include "BackendError.h"
#include "DelegationCenter.h"
#include "InteractionSummary.h"

namespace nemba {

namespace {

// Coroutines that take everything by value, so what they await never lives in
// a closure that may be gone by then.
QCoro::Task<> resolveWith(InteractionCardModel::Resolve resolve, BackendInteractionResolution resolution)
{
    QCoro::Task<> delivery = resolve(std::move(resolution));
    co_await std::move(delivery);
}

QCoro::Task<> answerThrough(QPointer<DelegationCenter> center, QString threadID, QString interactionID,
                            BackendInteractionResolution resolution)
{
    // Nothing can deliver the answer any more: say so rather than pretend.
    if (!center)
        throw BackendError::unreachable(QStringLiteral("This request is no longer available."));
    QCoro::Task<> delivery = center->answerInteraction(threadID, interactionID, std::move(resolution));
    co_await std::move(delivery);
}

} // namespace

InteractionCardModel::InteractionCardModel(BackendInteraction request, QuestionStateSource questionState,
                                           std::function<void()> cancel, Resolve resolve, QObject *parent)
    : QObject(parent)
    , m_request(std::move(request))
    , m_questionState(std::move(questionState))
    , m_cancel(std::move(cancel))
    , m_resolve(std::move(resolve))
{
    // Must come after the members are set, since the child is built from the request and the
    // stored callbacks.
    buildChild();
}

InteractionCardModel *InteractionCardModel::forDelegation(DelegationCenter *center, const QString &threadID,
                                                          const QString &turnID, const BackendInteraction &request,
                                                          QObject *parent)
{
    // The closures may outlive the center, so each one tests this pointer when it is called, not
    // when the card is made. Without a center, cancelling does nothing and every call for the form
    // state makes a new one.
    QPointer<DelegationCenter> owner(center);
    const QString interactionID = request.id;
    auto questionState = [owner, threadID, turnID, request]() -> std::shared_ptr<AgentQuestionState> {
        return owner ? owner->questionState(threadID, turnID, request) : std::make_shared<AgentQuestionState>();
    };
    auto cancel = [owner, threadID, turnID] {
        if (owner)
            owner->cancelTurn(threadID, turnID);
    };
    auto resolve = [owner, threadID, interactionID](BackendInteractionResolution resolution) {
        return answerThrough(owner, threadID, interactionID, std::move(resolution));
    };
    return new InteractionCardModel(request, std::move(questionState), std::move(cancel), std::move(resolve), parent);
}

void InteractionCardModel::setRequest(const BackendInteraction &request)
{
    if (request == m_request)
        return;
    // Compared before m_request is overwritten; afterwards the request would be compared with
    // itself and a change of id or kind would go unseen.
    const bool sameCard = request.id == m_request.id && request.kind.kind() == m_request.kind.kind();
    m_request = request;
    if (sameCard && m_question)
        m_question->setRequest(request);
    else if (sameCard && m_approval)
        m_approval->setRequest(request);
    else
        buildChild();
    // Emitted even when the child was only updated, because summary and symbol are read from the
    // request and may have changed with it.
    Q_EMIT cardChanged();
}

void InteractionCardModel::buildChild()
{
    // Deleting a child also clears its QPointer. A change from question to approval therefore
    // leaves question() null, and an unsupported request leaves both null, which is what
    // setRequest relies on when it picks the child to update.
    delete m_question;
    delete m_approval;
    // The closures hold copies, never this card: a delivery may outlive it.
    const Resolve resolve = m_resolve;
    switch (m_request.kind.kind()) {
    case BackendInteractionKind::Kind::question: {
        auto answer = [resolve](BackendQuestionAnswers answers) {
            return resolveWith(resolve, BackendInteractionResolution::question(std::move(answers)));
        };
        // The form state is asked for again with each new question child, so whether earlier input
        // survives a rebuild depends on the source giving back the same state.
        m_question = new QuestionCardModel(m_request, m_questionState(), m_cancel, std::move(answer), this);
        break;
    }
    case BackendInteractionKind::Kind::approval: {
        auto choose = [resolve](QString choiceID) {
            return resolveWith(resolve, BackendInteractionResolution::approval(std::move(choiceID)));
        };
        m_approval = new ApprovalCardModel(m_request, std::move(choose), this);
        break;
    }
    case BackendInteractionKind::Kind::unsupported:
        break;
    }
}

QString InteractionCardModel::kind() const
{
    switch (m_request.kind.kind()) {
    case BackendInteractionKind::Kind::question:
        return QStringLiteral("question");
    case BackendInteractionKind::Kind::approval:
        return QStringLiteral("approval");
    case BackendInteractionKind::Kind::unsupported:
        break;
    }
    return QStringLiteral("unsupported");
}

QString InteractionCardModel::identifier() const
{
    return interactionSummary::cardIdentifier(m_request);
}

QString InteractionCardModel::summary() const
{
    return interactionSummary::summary(m_request);
}

QString InteractionCardModel::symbol() const
{
    return interactionSummary::symbolName(m_request);
}

} // namespace nemba
