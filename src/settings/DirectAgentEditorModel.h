#pragma once

#include "BackendConfiguration.h"

#include <QObject>
#include <QString>

#include <optional>

namespace nemba {

class BackendRegistry;

// The editor of one direct bot, or of a new one: name, address, API key and an
// optional location name. Invalid input only keeps Save disabled. The key
// field starts empty and never shows a stored key.
class DirectAgentEditorModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isNew READ isNew CONSTANT)
    Q_PROPERTY(QString identity READ identity CONSTANT)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(QString endpoint READ endpoint WRITE setEndpoint NOTIFY changed)
    Q_PROPERTY(QString label READ label WRITE setLabel NOTIFY changed)
    Q_PROPERTY(QString key READ key WRITE setKey NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    Q_PROPERTY(QString keyTitle READ keyTitle CONSTANT)

public:
    // `existing` absent: a new bot.
    DirectAgentEditorModel(BackendRegistry &registry, std::optional<BackendConfiguration> existing,
                           QObject *parent = nullptr);

    [[nodiscard]] bool isNew() const { return !m_existing; }
    // The bot's id, or "new".
    [[nodiscard]] QString identity() const;
    [[nodiscard]] const QString &name() const { return m_name; }
    void setName(const QString &name);
    [[nodiscard]] const QString &endpoint() const { return m_endpoint; }
    void setEndpoint(const QString &endpoint);
    [[nodiscard]] const QString &label() const { return m_label; }
    void setLabel(const QString &label);
    [[nodiscard]] const QString &key() const { return m_key; }
    void setKey(const QString &key);
    [[nodiscard]] QString title() const;
    [[nodiscard]] bool canSave() const;
    [[nodiscard]] QString keyTitle() const;

    // The configuration Save would store; ids are made afresh for a new bot.
    [[nodiscard]] BackendConfiguration configurationToSave() const;
    // Hands the bot and its key to the registry, then asks to close.
    Q_INVOKABLE void save();
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void changed();
    void finished();

private:
    void assign(QString &field, const QString &value);

    BackendRegistry &m_registry;
    std::optional<BackendConfiguration> m_existing;
    QString m_name;
    QString m_endpoint;
    QString m_label;
    QString m_key;
    QString m_strengths;
};

} // namespace nemba
