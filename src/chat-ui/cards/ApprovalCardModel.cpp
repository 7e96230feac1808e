/*
 * Turns an approval request into deny and allow buttons and carries the pressed choice to the
 * host's callback. The button lists are worked out from the request on each read, so
 * requestChanged is all that a view needs to refresh them. send raises the sending flag, clears
 * the last error and starts deliver, which holds a guarded pointer to the card and writes the
 * failure and the flag back only if the card still lives.
 */
#include "ApprovalCardModel.h"

#include "InteractionSummary.h"
#include "foundation/async/TaskHandle.h"
#include "foundation/system/NembaError.h"
#include "foundation/text/Text.h"

#include <QPointer>
#include <QVariantMap>

#include <algorithm>

namespace nemba {

namespace {

// Sort key of the buttons, lowest first. The last allowing button is the prominent one, so a once
// choice takes that place whenever it is offered.
int rank(BackendApprovalScope scope)
{
    switch (scope) {
    case BackendApprovalScope::deny:
        return -1;
    case BackendApprovalScope::always:
        return 0;
    case BackendApprovalScope::session:
        return 1;
    case BackendApprovalScope::once:
        return 2;
    }
    return 2;
}

QVariantList buttonEntries(const QList<BackendApprovalChoice> &choices, bool lastProminent)
{
    QVariantList entries;
    for (qsizetype i = 0; i < choices.size(); ++i) {
        const BackendApprovalChoice &choice = choices.at(i);
        // constLast is reached only inside the loop, so the list is not empty there. The match is
        // by id: choices sharing the last one's id are all prominent.
        entries.append(QVariantMap{
            {QStringLiteral("choiceId"), choice.id},
            {QStringLiteral("label"), approvalChoiceLabel(choice)},
            // The last allowing choice by id, as the list names it.
            {QStringLiteral("prominent"), lastProminent && choice.id == choices.constLast().id},
        });
    }
    return entries;
}

} // namespace

// The card may be gone when the answer comes back: it is looked for again then.
QCoro::Task<> ApprovalCardModel::deliver(QPointer<ApprovalCardModel> self, Choose choose, QString choiceID)
{
    std::optional<QString> failure;
    // The callback is called inside the try as well, so an exception it throws before giving back
    // a task is reported like one from the await. The parameter choose lives in the coroutine's
    // frame, which keeps the callable alive until the delivery ends.
    try {
        QCoro::Task<> delivery = choose(std::move(choiceID));
        co_await std::move(delivery);
    } catch (const std::exception &error) {
        failure = describeError(error);
    }
    if (!self)
        co_return;
    // The error is set before the flag drops, so whoever reacts to isSendingChanged can already
    // read the failure.
    if (failure)
        self->setError(failure);
    self->setSending(false);
}

ApprovalButtons ApprovalButtons::of(const QList<BackendApprovalChoice> &choices)
{
    QList<BackendApprovalChoice> visible;
    std::copy_if(choices.cbegin(), choices.cend(), std::back_inserter(visible),
                 [](const BackendApprovalChoice &choice) { return choice.scope != BackendApprovalScope::session; });
    const bool allows = std::any_of(visible.cbegin(), visible.cend(), [](const BackendApprovalChoice &choice) {
        return choice.scope != BackendApprovalScope::deny;
    });
    // With no allowing choice left, the hidden session choices come back. So once, session, deny
    // shows deny and once, while session, deny shows both.
    if (!allows)
        visible = choices;
    // Choices of equal rank keep the order of the request. For example once, deny, always becomes
    // deny, always, once, and the split below keeps that order within each list.
    std::stable_sort(visible.begin(), visible.end(), [](const BackendApprovalChoice &a, const BackendApprovalChoice &b) {
        return rank(a.scope) < rank(b.scope);
    });
    ApprovalButtons buttons;
    for (const BackendApprovalChoice &choice : std::as_const(visible))
        (choice.scope == BackendApprovalScope::deny ? buttons.deny : buttons.allow).append(choice);
    return buttons;
}

QString approvalChoiceLabel(const BackendApprovalChoice &choice)
{
    if (const std::optional<QString> label = nonBlank(choice.label))
        return *label;
    switch (choice.scope) {
    case BackendApprovalScope::once:
        return QStringLiteral("Allow once");
    case BackendApprovalScope::session:
        return QStringLiteral("Allow for this chat");
    case BackendApprovalScope::always:
        return QStringLiteral("Always allow");
    case BackendApprovalScope::deny:
        break;
    }
    return QStringLiteral("Deny");
}

ApprovalCardModel::ApprovalCardModel(BackendInteraction request, Choose choose, QObject *parent)
    : QObject(parent)
    , m_request(std::move(request))
    , m_choose(std::move(choose))
{
}

void ApprovalCardModel::setRequest(const BackendInteraction &request)
{
    if (request == m_request)
        return;
    m_request = request;
    Q_EMIT requestChanged();
}

QString ApprovalCardModel::identifier() const
{
    return interactionSummary::cardIdentifier(m_request);
}

QString ApprovalCardModel::title() const
{
    // approval() is null for a request of another kind, which then gives empty texts and no
    // buttons.
    return approval() ? approval()->title().value_or(QString()) : QString();
}

bool ApprovalCardModel::hasTitle() const
{
    return !isBlank(title());
}

QString ApprovalCardModel::detail() const
{
    return approval() ? approval()->detail().value_or(QString()) : QString();
}

bool ApprovalCardModel::hasDetail() const
{
    return !isBlank(detail());
}

QVariantList ApprovalCardModel::denyButtons() const
{
    return approval() ? buttonEntries(ApprovalButtons::of(approval()->choices()).deny, false) : QVariantList{};
}

QVariantList ApprovalCardModel::allowButtons() const
{
    return approval() ? buttonEntries(ApprovalButtons::of(approval()->choices()).allow, true) : QVariantList{};
}

void ApprovalCardModel::send(const QString &choiceID)
{
    if (m_isSending)
        return;
    // The flag goes up before the task starts, so that even a delivery that ends at once lowers it
    // last. Clearing the error here takes the previous failure off the card while the new try
    // runs.
    setSending(true);
    setError(std::nullopt);
    // The task gets copies of the callback and the id and a guarded pointer, so it needs nothing
    // from the card once it has started.
    startTask([self = QPointer<ApprovalCardModel>(this), choose = m_choose, choiceID](CancellationToken) {
        return deliver(self, choose, choiceID);
    });
}

void ApprovalCardModel::setSending(bool sending)
{
    if (sending == m_isSending)
        return;
    m_isSending = sending;
    Q_EMIT isSendingChanged();
}

void ApprovalCardModel::setError(const std::optional<QString> &error)
{
    if (error == m_error)
        return;
    m_error = error;
    Q_EMIT errorChanged();
}

} // namespace nemba
