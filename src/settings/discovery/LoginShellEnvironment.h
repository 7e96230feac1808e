#pragma once

#include "foundation/time/Clock.h"

#include <QHash>
#include <QMap>
#include <QMutex>
#include <QString>

#include <optional>

namespace nemba {

// Variables the user sets in the shell's start-up files, which an
// application started from the desktop does not see. The user's shell runs
// once per name as an interactive login shell and prints the value between
// two markers; the answer, a missing one too, is kept for the whole run.
class LoginShellEnvironment
{
public:
    static constexpr Duration timeLimit = std::chrono::seconds(5);
    // The control characters keep the marker out of anything a start-up file prints by chance.
    static inline const QString marker = QStringLiteral("\x01NEMBA\x02");

    // `environment` says which shell runs (SHELL) and gives the child its
    // variables (reduced to the child base set).
    explicit LoginShellEnvironment(QMap<QString, QString> environment, Duration limit = timeLimit);

    // The application's one cache, over its own environment.
    [[nodiscard]] static LoginShellEnvironment &shared();

    // The cached read: the shell runs at most once per name. The lock is held
    // while it runs, so a read of another name waits. Blocks for up to the
    // time limit: never on the UI thread.
    [[nodiscard]] std::optional<QString> value(const QString &name);
    // One shell run; none when the shell fails, outlasts the limit or the value is blank.
    [[nodiscard]] std::optional<QString> read(const QString &name) const;

    // SHELL when set, else the user database's shell, else "/bin/sh".
    [[nodiscard]] QString shell() const;
    // The value between the last two markers, trimmed; none when blank or missing.
    [[nodiscard]] static std::optional<QString> parse(const QByteArray &output);

private:
    const QMap<QString, QString> m_environment;
    const Duration m_limit;
    QMutex m_lock;
    QHash<QString, std::optional<QString>> m_values;
};

} // namespace nemba
