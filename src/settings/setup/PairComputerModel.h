#pragma once

#include "PairingCode.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace nemba {

class BackendRegistry;

// The sheet that pairs this device with another computer's gateway: a pasted
// pairing code and a name (the code's, until one is typed), then, once the
// computer is added, its live status until it connects.
class PairComputerModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY changed)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    // Why the code or the name cannot be used; empty when they can (or are blank).
    Q_PROPERTY(QString codeProblem READ codeProblem NOTIFY changed)
    Q_PROPERTY(QString nameProblem READ nameProblem NOTIFY changed)
    Q_PROPERTY(bool canPair READ canPair NOTIFY changed)
    Q_PROPERTY(bool isPairing READ isPairing NOTIFY changed)
    // Why the last Pair changed nothing; empty otherwise.
    Q_PROPERTY(QString pairError READ pairError NOTIFY changed)
    // True once the computer is added: the sheet shows its status.
    Q_PROPERTY(bool isWaiting READ isWaiting NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    // While waiting: whether anything is still under way. Not once the
    // computer refused this device or one of the two must be updated first.
    Q_PROPERTY(bool isUnderWay READ isUnderWay NOTIFY changed)

public:
    explicit PairComputerModel(BackendRegistry &registry, QObject *parent = nullptr);
    ~PairComputerModel() override;

    [[nodiscard]] const QString &code() const { return m_code; }
    void setCode(const QString &code);
    [[nodiscard]] const QString &name() const { return m_name; }
    void setName(const QString &name);
    [[nodiscard]] QString codeProblem() const;
    [[nodiscard]] QString nameProblem() const;
    [[nodiscard]] bool canPair() const;
    [[nodiscard]] bool isPairing() const { return m_isPairing; }
    [[nodiscard]] const QString &pairError() const { return m_pairError; }
    [[nodiscard]] bool isWaiting() const { return m_computerID.has_value(); }
    [[nodiscard]] QString statusText() const;
    [[nodiscard]] bool isUnderWay() const;
    // The paired computer's id once it is added.
    [[nodiscard]] const std::optional<QString> &computerID() const { return m_computerID; }

    // Adds the computer under a fresh id, its secret stored off the UI thread.
    // A secret the keyring refuses changes nothing and leaves the sheet open
    // with pairError; otherwise the sheet follows the computer until it connects.
    Q_INVOKABLE void pair();
    // Closes the sheet; a computer already added stays paired.
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void changed();
    void finished();

private:
    QCoro::Task<> addComputer(QString id, QString name, QString ticket, QByteArray secret);
    void followStatus();

    BackendRegistry &m_registry;
    QString m_code;
    QString m_name;
    // Whether the name field holds what the person typed rather than the code's name.
    bool m_nameTyped = false;
    // The code, when it reads as one.
    std::optional<PairingCode> m_parsed;
    bool m_isPairing = false;
    QString m_pairError;
    std::optional<QString> m_computerID;
};

} // namespace nemba
