/*
 * Finds out whether a Hermes installation has an attachable gateway, builds the command for one,
 * launches it and checks on its process. startTarget() only derives a target; start() takes such a
 * target, reads HERMES_HOME from it to place the log, and hands back a process id that isRunning()
 * can probe later. Nothing here keeps state between calls or holds on to the process.
 */
#include "HermesGatewayRuntime.h"

#include "HermesLaunchStore.h"

#include "services/BackendSpawnError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <cerrno>

#include <signal.h>

namespace nemba {

namespace HermesGatewayRuntime {

namespace {

const QString runtimeModule = QStringLiteral("hermes_cli/gateway_runtime.py");
const QString skillsVariable = QStringLiteral("HERMES_TUI_SKILLS");

} // namespace

bool isAvailable(const QString &interpreter)
{
    // A source checkout settles the question alone: if it lacks the module, site packages are not
    // searched.
    if (const std::optional<QString> root = hermesSourceRoot(interpreter))
        return QFileInfo(QDir(*root).filePath(runtimeModule)).isFile();
    // Not resolved through links: a virtual environment's python is usually one.
    QDir environment = QFileInfo(interpreter).absoluteDir();
    // The calls move `environment` as they test it: for "/opt/venv/bin/python" it goes from
    // "/opt/venv/bin" to "/opt/venv" and ends at "/opt/venv/lib". Their order matters.
    if (environment.dirName() != QLatin1String("bin") || !environment.cdUp() || !environment.cd(QStringLiteral("lib")))
        return false;
    const QStringList versions = environment.entryList({QStringLiteral("python3*")}, QDir::Dirs);
    for (const QString &version : versions) {
        if (QFileInfo(environment.filePath(version + QStringLiteral("/site-packages/") + runtimeModule)).isFile())
            return true;
    }
    return false;
}

BackendProcessTarget startTarget(const BackendProcessTarget &stdio)
{
    BackendProcessTarget target = stdio;
    const QString home = stdio.environment.value(QStringLiteral("HERMES_HOME"));
    // A root home is named explicitly; otherwise Hermes follows its sticky active profile.
    QStringList arguments{QStringLiteral("-m"), QStringLiteral("hermes_cli.main")};
    // The parent folder's name tells a profile from a root: "/home/a/.hermes/profiles/work" has
    // the parent "profiles" and gets no flag, while "/home/a/.hermes" gets "--profile default".
    // The home must come without a trailing slash for path() to give the parent.
    if (QFileInfo(QFileInfo(home).path()).fileName() != QLatin1String("profiles"))
        arguments << QStringLiteral("--profile") << QStringLiteral("default");
    arguments << QStringLiteral("gateway") << QStringLiteral("run") << QStringLiteral("--quiet") << QStringLiteral("--idle-exit");
    target.arguments = arguments;
    // A client's launch settings travel with its sessions, never into a gateway others share.
    target.environment.remove(skillsVariable);
    // Removing the variable clears only the target's own value. start() composes the target over a
    // base environment that may carry it too, hence the entry among the unset names.
    target.unsetEnvironment.insert(skillsVariable);
    target.environment.insert(QStringLiteral("HERMES_GATEWAY_DETACHED"), QStringLiteral("1"));
    target.environment.insert(QStringLiteral("PYTHONIOENCODING"), QStringLiteral("utf-8"));
    return target;
}

qint64 start(const BackendProcessTarget &target, const QMap<QString, QString> &baseEnvironment)
{
    const QString home = target.environment.value(QStringLiteral("HERMES_HOME"));
    const QString logs = QDir(home).filePath(QStringLiteral("logs"));
    // QProcess does not create missing folders for its output file. mkpath() also succeeds when
    // the folder already exists.
    if (!QDir().mkpath(logs))
        throw BackendSpawnError::launchFailed(QStringLiteral("Nemba could not make the folder %1.").arg(logs));
    const QString log = QDir(logs).filePath(QStringLiteral("gateway-stdio.log"));

    QProcessEnvironment environment;
    const QMap<QString, QString> composed = target.composedEnvironment(baseEnvironment);
    for (auto it = composed.begin(); it != composed.end(); ++it)
        environment.insert(it.key(), it.value());

    QProcess process;
    process.setProgram(target.executable);
    process.setArguments(target.arguments);
    process.setProcessEnvironment(environment);
    if (target.workingDirectory)
        process.setWorkingDirectory(*target.workingDirectory);
    process.setStandardInputFile(QProcess::nullDevice());
    // Both streams share one file, so both append: neither overwrites the other, and output of
    // earlier runs stays.
    process.setStandardOutputFile(log, QIODevice::Append);
    process.setStandardErrorFile(log, QIODevice::Append);
    qint64 pid = 0;
    if (!process.startDetached(&pid))
        throw BackendSpawnError::launchFailed(process.errorString());
    return pid;
}

bool isRunning(qint64 pid)
{
    // To kill(), 0 and negative ids mean process groups, so they must not reach it.
    if (pid <= 0)
        return false;
    // Signal 0 only tests for existence. EPERM means the process exists but belongs to someone
    // else, so it counts as running.
    if (::kill(pid_t(pid), 0) != 0 && errno != EPERM)
        return false;
    // Where nobody reaps it, an exited process lingers as a zombie.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The state letter follows the name in parentheses, and the name may itself hold ")", so the
    // last one is sought. In "42 (python3) Z 1" it is at 11 and the state at 13.
    const qsizetype end = line.lastIndexOf(')');
    return end < 0 || end + 2 >= line.size() || line.at(end + 2) != 'Z';
}

} // namespace HermesGatewayRuntime

} // namespace nemba
