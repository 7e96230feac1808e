#pragma once

#include "BackendInteraction.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace nemba {

// The buttons of a permission request: "Allow for this chat" only when no
// other allowing choice is offered, ordered deny, always, session, once
// (stable), denials apart from the allowing choices.
struct ApprovalButtons
{
    QList<BackendApprovalChoice> deny;
    QList<BackendApprovalChoice> allow;

    [[nodiscard]] static ApprovalButtons of(const QList<BackendApprovalChoice> &choices);
};

// A choice's label when it has a non-blank one, else its scope's text.
[[nodiscard]] QString approvalChoiceLabel(const BackendApprovalChoice &choice);

// A bot's permission request as a card: its title and detail, one button per
// visible choice, the delivery state and the last failure. The sending state
// is the card's own; a delivery still running when the card goes away
// finishes without it.
class ApprovalCardModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the interaction card")

    Q_PROPERTY(QString identifier READ identifier NOTIFY requestChanged)
    // Shown only when not blank, then untrimmed.
    Q_PROPERTY(QString title READ title NOTIFY requestChanged)
    Q_PROPERTY(bool hasTitle READ hasTitle NOTIFY requestChanged)
    Q_PROPERTY(QString detail READ detail NOTIFY requestChanged)
    Q_PROPERTY(bool hasDetail READ hasDetail NOTIFY requestChanged)
    // Lists of {choiceId, label, prominent}.
    Q_PROPERTY(QVariantList denyButtons READ denyButtons NOTIFY requestChanged)
    Q_PROPERTY(QVariantList allowButtons READ allowButtons NOTIFY requestChanged)
    Q_PROPERTY(bool isSending READ isSending NOTIFY isSendingChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorChanged)

public:
    using Choose = std::function<QCoro::Task<>(QString choiceID)>;

    ApprovalCardModel(BackendInteraction request, Choose choose, QObject *parent = nullptr);

    [[nodiscard]] const BackendInteraction &request() const { return m_request; }
    void setRequest(const BackendInteraction &request);

    [[nodiscard]] QString identifier() const;
    [[nodiscard]] QString title() const;
    [[nodiscard]] bool hasTitle() const;
    [[nodiscard]] QString detail() const;
    [[nodiscard]] bool hasDetail() const;
    [[nodiscard]] QVariantList denyButtons() const;
    [[nodiscard]] QVariantList allowButtons() const;
    [[nodiscard]] bool isSending() const { return m_isSending; }
    [[nodiscard]] const std::optional<QString> &error() const { return m_error; }
    [[nodiscard]] QString errorText() const { return m_error.value_or(QString()); }
    [[nodiscard]] bool hasError() const { return m_error.has_value(); }

    // Delivers the choice; ignored while one is being delivered.
    Q_INVOKABLE void send(const QString &choiceID);

Q_SIGNALS:
    void requestChanged();
    void isSendingChanged();
    void errorChanged();

private:
    static QCoro::Task<> deliver(QPointer<ApprovalCardModel> self, Choose choose, QString choiceID);
    [[nodiscard]] const BackendApprovalInteraction *approval() const { return m_request.kind.asApproval(); }
    void setSending(bool sending);
    void setError(const std::optional<QString> &error);

    BackendInteraction m_request;
    Choose m_choose;
    bool m_isSending = false;
    std::optional<QString> m_error;
};

} // namespace nemba
