/*
 * Works out the Hermes home root from an environment, finds a program that can run Hermes for that
 * root, and words what a search found. The location comes first, from path text alone without
 * asking whether the folder exists. Its root is then the folder whose own interpreter is tried
 * before ~/.local/bin and PATH, and the path that the summary prints.
 */
#include "HermesLocation.h"

#include <QDir>
#include <QFileInfo>

namespace nemba {

namespace {

bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

} // namespace

HermesLocation HermesLocation::fromEnvironment(const QMap<QString, QString> &environment, const QString &userHome)
{
    // A blank value is dropped rather than kept as environmentValue, so isDefaultPath() holds for
    // it just as for an unset variable.
    const auto value = environment.constFind(QStringLiteral("HERMES_HOME"));
    if (value == environment.cend() || value->trimmed().isEmpty())
        return {QDir(userHome).filePath(QStringLiteral(".hermes")), std::nullopt, false};
    // Cleaning drops a trailing slash, which would otherwise hide the folder names compared below.
    // "/h/.hermes/profiles/work/" becomes "/h/.hermes/profiles/work", whose parent is named
    // "profiles", so the root is "/h/.hermes".
    const QString standardized = QDir::cleanPath(QFileInfo(*value).absoluteFilePath());
    const QFileInfo named(standardized);
    const QFileInfo parent(named.path());
    if (parent.fileName() == QLatin1String("profiles"))
        return {parent.path(), *value, true};
    return {standardized, *value, false};
}

std::optional<HermesCommand::Invocation> HermesCommand::invocation(const QString &hermesHome) const
{
    const QString agentFolder = QDir(hermesHome).filePath(QStringLiteral("hermes-agent"));
    const QString interpreter = QDir(agentFolder).filePath(QStringLiteral("venv/bin/python"));
    // Python's -m puts the working directory on the module path, so running in agentFolder lets
    // hermes_cli be found there.
    if (isExecutableFile(interpreter))
        return Invocation{interpreter, {QStringLiteral("-m"), QStringLiteral("hermes_cli.main")}, agentFolder};
    QStringList candidates{QDir(home).filePath(QStringLiteral(".local/bin/hermes"))};
    // An empty PATH entry would turn into "/hermes" at the top of the file system, so it is
    // skipped.
    const QStringList entries = environment.value(QStringLiteral("PATH")).split(u':', Qt::SkipEmptyParts);
    for (const QString &entry : entries)
        candidates.append(entry + QStringLiteral("/hermes"));
    for (const QString &candidate : std::as_const(candidates)) {
        if (isExecutableFile(candidate))
            return Invocation{candidate, {}, std::nullopt};
    }
    return std::nullopt;
}

QString HermesPresence::summary() const
{
    const QString path = location.url;
    switch (state) {
    case State::home:
        return QStringLiteral("Hermes is installed, but there are no profiles in ") + path + QStringLiteral(" to add");
    case State::commandWithoutHome:
        return QStringLiteral("Hermes is installed, but there's no home at ") + path + QStringLiteral(" yet");
    case State::notInstalled:
        return QStringLiteral("Hermes isn't installed on this computer — install it, then look again");
    case State::unusableHome:
        break;
    }
    // Only unusableHome gets here. The sentence quotes the variable as the user wrote it, since
    // path may be the cleaned form or the root two levels up.
    const QString value = location.environmentValue.value_or(path);
    const QString tail = fault == HermesLocation::Fault::rootMissing ? QStringLiteral("isn't there")
                                                                     : QStringLiteral("holds no Hermes configuration");
    QString sentence = location.namesProfile
                           ? QStringLiteral("HERMES_HOME is set to ") + value + QStringLiteral(", and the root above it, ")
                                 + path + QStringLiteral(", ") + tail
                           : QStringLiteral("HERMES_HOME is set to ") + value + QStringLiteral(", which ") + tail;
    if (hasCommand)
        sentence += QStringLiteral(" — Hermes is installed, so it's the variable to fix");
    return sentence;
}

} // namespace nemba
