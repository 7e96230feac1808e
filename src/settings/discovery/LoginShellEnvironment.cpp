/*
 * Learns a variable by running the user's shell and cutting the value out of what it prints.
 * value() is the cached way in and calls read() on a miss; read() runs the script and passes the
 * bytes to parse().
 */
#include "LoginShellEnvironment.h"

#include "platform/CommandProbe.h"
#include "HermesProfiles.h"

#include "services/BackendSpawnCarrier.h"


namespace nemba {

LoginShellEnvironment::LoginShellEnvironment(QMap<QString, QString> environment, Duration limit)
    : m_environment(std::move(environment))
    , m_limit(limit)
{
}

LoginShellEnvironment &LoginShellEnvironment::shared()
{
    static LoginShellEnvironment environment(BackendSpawnCarrier::applicationEnvironment());
    return environment;
}

QString LoginShellEnvironment::shell() const
{
    const auto set = m_environment.constFind(QStringLiteral("SHELL"));
    if (set != m_environment.cend())
        return *set;
    const std::optional<UserDatabaseEntry> entry = currentUserEntry();
    if (entry && !entry->shell.isEmpty())
        return entry->shell;
    return QStringLiteral("/bin/sh");
}

std::optional<QString> LoginShellEnvironment::value(const QString &name)
{
    // Held across the shell run, so two threads that ask for the same name cannot both start a
    // shell.
    QMutexLocker locker(&m_lock);
    const auto known = m_values.constFind(name);
    if (known != m_values.cend())
        return *known;
    std::optional<QString> result = read(name);
    m_values.insert(name, result);
    return result;
}

std::optional<QString> LoginShellEnvironment::read(const QString &name) const
{
    // Callers pass fixed names such as HERMES_HOME, so the name goes in as it is.
    const QString script = QStringLiteral("printf %s \"") + marker + QStringLiteral("${") + name + QStringLiteral("-}")
                           + marker + QStringLiteral("\"");
    // The script uses "${NAME-}", which prints nothing for an unset variable even where a start-up
    // file made unset names an error.
    CommandProbe probe;
    probe.executable = shell();
    probe.arguments = {QStringLiteral("-ilc"), script};
    probe.environment = BackendSpawnCarrier::childBaseEnvironment(m_environment);
    probe.limit = m_limit;
    const std::optional<QByteArray> output = probe.run();
    if (!output)
        return std::nullopt;
    return parse(*output);
}

std::optional<QString> LoginShellEnvironment::parse(const QByteArray &output)
{
    // Start-up files may print around the value. "hi", marker, "/x", marker, "bye" splits into
    // three pieces, and the last but one is "/x". Fewer than three means a marker is missing.
    const QStringList pieces = QString::fromUtf8(output).split(marker);
    if (pieces.size() < 3)
        return std::nullopt;
    const QString value = pieces.at(pieces.size() - 2).trimmed();
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

} // namespace nemba
