#pragma once

#include "AbstractManagerAgent.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQmlIntegration>

namespace nemba {

// What the composer shows of the chat's agent for the current draft: the bots
// to mention, the addressed bot's commands, models and session controls, and
// whether it takes files other than images. Re-read whenever the agent or the
// draft changes. Main thread.
class ComposerAgentInputs : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(nemba::AbstractManagerAgent *agent READ agent WRITE setAgent NOTIFY agentChanged)
    Q_PROPERTY(QString prompt READ prompt WRITE setPrompt NOTIFY changed)
    // The bot the chat is fixed to; empty when the manager picks per message.
    Q_PROPERTY(QString recipientID READ recipientID WRITE setRecipientID NOTIFY changed)
    Q_PROPERTY(QVariant mentionCandidates READ mentionCandidates NOTIFY changed)
    Q_PROPERTY(QVariant commandCandidates READ commandCandidates NOTIFY changed)
    Q_PROPERTY(QVariant models READ models NOTIFY changed)
    Q_PROPERTY(QString defaultModelID READ defaultModelID NOTIFY changed)
    Q_PROPERTY(QVariant capabilities READ capabilities NOTIFY changed)
    Q_PROPERTY(bool canStage READ canStage NOTIFY changed)

public:
    explicit ComposerAgentInputs(QObject *parent = nullptr);

    [[nodiscard]] AbstractManagerAgent *agent() const { return m_agent; }
    void setAgent(AbstractManagerAgent *agent);
    [[nodiscard]] QString prompt() const { return m_prompt; }
    void setPrompt(const QString &prompt);
    [[nodiscard]] QString recipientID() const { return m_recipientID; }
    void setRecipientID(const QString &id);

    [[nodiscard]] QVariant mentionCandidates() const;
    [[nodiscard]] QVariant commandCandidates() const;
    [[nodiscard]] QVariant models() const;
    [[nodiscard]] QString defaultModelID() const;
    [[nodiscard]] QVariant capabilities() const;
    [[nodiscard]] bool canStage() const;

Q_SIGNALS:
    void agentChanged();
    void changed();

private:
    [[nodiscard]] std::optional<BackendID> recipient() const;

    QPointer<AbstractManagerAgent> m_agent;
    QString m_prompt;
    QString m_recipientID;
    QMetaObject::Connection m_agentChanged;
};

} // namespace nemba
