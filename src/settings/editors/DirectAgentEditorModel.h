#pragma once

#include "BackendConfiguration.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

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
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY changed)
    Q_PROPERTY(QString saveError READ saveError NOTIFY changed)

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
    // While a new key is on its way to the keyring.
    [[nodiscard]] bool isSaving() const { return m_isSaving; }
    // Why the last Save changed nothing; empty otherwise.
    [[nodiscard]] const QString &saveError() const { return m_saveError; }

    // The configuration Save would store; ids are made afresh for a new bot.
    [[nodiscard]] BackendConfiguration configurationToSave() const;
    // Stores a typed key (awaiting the keyring off the UI thread), then hands
    // the bot to the registry and asks to close. A key the keyring refuses
    // changes nothing and leaves the editor open with saveError.
    Q_INVOKABLE void save();
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void changed();
    void finished();

private:
    void assign(QString &field, const QString &value);
    QCoro::Task<> saveConfiguration(BackendConfiguration configuration, QString typedKey);

    BackendRegistry &m_registry;
    std::optional<BackendConfiguration> m_existing;
    QString m_name;
    QString m_endpoint;
    QString m_label;
    QString m_key;
    QString m_strengths;
    bool m_isSaving = false;
    QString m_saveError;
};

} // namespace nemba
